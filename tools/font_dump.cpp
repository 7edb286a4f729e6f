// Prints what FreeType makes of one font file at one pixel size, for the font fixture builder
// (ui_content.py fonts). Linked to FreeType alone: no client code.
//
// Usage: font_dump FONT_FILE PIXEL_SIZE < code points
// Reads 256 decimal code points from standard input (one per Windows-1252 byte, in byte order)
// and prints, in 26.6 units as FreeType gives them:
//   size ASCENDER DESCENDER HEIGHT KERNING(0|1)
//   glyph B INDEX WIDTH HEIGHT ADVANCE BEARING_X BEARING_Y ROWS COLUMNS COVERAGE_HEX|-
//   kern B V0 ... V255         (only for a font with kerning; "E" for a pair FreeType refuses)
// COVERAGE_HEX is the rendered glyph's ROWS x COLUMNS coverage bytes, row by row (bi-level
// bitmaps as 0 or 255).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: font_dump FONT_FILE PIXEL_SIZE < code points\n");
        return 2;
    }
    unsigned codes[256];
    for (unsigned& code : codes) {
        if (std::scanf("%u", &code) != 1) {
            std::fprintf(stderr, "font_dump: 256 code points expected on standard input\n");
            return 2;
        }
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "font_dump: cannot open %s\n", argv[1]);
        return 1;
    }
    const unsigned size = unsigned(std::atoi(argv[2]));
    if (FT_Set_Pixel_Sizes(face, 0, size) != 0) {
        std::fprintf(stderr, "font_dump: cannot set %u pixels\n", size);
        return 1;
    }
    FT_UInt indexes[256];
    for (int b = 0; b < 256; ++b) {
        FT_UInt index = face->charmap ? FT_Get_Char_Index(face, codes[b]) : 0;
        indexes[b] = FT_Long(index) < face->num_glyphs ? index : 0;
    }
    const bool kerning = FT_HAS_KERNING(face);
    std::printf("size %ld %ld %ld %d\n", long(face->size->metrics.ascender), long(face->size->metrics.descender),
                long(face->size->metrics.height), kerning ? 1 : 0);
    for (int b = 0; b < 256; ++b) {
        FT_Load_Glyph(face, indexes[b], FT_LOAD_DEFAULT);
        const FT_Glyph_Metrics m = face->glyph->metrics;
        std::printf("glyph %d %u %ld %ld %ld %ld %ld", b, indexes[b], long(m.width), long(m.height),
                    long(m.horiAdvance), long(m.horiBearingX), long(m.horiBearingY));
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            std::printf(" 0 0 -\n");
            continue;
        }
        FT_Bitmap gray;
        FT_Bitmap_Init(&gray);
        const FT_Bitmap& source = face->glyph->bitmap;
        const bool mono = source.pixel_mode == FT_PIXEL_MODE_MONO;
        if (mono)
            FT_Bitmap_Convert(library, &source, &gray, 1);
        const FT_Bitmap& bitmap = mono ? gray : source;
        std::printf(" %u %u ", bitmap.rows, bitmap.width);
        if (bitmap.rows == 0 || bitmap.width == 0)
            std::printf("-");
        for (unsigned row = 0; row < bitmap.rows; ++row)
            for (unsigned column = 0; column < bitmap.width; ++column) {
                unsigned value = bitmap.buffer[long(row) * bitmap.pitch + long(column)];
                std::printf("%02x", mono ? value * 255 : value);
            }
        std::printf("\n");
        FT_Bitmap_Done(library, &gray);
    }
    if (kerning) {
        for (int b = 0; b < 256; ++b) {
            std::printf("kern %d", b);
            for (int c = 0; c < 256; ++c) {
                FT_Vector delta;
                if (FT_Get_Kerning(face, indexes[b], indexes[c], FT_KERNING_DEFAULT, &delta) != 0)
                    std::printf(" E");
                else
                    std::printf(" %ld", long(delta.x));
            }
            std::printf("\n");
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
