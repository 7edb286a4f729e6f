#pragma once

#include "archive/DataBlock.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <memory>
#include <vector>

struct FT_FaceRec_;

namespace hvn {

class DecodedImage;
class FontFace;
class FreeTypeLibrary;

// The opened FreeType face of an outline font, owned by its FontFace. FreeType reads the font
// file's bytes in place, so the face keeps them (and the library) alive; destroying it closes
// the face.
//
// Main thread only.
class OutlineFace {
public:
    OutlineFace(SharedPtr<FreeTypeLibrary> library, FT_FaceRec_* face, DataBlockRef fileData, int32_t fontFileId,
                uint8_t pixelSize);
    ~OutlineFace();
    OutlineFace(const OutlineFace&) = delete;
    OutlineFace& operator=(const OutlineFace&) = delete;

    // The face's glyph index of table entry b: 0 without a character map or for an index beyond
    // the face's glyphs.
    [[nodiscard]] uint32_t GlyphIndex(uint8_t b) const;

    SharedPtr<FreeTypeLibrary> library;
    FT_FaceRec_* face = nullptr;
    DataBlockRef fileData;
    int32_t fontFileId = -1;
    // The first sizes metrics and kerning; the second lays out the image and stays the face's
    // size for rendering.
    uint8_t pixelSize = 0;
    uint8_t layoutPixelSize = 0;
};

// Opens the font file named by the face's imageId among the loaded font files (indexed by group
// id) and, on success, installs the outline face and builds the face's metrics. False, with the
// face left without glyphs, when the file is missing or empty or FreeType cannot open it.
// Main thread (loading).
bool OpenOutlineFace(FontFace& face, const std::vector<DataBlockRef>& fontFiles);

// Renders every glyph with pixels into a fresh imageWidth x imageHeight RGBA image: white with the
// glyph's coverage as alpha at its placement, transparent elsewhere. A face without an outline
// face gives a transparent image; a glyph FreeType cannot render stays transparent. False only
// when the image cannot be made. Main thread.
bool RenderOutlineImage(const FontFace& face, DecodedImage& image);

} // namespace hvn
