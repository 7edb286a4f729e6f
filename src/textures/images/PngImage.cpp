#include "textures/images/PngImage.h"

#include "archive/PngDecode.h"
#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"

#include <span>

namespace hvn {

namespace {

static_assert(MaxPngSide == uint32_t(DecodedImage::kMaxSide), "one side limit for every decoded picture");

// Lets the decoder write its rows straight into the image's pixels.
class ImageSink final : public PngPixelSink {
public:
    explicit ImageSink(DecodedImage& image) : m_image(image) {}

    uint8_t* Allocate(uint32_t width, uint32_t height) override
    {
        if (!m_image.Allocate(int32_t(width), int32_t(height)))
            return nullptr;
        return m_image.Pixels();
    }
    void Discard() override { (void)m_image.Allocate(0, 0); }

private:
    DecodedImage& m_image;
};

} // namespace

bool DecodePng(DecodedImage& image, PacketBuffer& data)
{
    // A failed decode leaves 0 x 0 with zero margins whatever happened before.
    (void)image.Allocate(0, 0);
    ImageSink sink(image);
    std::span<const uint8_t> bytes(data.Data() + data.Position(), data.Remaining());
    return DecodePngInto(bytes, sink);
}

} // namespace hvn
