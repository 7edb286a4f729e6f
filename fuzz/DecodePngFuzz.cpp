// Feeds arbitrary bytes to the PNG decoder. A failed decode must leave an empty image; any read
// outside the input is a finding. libpng prints one error line per refused input.
#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/PngImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DecodedImage image;
    PacketBuffer buffer = PacketBuffer::View(data, size);
    if (!DecodePng(image, buffer)) {
        if (image.Width() != 0 || image.Height() != 0 || image.PixelBytes() != 0)
            std::abort();
        return 0;
    }
    if (image.PixelBytes() != size_t(image.Width()) * size_t(image.Height()) * 4)
        std::abort();
    return 0;
}
