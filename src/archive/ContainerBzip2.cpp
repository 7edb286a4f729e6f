#include "archive/Container.h"

#include <bzlib.h>

namespace hvn {

ContainerResult DecodeBzip2Payload(std::span<const uint8_t> payload, std::span<uint8_t> out)
{
    // Containers leave out the stream header; their streams are always made with block size 1,
    // so the decoder is fed that header first. A stream made with larger blocks then fails as
    // the decoder's block-size check demands.
    static const char StreamHeader[4] = { 'B', 'Z', 'h', '1' };

    bz_stream stream {};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return ContainerResult::OutOfMemory;
    stream.next_in = const_cast<char*>(StreamHeader);
    stream.avail_in = sizeof StreamHeader;
    stream.next_out = reinterpret_cast<char*>(out.data());
    stream.avail_out = unsigned(out.size());
    bool headerFed = false;

    ContainerResult result = ContainerResult::LengthMismatch;
    for (;;) {
        if (stream.avail_in == 0 && !headerFed) {
            headerFed = true;
            stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(payload.data()));
            stream.avail_in = unsigned(payload.size());
        }
        const unsigned inBefore = stream.avail_in;
        const unsigned outBefore = stream.avail_out;
        const int code = BZ2_bzDecompress(&stream);
        if (code == BZ_STREAM_END) {
            // A stream shorter than the declared length is as damaged as a longer one.
            result = stream.avail_out == 0 ? ContainerResult::Ok : ContainerResult::LengthMismatch;
            break;
        }
        if (code == BZ_DATA_ERROR || code == BZ_DATA_ERROR_MAGIC) {
            result = ContainerResult::DataError;
            break;
        }
        if (code == BZ_MEM_ERROR) {
            result = ContainerResult::OutOfMemory;
            break;
        }
        if (code != BZ_OK) {
            result = ContainerResult::DataError;
            break;
        }
        // All input is present from the start: a call that neither consumed nor produced
        // anything means the stream needs more room (longer than declared) or more input
        // (cut off before its end-of-stream marker). Either way it will never end.
        if (headerFed && stream.avail_in == inBefore && stream.avail_out == outBefore) {
            result = ContainerResult::LengthMismatch;
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    return result;
}

} // namespace hvn
