/*
 * Turns a metric file into the fields of a FontFace and packs glyph images onto shelves. Decode
 * reads strictly in file order: it collects each group of values in locals, checks the buffer's
 * error state, then stores them, so a cut file leaves the later fields at their defaults. Kerning
 * profiles are handed to KerningTable in the middle of that sequence, on the same buffer, and
 * division by the file's scale comes last. Pool creation and pool counting share one capacity and
 * one tag.
 */
#include "text/FontFace.h"

#include "core/PacketBuffer.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "text/OutlineFace.h"

#include <algorithm>

namespace hvn {

namespace {

// Used only as a template argument. Capacity and tag must match those in MakeShared, or
// PooledCount would look at a different pool.
struct FontFacePoolTag;
using FontFaceBlock = PoolControlBlock<FontFace, FontFace::kPoolCapacity, FontFacePoolTag>;

constexpr uint32_t kProfileFlag = 1;
constexpr uint16_t kShelfMargin = 2;
constexpr uint16_t kShelfRowWidth = 400;

FontFace::DecodeResult Truncated(int32_t id)
{
    Report(nullptr, __FILE__, __LINE__, "Kiln: the metric file of font %d ends early; the font keeps what came before",
           int(id));
    return FontFace::DecodeResult::Truncated;
}

} // namespace

// Constructor and destructor are defined here, where OutlineFace is a complete type:
// std::unique_ptr needs that to delete the outline, and the header only forward-declares it.
FontFace::FontFace() = default;

FontFace::~FontFace() = default;

SharedPtr<FontFace> FontFace::MakeShared()
{
    return MakePooledShared<FontFace, kPoolCapacity, FontFacePoolTag>();
}

int32_t FontFace::PooledCount()
{
    return FontFaceBlock::Pool::Count();
}

FontFace::DecodeResult FontFace::Decode(const uint8_t* bytes, size_t length, int32_t id)
{
    PacketBuffer data = PacketBuffer::View(bytes, length);
    fontId = id;
    const uint8_t fileVersion = data.ReadU8();
    if (data.HasError())
        return Truncated(id);
    // Stored before the rest is read, so IsOutline already answers true for a version 2 file that
    // is cut after this byte.
    version = fileVersion;

    if (version == kOutlineVersion) {
        const uint32_t fileId = data.ReadU32();
        const uint8_t size = data.ReadU8();
        if (data.HasError())
            return Truncated(id);
        imageId = int32_t(fileId);
        pixelSize = size;
        return DecodeResult::Decoded;
    }
    if (version != 0 && version != 1) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: font %d has metric file version %d; it has no glyphs", int(id),
               int(version));
        return DecodeResult::UnknownVersion;
    }

    const uint8_t flags = data.ReadU8();
    // A version 0 file carries no sprite id; the font's own id names the sprite.
    const uint32_t sprite = version == 1 ? data.ReadU32() : uint32_t(id);
    if (data.HasError())
        return Truncated(id);
    imageId = int32_t(sprite);

    // Each column is taken whole or not at all, so a cut never leaves half a column behind.
    std::array<uint8_t, kGlyphCount> column {};
    if (!data.ReadBytes(column.data(), column.size()))
        return Truncated(id);
    for (int32_t c = 0; c < kGlyphCount; ++c)
        metrics[size_t(c)].width = column[size_t(c)];
    if (!data.ReadBytes(column.data(), column.size()))
        return Truncated(id);
    for (int32_t c = 0; c < kGlyphCount; ++c)
        metrics[size_t(c)].height = column[size_t(c)];
    if (!data.ReadBytes(column.data(), column.size()))
        return Truncated(id);
    // The byte is reinterpreted as signed: 0xFE becomes -2, two pixels above the line's y.
    for (int32_t c = 0; c < kGlyphCount; ++c)
        metrics[size_t(c)].yOffset = int8_t(column[size_t(c)]);

    const uint16_t width = data.ReadU16();
    const uint16_t height = data.ReadU16();
    std::array<uint16_t, kGlyphCount> xs {};
    std::array<uint16_t, kGlyphCount> ys {};
    for (uint16_t& x : xs)
        x = data.ReadU16();
    for (uint16_t& y : ys)
        y = data.ReadU16();
    if (data.HasError())
        return Truncated(id);
    imageWidth = width;
    imageHeight = height;
    // Has to run before the scale division below, since placements address pixels of the full-size
    // image.
    for (int32_t c = 0; c < kGlyphCount; ++c)
        placements[size_t(c)] = { xs[size_t(c)], ys[size_t(c)], metrics[size_t(c)].width, metrics[size_t(c)].height };

    // The profile blocks hold one byte per glyph row, so the heights must already be in metrics
    // and still unscaled here. With the flag set the file has no line height byte;
    // BuildFromProfiles derives the value from the space glyph.
    if ((flags & kProfileFlag) != 0) {
        if (!KerningTable::BuildFromProfiles(*this, data))
            return Truncated(id);
    } else {
        const uint8_t line = data.ReadU8();
        if (data.HasError())
            return Truncated(id);
        lineHeight = line;
    }

    const uint8_t aux1 = data.ReadU8();
    const uint8_t aux2 = data.ReadU8();
    const uint8_t top = data.ReadU8();
    const uint8_t bottom = data.ReadU8();
    const uint8_t scale = data.ReadU8();
    if (data.HasError())
        return Truncated(id);
    auxMetric1 = aux1;
    auxMetric2 = aux2;
    topExtent = top;
    bottomExtent = bottom;

    DecodeResult result = DecodeResult::Decoded;
    if (scale == 0) {
        // Not a divisor: the face is kept at the file's own size.
        Report(nullptr, __FILE__, __LINE__, "Kiln: the metric file of font %d has scale 0; it is used unscaled",
               int(id));
        result = DecodeResult::ZeroScale;
    } else if (scale != 1) {
        // The image keeps its full resolution (placements and image size stay) and is drawn at
        // 1/scale of its size.
        const int32_t s = scale;
        // Integer division rounds toward zero: at scale 2 a width of 9 becomes 4 and a yOffset of
        // -3 becomes -1. Kerning values are divided the same way, and exist only if the file had
        // profiles.
        lineHeight /= s;
        auxMetric1 = uint8_t(auxMetric1 / s);
        auxMetric2 = uint8_t(auxMetric2 / s);
        topExtent = uint8_t(topExtent / s);
        bottomExtent = uint8_t(bottomExtent / s);
        for (GlyphMetrics& glyph : metrics) {
            glyph.width = uint8_t(glyph.width / s);
            glyph.height = uint8_t(glyph.height / s);
            glyph.yOffset = int8_t(glyph.yOffset / s);
        }
        if (kerning) {
            for (int32_t row = 0; row < kGlyphCount; ++row) {
                int32_t* values = kerning->Row(uint8_t(row));
                for (int32_t c = 0; c < kGlyphCount; ++c)
                    values[c] /= s;
            }
        }
    }
    // Runs after the division so that the advance equals the scaled width. Cut files return
    // earlier and keep an advance of 0.
    for (GlyphMetrics& glyph : metrics) {
        glyph.advance = glyph.width;
        glyph.bearingX = 0;
    }
    return result;
}

// The move assignment destroys an outline installed before; passing null leaves the face without
// one.
void FontFace::InstallOutline(std::unique_ptr<OutlineFace> face)
{
    outline = std::move(face);
}

void LayoutGlyphShelves(const std::array<std::array<uint16_t, 2>, kGlyphCount>& sizes,
                        std::array<GlyphPlacement, kGlyphCount>& placements, uint16_t& imageWidth,
                        uint16_t& imageHeight)
{
    // x and y are where the next glyph goes, and rowHeight is the tallest glyph of the current row
    // plus the gap. Example: a 398x20 glyph fits exactly (2 + 398 = 400) and moves x to 402; a
    // 10x12 glyph then opens a row at y = 2 + 22 = 24 and sets x to 14. If it is the last one with
    // pixels in that row, the image is 402 wide and 24 + 14 + 2 = 40 high.
    uint16_t x = kShelfMargin;
    uint16_t y = kShelfMargin;
    uint16_t rowHeight = kShelfMargin;
    uint16_t widest = 0;
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        const uint16_t w = sizes[size_t(b)][0];
        const uint16_t h = sizes[size_t(b)][1];
        if (uint32_t(x) + w <= kShelfRowWidth) {
            placements[size_t(b)] = { x, y, w, h };
            x = uint16_t(x + w + kShelfMargin);
            rowHeight = std::max<uint16_t>(rowHeight, uint16_t(h + kShelfMargin));
        } else {
            // The finished row's width is recorded before x is reset. A glyph wider than a row
            // also lands here and gets a row that exceeds 400 pixels.
            widest = std::max(widest, x);
            y = uint16_t(y + rowHeight);
            placements[size_t(b)] = { kShelfMargin, y, w, h };
            x = uint16_t(w + 2 * kShelfMargin);
            rowHeight = uint16_t(h + kShelfMargin);
        }
    }
    imageWidth = std::max(widest, x);
    imageHeight = uint16_t(y + rowHeight + kShelfMargin);
}

} // namespace hvn
