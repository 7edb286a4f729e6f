/*
 * Runs the real markup painter against a canvas that only records its calls, so tests assert on
 * geometry, colours and glyph codes rather than on pixels. SetUp decodes and opens a face, files
 * it in the registry under id 10 and then takes the font from a cache built on that registry. Draw
 * paints a string, after which Visible, CodeOf and Codes turn the recorded quads back into the
 * characters they show. Recordings pile up across draws until a test clears them.
 */
#pragma once
// The drawing fixture of the text tests: DejaVuSans (13 px) from the font fixtures placed in an
// atlas on the software renderer, and a canvas that records the painter's quads, rectangles and
// clip changes.
#include "FontFixtures.h"
#include "gl/TextureTestSupport.h"

#include "definitions/ConfigDefinitions.h"
#include "renderer/canvas/ClipRect.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "text/TextPainter.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {

class RecordingCanvas final : public TextCanvas {
public:
    // The top-left texture corner (s1, t1) is kept because CodeOf identifies the glyph by it; the
    // opposite corner, the texture and the final flag are dropped.
    struct Quad {
        int32_t x1, y1, x2, y2;
        uint32_t colour;
        float s1, t1;
    };
    struct Rect {
        int32_t x, y, width, height;
        uint32_t colour;
        bool opaque;
    };
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float,
                          float, GpuTexture*, bool) override
    {
        quads.push_back({ x1, y1, x2, y2, colour, s1, t1 });
    }
    void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool opaque) override
    {
        rects.push_back({ x, y, width, height, colour, opaque });
    }
    void DrawImage(int32_t, int32_t, int32_t, int32_t, GpuTexture*, float, float, float, float) override { ++images; }
    bool Opaque() const override { return false; }
    void SaveClip(ClipRect& saved) const override { saved = clip; }
    // Replaces the clip with the given rectangle instead of intersecting it with the current one.
    // The ClipRect holds the edges before the size: x 5 and width 10 give a right edge of 15. The
    // colour and opacity stored in merges are mere fillers.
    void MergeClip(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        merges.push_back({ x, y, width, height, 0, false });
        clip = ClipRect { x, y, x + width, y + height, width, height };
    }
    void RestoreClip(const ClipRect& saved) override
    {
        clip = saved;
        ++restores;
    }

    std::vector<Quad> quads;
    std::vector<Rect> rects;
    int images = 0;
    ClipRect clip;
    std::vector<Rect> merges;
    int restores = 0;
};

// Answers NotFound at once, so a font built over it has no sprite group to wait for.
class NoSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

class TextPainterTest : public DirectContextTest {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use font and
    // its glyph texture without checking them again.
    void SetUp() override
    {
        DirectContextTest::SetUp();
        atlas.Attach(nullptr);
        files = FixtureFontFiles();
        face = FontFace::MakeShared();
        const std::vector<uint8_t> metric = ReadFontFixture("archive58/10.bin");
        ASSERT_EQ(face->Decode(metric.data(), metric.size(), 10), FontFace::DecodeResult::Decoded);
        ASSERT_TRUE(OpenOutlineFace(*face, files));
        *registry.Fonts().Insert(10) = face;
        font = cache.GetFont(10);
        ASSERT_TRUE(font && font->GetGlyphTexture());
    }

    // The glyph code whose texture rectangle a quad uses (-1 for none).
    int32_t CodeOf(const RecordingCanvas::Quad& quad) const
    {
        // The corners are compared exactly, without a tolerance. Codes with a zero-width placement
        // are passed over, since they have no picture and their corner could equal that of a
        // visible glyph. The lowest matching code wins.
        for (int32_t b = 0; b < kGlyphCount; ++b)
            if (font->GlyphUvs()[b].u == quad.s1 && font->GlyphUvs()[b].v == quad.t1 && face->placements[b].width != 0)
                return b;
        return -1;
    }

    // The codes of the visible quads (a "br" tag turns on a shadow that is transparent when the
    // call gave no shadow colour).
    std::string Codes() const
    {
        std::string codes;
        // A quad that matches no glyph adds char(-1), so it shows up as a wrong character in the
        // comparison rather than vanishing.
        for (const RecordingCanvas::Quad& quad : Visible())
            codes.push_back(char(CodeOf(quad)));
        return codes;
    }

    std::vector<RecordingCanvas::Quad> Visible() const
    {
        std::vector<RecordingCanvas::Quad> visible;
        for (const RecordingCanvas::Quad& quad : recorder.quads)
            if (quad.colour != 0)
                visible.push_back(quad);
        return visible;
    }

    int32_t Draw(const std::string& text, bool literal = false, uint32_t colour = 0x112233CC)
    {
        // Reset gives the painter this colour and no shadow before each draw, so colours left by
        // the markup of an earlier string do not carry over.
        painter.Reset(colour, nullptr);
        return painter.DrawMarkup(text.data(), text.size(), 0, 20, *font, nullptr, 0, literal);
    }

    // The declaration order matters: the registry is given the address of language, the cache is
    // built from the atlas, the sprites and the registry, and the painter from the recorder.
    // Destruction runs in reverse, so font goes before the cache and the cache before what it was
    // built on.
    LeakCheckPause pause;
    std::vector<DataBlockRef> files;
    SharedPtr<FontFace> face;
    uint32_t language = 0;
    ConfigDefinitions registry { nullptr, {}, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
                                 nullptr, &language };
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 1024 } };
    NoSprites sprites;
    FontCache cache { atlas, sprites, registry };
    FontRef font;
    RecordingCanvas recorder;
    TextPainter painter { &recorder };
};

} // namespace hvn::test
