#include "archive/Container.h"
#include "archive/WholeInflate.h"

#include <zlib.h>

namespace hvn {

namespace {

// A gzip member header is taken to be exactly ten bytes; a member that announces an extra
// field, a file name, a comment or a header CRC would have its deflate data elsewhere.
constexpr size_t GzipHeaderSize = 10;
constexpr size_t GzipTrailerSize = 8;
constexpr uint8_t GzipOptionalFields = 0x02 | 0x04 | 0x08 | 0x10;
// Deflate cannot expand its input by more than 1032 to 1 (a 258-byte match in two bits), so a
// larger plain length is a lie that would only reserve memory.
constexpr uint64_t DeflateMaxRatio = 1032;

} // namespace

bool GzipDeflateData(std::span<const uint8_t> container, std::span<const uint8_t>& deflate)
{
    if (container.size() < CompressedHeaderSize || container[0] != uint8_t(ContainerType::Gzip))
        return false;
    uint32_t length = uint32_t(container[1]) << 24 | uint32_t(container[2]) << 16 | uint32_t(container[3]) << 8
        | container[4];
    if (length > MaxContainerBytes || container.size() - CompressedHeaderSize < length
        || length < GzipHeaderSize + GzipTrailerSize)
        return false;
    std::span<const uint8_t> payload = container.subspan(CompressedHeaderSize, length);
    if (payload[0] != 0x1f || payload[1] != 0x8b || (payload[3] & GzipOptionalFields) != 0)
        return false;
    deflate = payload.subspan(GzipHeaderSize, payload.size() - GzipHeaderSize - GzipTrailerSize);
    return true;
}

ContainerResult InflateGzipPayload(std::span<const uint8_t> payload, std::span<uint8_t> out)
{
    if (payload.size() < GzipHeaderSize + GzipTrailerSize)
        return ContainerResult::Truncated;
    if (payload[0] != 0x1f || payload[1] != 0x8b)
        return ContainerResult::BadHeader;
    if (payload[3] & GzipOptionalFields)
        return ContainerResult::BadHeader;
    const auto deflate = payload.subspan(GzipHeaderSize, payload.size() - GzipHeaderSize - GzipTrailerSize);
    if (out.size() > deflate.size() * DeflateMaxRatio)
        return ContainerResult::TooLarge;
    // The whole member is here: the fast whole-buffer inflate answers the common case. A member
    // it refuses goes through zlib below, whose answer names the fault as it always has.
    if (InflateDeflateWhole(deflate, out))
        return ContainerResult::Ok;

    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return ContainerResult::OutOfMemory;
    // zlib takes non-const input pointers but does not write through them.
    stream.next_in = const_cast<Bytef*>(deflate.data());
    stream.avail_in = uInt(deflate.size());
    // zlib refuses a null output pointer even with no room; an empty file still has a valid
    // deflate stream, so it gets a stand-in target of no length.
    uint8_t none = 0;
    stream.next_out = out.empty() ? &none : out.data();
    stream.avail_out = uInt(out.size());
    const int code = inflate(&stream, Z_FINISH);
    const bool endedAtTrailer = stream.avail_in == 0;
    const bool filled = stream.total_out == out.size();
    inflateEnd(&stream);

    if (code == Z_DATA_ERROR || code == Z_NEED_DICT)
        return ContainerResult::DataError;
    if (code == Z_MEM_ERROR)
        return ContainerResult::OutOfMemory;
    if (code != Z_STREAM_END || !endedAtTrailer || !filled)
        return ContainerResult::LengthMismatch;
    return ContainerResult::Ok;
}

} // namespace hvn
