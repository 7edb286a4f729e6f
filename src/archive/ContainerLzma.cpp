#include "archive/Container.h"

#include "core/BucketAllocator.h"

#include <algorithm>
#include <lzma.h>

namespace hvn {

namespace {

// (pb x 5 + lp) x 9 + lc with pb and lp at most 4 and lc at most 8.
constexpr uint8_t LzmaPropertiesLimit = 225;

// The decoder's probability tables and dictionary come from the calling thread's bucket pools
// (the streaming worker and the cache thread register pools for this), falling back to the heap.
void* LzmaAllocHook(void*, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return BucketAllocatorForSize(uint64_t(count) * size, 0).allocation.pointer;
}

void LzmaFreeHook(void*, void* pointer)
{
    BucketFree(pointer);
}

const lzma_allocator LzmaAllocator { LzmaAllocHook, LzmaFreeHook, nullptr };

} // namespace

ContainerResult DecodeLzmaPayload(std::span<const uint8_t> payload, std::span<uint8_t> out)
{
    if (payload.size() < LzmaPropertiesSize)
        return ContainerResult::Truncated;
    const uint8_t packed = payload[0];
    if (packed >= LzmaPropertiesLimit)
        return ContainerResult::BadProperties;
    const uint32_t dictionary = uint32_t(payload[1]) | uint32_t(payload[2]) << 8 | uint32_t(payload[3]) << 16
        | uint32_t(payload[4]) << 24;

    lzma_options_lzma options {};
    options.lc = packed % 9;
    options.lp = packed / 9 % 5;
    options.pb = packed / 45;
    // Nothing can refer further back than the output is long, so a dictionary larger than the
    // output only costs memory; a forged size of 4 GiB must not be reserved.
    options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(dictionary, out.size()));
    // The plain length comes from the container; an end marker may follow the data but need not.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = uint32_t(out.size());
    options.ext_size_high = 0;

    lzma_filter filters[2] = {
        { LZMA_FILTER_LZMA1EXT, &options },
        { LZMA_VLI_UNKNOWN, nullptr },
    };
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &LzmaAllocator;
    const lzma_ret init = lzma_raw_decoder(&stream, filters);
    if (init == LZMA_MEM_ERROR)
        return ContainerResult::OutOfMemory;
    if (init != LZMA_OK)
        return ContainerResult::Unsupported;

    const auto data = payload.subspan(LzmaPropertiesSize);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();

    ContainerResult result = ContainerResult::LengthMismatch;
    for (;;) {
        const size_t inBefore = stream.avail_in;
        const size_t outBefore = stream.avail_out;
        const lzma_ret code = lzma_code(&stream, LZMA_FINISH);
        if (code == LZMA_STREAM_END) {
            result = stream.avail_out == 0 ? ContainerResult::Ok : ContainerResult::LengthMismatch;
            break;
        }
        if (code == LZMA_MEM_ERROR) {
            result = ContainerResult::OutOfMemory;
            break;
        }
        if (code != LZMA_OK && code != LZMA_BUF_ERROR) {
            result = ContainerResult::DataError;
            break;
        }
        if (code == LZMA_BUF_ERROR || (stream.avail_in == inBefore && stream.avail_out == outBefore)) {
            // The input ran out before the declared length was reached.
            result = ContainerResult::LengthMismatch;
            break;
        }
    }
    lzma_end(&stream);
    return result;
}

} // namespace hvn
