/*
 * Turns a font file held in memory into the glyph metrics, kerning and glyph image of a FontFace
 * through FreeType. OpenOutlineFace opens the file, installs an OutlineFace on the font and then
 * runs BuildOutlineMetrics, which needs that outline. The build measures at pixelSize, then
 * switches the FreeType face to layoutPixelSize and lays out the glyph cells. RenderOutlineImage
 * later draws into those cells; it sets no size itself and so depends on the one the build left
 * behind. The passes share the face's glyph slot, which the next load overwrites.
 */
#include "text/OutlineFace.h"

#include "core/ReportHook.h"
#include "text/FontFace.h"
#include "text/FreeTypeLibrary.h"
#include "text/GlyphCodes.h"
#include "textures/images/DecodedImage.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <cstdlib>

namespace hvn {

namespace {

// 26.6 fixed point to whole pixels, truncating toward zero.
int32_t Pixels(FT_Pos value)
{
    return int32_t(value / 64);
}

} // namespace

OutlineFace::OutlineFace(SharedPtr<FreeTypeLibrary> lib, FT_FaceRec_* opened, DataBlockRef bytes, int32_t fileId,
                         uint8_t size)
    : library(std::move(lib))
    , face(opened)
    , fileData(std::move(bytes))
    , fontFileId(fileId)
    , pixelSize(size)
    , layoutPixelSize(size)
{
}

OutlineFace::~OutlineFace()
{
    // This body runs before the members are destroyed, so the face is closed while the library and
    // the file bytes it was opened on are still held.
    if (face != nullptr)
        FT_Done_Face(face);
}

uint32_t OutlineFace::GlyphIndex(uint8_t b) const
{
    if (face == nullptr || face->charmap == nullptr)
        return 0;
    // FT_Get_Char_Index gives 0 for a character the map lacks, and index 0 is the font's
    // missing-glyph shape, so an unmapped entry still has a glyph to load.
    const FT_UInt index = FT_Get_Char_Index(face, GlyphCodePoint(b));
    return FT_Long(index) < face->num_glyphs ? index : 0;
}

bool OpenOutlineFace(FontFace& fontFace, const std::vector<DataBlockRef>& fontFiles)
{
    const int32_t fileId = fontFace.imageId;
    if (fileId < 0 || size_t(fileId) >= fontFiles.size() || !fontFiles[size_t(fileId)]
        || fontFiles[size_t(fileId)]->IsEmpty()) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: font %d names font file %d, which is not there; it has no glyphs",
               int(fontFace.fontId), int(fileId));
        return false;
    }
    // A holder whose initialisation failed has no library to open faces on.
    SharedPtr<FreeTypeLibrary> library = FreeTypeLibrary::Shared();
    if (!library || library->Handle() == nullptr)
        return false;
    const DataBlockRef& file = fontFiles[size_t(fileId)];
    FT_Open_Args args {};
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = file->Data();
    args.memory_size = FT_Long(file->Size());
    FT_Face opened = nullptr;
    // Face index 0 asks for the first face, so further faces of a collection file are not reached.
    if (FT_Open_Face(library->Handle(), &args, 0, &opened) != 0) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: font file %d of font %d cannot be opened; it has no glyphs",
               int(fileId), int(fontFace.fontId));
        return false;
    }
    // The OutlineFace takes over the opened handle and closes it in its destructor. It is
    // installed before the build because BuildOutlineMetrics reads the face through outline.
    fontFace.InstallOutline(std::make_unique<OutlineFace>(std::move(library), opened, file, fileId,
                                                          fontFace.pixelSize));
    fontFace.BuildOutlineMetrics();
    // True tells that the file opened; a size FreeType refuses inside the build shows up in its
    // report and not in this result.
    return true;
}

void FontFace::BuildOutlineMetrics()
{
    if (version != kOutlineVersion || !outline || outline->face == nullptr)
        return;
    FT_Face ft = outline->face;
    std::array<GlyphMetrics, kGlyphCount> computed {};
    std::array<GlyphPlacement, kGlyphCount> laidOut {};
    if (FT_Set_Pixel_Sizes(ft, 0, outline->pixelSize) != 0) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: font %d cannot be set to %d pixels; it has no glyphs",
               int(fontId), int(outline->pixelSize));
        metrics = computed;
        placements = laidOut;
        kerning.reset();
        return;
    }
    std::unique_ptr<KerningTable> pairs;
    if (FT_HAS_KERNING(ft))
        pairs = std::make_unique<KerningTable>();

    // Resolved up front because the kerning loop needs the index of the second glyph of a pair,
    // and the layout pass uses the same indexes again.
    std::array<uint32_t, kGlyphCount> indexes {};
    for (int32_t b = 0; b < kGlyphCount; ++b)
        indexes[size_t(b)] = outline->GlyphIndex(uint8_t(b));

    for (int32_t b = 0; b < kGlyphCount; ++b) {
        // A glyph that fails to load leaves the slot's last metrics; the pass goes on.
        (void)FT_Load_Glyph(ft, indexes[size_t(b)], FT_LOAD_DEFAULT);
        const FT_Glyph_Metrics& m = ft->glyph->metrics;
        GlyphMetrics& glyph = computed[size_t(b)];
        glyph.width = uint8_t(Pixels(m.width));
        glyph.height = uint8_t(Pixels(m.height));
        glyph.advance = uint8_t(Pixels(m.horiAdvance));
        glyph.bearingX = int8_t(Pixels(m.horiBearingX));
        // FreeType measures the bearing upward from the baseline, while the table stores a
        // downward offset: a top edge at 704 units is 11 pixels up and gives -11.
        glyph.yOffset = int8_t(-Pixels(m.horiBearingY));
        if (!pairs)
            continue;
        int32_t* row = pairs->Row(uint8_t(b));
        for (int32_t c = 0; c < kGlyphCount; ++c) {
            FT_Vector delta {};
            if (FT_Get_Kerning(ft, indexes[size_t(b)], indexes[size_t(c)], FT_KERNING_DEFAULT, &delta) != 0)
                row[c] = glyph.width;
            else
                row[c] = Pixels(delta.x);
        }
    }

    // Read before the size changes below, since these values belong to pixelSize. The descender is
    // negative below the baseline, so -192 becomes -3 and then an extent of 3.
    const FT_Size_Metrics& size = ft->size->metrics;
    topExtent = uint8_t(std::abs(Pixels(size.ascender)));
    bottomExtent = uint8_t(std::abs(Pixels(size.descender)));
    lineHeight = Pixels(size.height);
    metrics = computed;
    kerning = std::move(pairs);

    // On failure the metrics and kerning stored above stay in place, and the placements and image
    // size are left as they were.
    if (FT_Set_Pixel_Sizes(ft, 0, outline->layoutPixelSize) != 0) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: font %d cannot be laid out at %d pixels; it has no image",
               int(fontId), int(outline->layoutPixelSize));
        return;
    }
    std::array<std::array<uint16_t, 2>, kGlyphCount> sizes {};
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        (void)FT_Load_Glyph(ft, indexes[size_t(b)], FT_LOAD_DEFAULT);
        const FT_Glyph_Metrics& m = ft->glyph->metrics;
        sizes[size_t(b)] = { uint16_t(m.width >> 6), uint16_t(m.height >> 6) };
    }
    LayoutGlyphShelves(sizes, laidOut, imageWidth, imageHeight);
    placements = laidOut;
}

bool RenderOutlineImage(const FontFace& fontFace, DecodedImage& image)
{
    if (!image.Allocate(fontFace.imageWidth, fontFace.imageHeight))
        return false;
    if (!fontFace.outline || fontFace.outline->face == nullptr)
        return true;
    const OutlineFace& outline = *fontFace.outline;
    FT_Face ft = outline.face;
    FT_Library library = outline.library ? outline.library->Handle() : nullptr;
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        const GlyphPlacement& place = fontFace.placements[size_t(b)];
        if (place.width == 0 || place.height == 0)
            continue;
        if (FT_Load_Glyph(ft, outline.GlyphIndex(uint8_t(b)), FT_LOAD_DEFAULT) != 0
            || FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0)
            continue;
        const FT_Bitmap* bitmap = &ft->glyph->bitmap;
        FT_Bitmap converted;
        FT_Bitmap_Init(&converted);
        // A bilevel bitmap packs eight pixels into a byte. The conversion gives one byte per pixel
        // with the values 0 and 1, which the multiplication by 255 below stretches to no or full
        // coverage.
        bool bilevel = bitmap->pixel_mode == FT_PIXEL_MODE_MONO;
        if (bilevel) {
            if (library == nullptr || FT_Bitmap_Convert(library, bitmap, &converted, 1) != 0) {
                FT_Bitmap_Done(library, &converted);
                continue;
            }
            bitmap = &converted;
        }
        for (uint32_t k = 0; k < place.height; ++k) {
            const int32_t y = place.y + int32_t(k);
            if (y >= image.Height())
                break;
            uint8_t* row = image.Row(y);
            for (uint32_t j = 0; j < place.width; ++j) {
                const int32_t x = place.x + int32_t(j);
                if (x >= image.Width())
                    break;
                uint8_t alpha = 0;
                if (k < bitmap->rows && j < bitmap->width) {
                    // The cast keeps the product signed. With a plain int pitch and the unsigned
                    // k, a negative pitch would turn into a huge positive offset.
                    alpha = bitmap->buffer[int64_t(bitmap->pitch) * k + j];
                    if (bilevel)
                        alpha = uint8_t(alpha * 255);
                }
                uint8_t* pixel = row + size_t(x) * 4;
                pixel[0] = 255;
                pixel[1] = 255;
                pixel[2] = 255;
                pixel[3] = alpha;
            }
        }
        if (bilevel)
            FT_Bitmap_Done(library, &converted);
    }
    return true;
}

} // namespace hvn
