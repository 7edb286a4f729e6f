// Feeds arbitrary bytes to an Ogg Vorbis stream decoder in pieces, as a mixer channel does: the
// first byte says how many pieces, the first piece opens the stream and the others are appended,
// each decoded before the next. Any read outside the input is a finding; so is a result that does
// not decode or a consumed count that does not add up.
#include "audio/engine/DecoderMessages.h"
#include "audio/engine/StreamMessagePool.h"
#include "audio/engine/VorbisStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace hvn;

// libstb is built without frame pointers: only the slow unwinder sees through it to the stb call
// that a leak suppression names (see lsan.supp).
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t pieces = 1 + data[0] % 8;
    data += 1;
    size -= 1;
    VorbisStream stream;
    uint64_t consumed = 0;
    stream.SetResultHook([&](std::shared_ptr<StreamMessage> message) {
        message->SetPosition(0);
        if (PeekMessageKind(*message) == FramesResult::kKind) {
            FramesResult result;
            if (!result.Decode(*message))
                std::abort();
            consumed += result.bytesConsumed;
            for (uint32_t j = 0; j < result.frames; ++j)
                (void)result.Sample(j, result.channels - 1u);
        } else {
            ConsumedResult result;
            if (!result.Decode(*message))
                std::abort();
            consumed += result.bytesConsumed;
        }
    });
    size_t offset = 0;
    for (size_t p = 0; p < pieces && offset <= size; ++p) {
        size_t length = p + 1 == pieces ? size - offset : size / pieces;
        // Each piece in its own block, so a read past its end is seen.
        std::vector<uint8_t> piece(data + offset, data + offset + length);
        auto message = StreamMessagePool::Inputs().Take(StreamInput::EncodedSize(length));
        StreamInput{p == 0 ? StreamInput::kOpen : StreamInput::kAppend, piece.data(), piece.size()}.Encode(*message);
        message->SetPosition(0);
        stream.OnMessage(*message);
        stream.Decode();
        offset += length;
    }
    if (stream.HasDecoder() && consumed != size)
        std::abort();
    return 0;
}
