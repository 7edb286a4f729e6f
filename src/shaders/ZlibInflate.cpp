#include "shaders/ZlibInflate.h"

#include "core/String.h"

#include <zlib.h>

namespace hvn {

namespace {
constexpr size_t kInflateStep = 4096;
}

bool InflateToString(const uint8_t* bytes, size_t length, String& target)
{
    z_stream stream {};
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    // Window bits 0: the window size comes from the stream's own header.
    if (inflateInit2(&stream, 0) != Z_OK)
        return false;
    bool ended = false;
    char step[kInflateStep];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(step);
        stream.avail_out = sizeof(step);
        int status = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof(step) - stream.avail_out;
        if (produced > 0)
            target.Append(step, step + produced);
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_BUF_ERROR means no progress was possible: the input ran out before the end marker.
        // Treating it as failure is what keeps a cut-off stream from looping forever.
        if (status != Z_OK)
            break;
    }
    inflateEnd(&stream);
    return ended;
}

}
