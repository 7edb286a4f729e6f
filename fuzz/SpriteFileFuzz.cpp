// Feeds arbitrary bytes to the packed sprite decoder, into a list that already holds images,
// then takes the first frame of the same bytes. Any read outside the input is a finding, and so
// is a frame larger than the file could describe.
#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DecodedImageList list;
    list.Resize(2);
    (void)list[1].Allocate(1, 1);
    PacketBuffer file = PacketBuffer::View(data, size);
    if (SpriteFile::Decode(list, file)) {
        for (size_t i = 0; i < list.Size(); ++i) {
            const DecodedImage& image = list[i];
            // Every pixel of a decoded frame came out of the file (an index byte or an RGB triple).
            if (uint64_t(image.Width()) * uint64_t(image.Height()) > size)
                std::abort();
        }
    }
    DecodedImage first;
    PacketBuffer again = PacketBuffer::View(data, size);
    (void)SpriteFile::DecodeFirstFrame(first, again);
    return 0;
}
