#include "archive/WholeInflate.h"

#include <libdeflate.h>

namespace hvn {

namespace {

// One decoder per thread: it is not safe to share, and making one per row would cost more than
// a small row's inflate.
class ThreadDecompressor {
public:
    ThreadDecompressor()
        : m_decompressor(libdeflate_alloc_decompressor())
    {
    }
    ~ThreadDecompressor()
    {
        if (m_decompressor != nullptr)
            libdeflate_free_decompressor(m_decompressor);
    }
    ThreadDecompressor(const ThreadDecompressor&) = delete;
    ThreadDecompressor& operator=(const ThreadDecompressor&) = delete;

    [[nodiscard]] libdeflate_decompressor* Get() const { return m_decompressor; }

private:
    libdeflate_decompressor* m_decompressor;
};

libdeflate_decompressor* Decompressor()
{
    thread_local ThreadDecompressor decompressor;
    return decompressor.Get();
}

// libdeflate wants an output pointer even where nothing is written.
uint8_t* OutputOf(std::span<uint8_t> out)
{
    static uint8_t none = 0;
    return out.empty() ? &none : out.data();
}

} // namespace

bool InflateZlibWhole(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    libdeflate_decompressor* decompressor = Decompressor();
    if (decompressor == nullptr)
        return false;
    size_t consumed = 0;
    // Without an actual-output pointer, libdeflate answers success only for an exact fill.
    return libdeflate_zlib_decompress_ex(decompressor, in.data(), in.size(), OutputOf(out), out.size(), &consumed,
                                         nullptr)
        == LIBDEFLATE_SUCCESS;
}

bool InflateDeflateWhole(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    libdeflate_decompressor* decompressor = Decompressor();
    if (decompressor == nullptr)
        return false;
    size_t consumed = 0;
    return libdeflate_deflate_decompress_ex(decompressor, in.data(), in.size(), OutputOf(out), out.size(), &consumed,
                                            nullptr)
            == LIBDEFLATE_SUCCESS
        && consumed == in.size();
}

uint32_t Crc32Whole(std::span<const uint8_t> bytes)
{
    return bytes.empty() ? 0u : libdeflate_crc32(0, bytes.data(), bytes.size());
}

uint32_t Adler32Whole(std::span<const uint8_t> bytes)
{
    return bytes.empty() ? 1u : libdeflate_adler32(1, bytes.data(), bytes.size());
}

} // namespace hvn
