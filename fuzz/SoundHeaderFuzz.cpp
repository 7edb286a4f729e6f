// Decodes arbitrary bytes as both sound file headers. A read outside the input is a finding; so
// is an accepted header whose data offset, table or decoded size does not fit what was checked.
#include "audio/SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    WholeSoundHeader whole;
    if (whole.Decode(file)) {
        if (whole.dataOffset > size || whole.dataOffset < 24 || whole.sampleRate == 0 || whole.KeptChannels() == 0
            || whole.KeptChannels() > 2
            || uint64_t(whole.frameCount) * whole.KeptChannels() * 4 > WholeSoundHeader::kMaxDecodedBytes)
            std::abort();
    }
    StreamedSoundHeader streamed;
    if (streamed.Decode(file)) {
        if (streamed.partCount == 0 || streamed.partIds.size() != streamed.partCount
            || streamed.dataOffset != 24 + size_t(streamed.partCount) * 8 || streamed.dataOffset > size)
            std::abort();
    }
    return 0;
}
