/*
 * Unpacks sprite files starting from their last two bytes, which hold the frame count and the bit
 * that picks the form. Decode reads that word and passes the whole file to DecodeTrueColour, which
 * walks forward from a header, or to DecodeIndexed, which finds its tables and palette by counting
 * back from the end. Both check stated sizes against the file length in 64 bits before they touch
 * pixel data. DecodeFirstFrame runs the same full decode on a temporary list and keeps one image.
 */
#include "textures/images/SpriteFile.h"

#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"

#include <cstring>
#include <utility>

namespace hvn {

namespace {

// The two masks split the trailing word: 0x8003 means three true-colour frames, 0x0003 three
// indexed ones.
constexpr uint16_t kTrueColourBit = 0x8000;
constexpr uint16_t kFrameCountMask = 0x7FFF;
constexpr uint8_t kColumnOrderBit = 0x01;
constexpr uint8_t kAlphaPlaneBit = 0x02;
// Palette index 0 is transparent, so a stored black is kept as the nearest other colour.
constexpr uint32_t kTransparentEntry = 0;
constexpr uint32_t kBlackStandIn = 1;

// One frame's place on the canvas; right and bottom are derived from the other values and turn
// negative when the frame reaches past the canvas.
struct FrameRecord {
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Takes a colour as 0xRRGGBB. Zero is the mark for transparency and clears all four bytes;
// anything else is written opaque.
void StoreColour(uint8_t* pixel, uint32_t colour)
{
    if (colour == kTransparentEntry) {
        std::memset(pixel, 0, 4);
        return;
    }
    pixel[0] = uint8_t(colour >> 16);
    pixel[1] = uint8_t(colour >> 8);
    pixel[2] = uint8_t(colour);
    pixel[3] = 255;
}

bool DecodeTrueColour(DecodedImageList& out, const uint8_t* data, uint64_t length, uint32_t frames)
{
    if (data[0] != 0)
        return true; // another version: nothing this client can show
    PacketBuffer header = PacketBuffer::View(data, size_t(length));
    header.SetPosition(1);
    uint8_t alphaFlag = header.ReadU8();
    uint16_t width = header.ReadU16();
    uint16_t height = header.ReadU16();
    if (header.HasError())
        return false;
    const uint64_t pixels = uint64_t(width) * height;
    // Only the flag value 1 adds an alpha plane: a 10 x 10 frame takes 400 bytes with it and 300
    // without.
    const uint64_t frameBytes = pixels * (alphaFlag == 1 ? 4 : 3);
    // The frames lie between the 6-byte header and the 2-byte trailer.
    if (6 + uint64_t(frames) * frameBytes > length - 2)
        return false;

    out.Resize(frames);
    const uint8_t* cursor = data + 6;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        DecodedImage& image = out[frame];
        if (!image.Allocate(width, height))
            return false;
        uint8_t* pixel = image.Pixels();
        // A frame stores all its colour triples first, so the cursor ends this loop at the alpha
        // plane, if there is one, or at the next frame.
        for (uint64_t i = 0; i < pixels; ++i, pixel += 4, cursor += 3) {
            pixel[0] = cursor[0];
            pixel[1] = cursor[1];
            pixel[2] = cursor[2];
            pixel[3] = 255;
        }
        if (alphaFlag == 1) {
            pixel = image.Pixels();
            for (uint64_t i = 0; i < pixels; ++i, pixel += 4)
                pixel[3] = *cursor++;
        }
    }
    return true;
}

// Fills one indexed frame from `indices` (and `alpha`, or null) in the file's pixel order.
void FillIndexedFrame(DecodedImage& image, const uint32_t* colours, const uint8_t* indices, const uint8_t* alpha,
                      bool columnOrder)
{
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    uint8_t* pixels = image.Pixels();
    const size_t count = size_t(width) * size_t(height);
    if (!columnOrder) {
        for (size_t i = 0; i < count; ++i)
            StoreColour(pixels + i * 4, colours[indices[i]]);
    } else {
        // Indices run down each column in turn. In a frame 2 wide and 3 high, index 1 is x 0, y 1
        // and lands in pixel 2, while index 3 is x 1, y 0 and lands in pixel 1.
        size_t i = 0;
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = 0; y < height; ++y, ++i)
                StoreColour(pixels + (size_t(y) * size_t(width) + size_t(x)) * 4, colours[indices[i]]);
        }
    }
    if (alpha == nullptr)
        return;
    // An all-opaque plane says nothing: index 0 stays transparent. Any other byte makes the plane
    // the alpha of every pixel, index-0 pixels included.
    bool allOpaque = true;
    for (size_t i = 0; i < count && allOpaque; ++i)
        allOpaque = alpha[i] == 255;
    if (allOpaque)
        return;
    if (!columnOrder) {
        for (size_t i = 0; i < count; ++i)
            pixels[i * 4 + 3] = alpha[i];
    } else {
        // The alpha plane follows the same pixel order as the indices, so it needs the same column
        // walk.
        size_t i = 0;
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = 0; y < height; ++y, ++i)
                pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] = alpha[i];
        }
    }
}

bool DecodeIndexed(DecodedImageList& out, const uint8_t* data, uint64_t length, uint32_t frames)
{
    // The tables before the trailer: canvas size and palette count (5 bytes), then four 16-bit
    // values per frame; the palette sits right before them.
    const uint64_t tableBytes = 7 + 8 * uint64_t(frames);
    // Checked before the subtraction, which would otherwise wrap. Two frames need 23 bytes of
    // tables and trailer, so in a 100-byte file the tables start at 77.
    if (tableBytes > length)
        return false;
    const uint64_t tableStart = length - tableBytes;
    PacketBuffer tables = PacketBuffer::View(data, size_t(length));
    tables.SetPosition(tableStart);
    const int32_t canvasWidth = tables.ReadU16();
    const int32_t canvasHeight = tables.ReadU16();
    const uint32_t paletteSize = tables.ReadU8();
    if (3 * uint64_t(paletteSize) > tableStart)
        return false;
    // Three bytes per stored colour: with tables at 77 and 10 colours, the palette starts at 47.
    const uint64_t paletteStart = tableStart - 3 * uint64_t(paletteSize);

    Vector<FrameRecord> records;
    records.Resize(frames);
    // Each table holds one value for every frame before the next table begins, so these four loops
    // must stay separate and in this order.
    for (FrameRecord& record : records)
        record.xOffset = tables.ReadU16();
    for (FrameRecord& record : records)
        record.yOffset = tables.ReadU16();
    for (FrameRecord& record : records)
        record.width = tables.ReadU16();
    for (FrameRecord& record : records)
        record.height = tables.ReadU16();
    for (FrameRecord& record : records) {
        record.right = canvasWidth - record.width - record.xOffset;
        record.bottom = canvasHeight - record.height - record.yOffset;
    }

    // All 256 slots exist and start at zero, so an index byte beyond the palette is still a valid
    // lookup and gives a transparent pixel.
    uint32_t colours[256] = {};
    tables.SetPosition(paletteStart);
    // The stored count leaves out entry 0, so the first colour in the file is entry 1 and the
    // largest count, 255, fills the last slot.
    for (uint32_t entry = 1; entry <= paletteSize; ++entry) {
        uint32_t red = tables.ReadU8();
        uint32_t green = tables.ReadU8();
        uint32_t blue = tables.ReadU8();
        uint32_t colour = red << 16 | green << 8 | blue;
        colours[entry] = colour == 0 ? kBlackStandIn : colour;
    }
    // The last exit before the list is resized, which is what leaves the caller's list untouched
    // when the tables are bad.
    if (tables.HasError())
        return false;

    out.Resize(frames);
    // Frame data runs from offset 0 up to the palette; no frame may reach into it.
    uint64_t position = 0;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        const FrameRecord& record = records[frame];
        const uint64_t pixels = uint64_t(record.width) * uint64_t(record.height);
        // Even a frame without pixels has its layout byte, so one byte must remain before the
        // palette.
        if (position + 1 > paletteStart)
            return false;
        const uint8_t layout = data[position++];
        const bool hasAlpha = (layout & kAlphaPlaneBit) != 0;
        const uint64_t planeBytes = pixels * (hasAlpha ? 2 : 1);
        // The check above keeps position at or below paletteStart after the increment, so this
        // subtraction cannot wrap.
        if (planeBytes > paletteStart - position)
            return false;
        DecodedImage& image = out[frame];
        if (!image.Allocate(record.width, record.height))
            return false;
        // Has to come after Allocate, which sets the margins to zero.
        image.SetMargins(record.xOffset, record.yOffset, record.right, record.bottom);
        const uint8_t* indices = data + position;
        // The alpha plane lies directly behind the indices, one byte per pixel.
        const uint8_t* alpha = hasAlpha ? indices + pixels : nullptr;
        FillIndexedFrame(image, colours, indices, alpha, (layout & kColumnOrderBit) != 0);
        position += planeBytes;
    }
    return true;
}

} // namespace

bool SpriteFile::Decode(DecodedImageList& out, PacketBuffer& file)
{
    const uint64_t length = file.Length();
    if (length < 2)
        return false;
    const uint8_t* data = file.Data();
    // The length test above keeps this subtraction from wrapping.
    file.SetPosition(length - 2);
    const uint16_t frameWord = file.ReadU16();
    const uint32_t frames = frameWord & kFrameCountMask;
    if ((frameWord & kTrueColourBit) != 0)
        return DecodeTrueColour(out, data, length, frames);
    return DecodeIndexed(out, data, length, frames);
}

bool SpriteFile::DecodeFirstFrame(DecodedImage& image, PacketBuffer& file)
{
    DecodedImageList frames;
    bool decoded = Decode(frames, file);
    // Depends on the list and not on the flag: if a later frame is malformed, the first one is
    // still handed over while the answer is false.
    if (!frames.IsEmpty())
        image = std::move(frames[0]);
    return decoded;
}

} // namespace hvn
