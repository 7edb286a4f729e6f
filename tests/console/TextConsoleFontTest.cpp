// The console's view of a text-library font: extents from the face, widths and wrapping through
// the text layout with markup only when asked, and caret hits on one plain row.
#include "console/TextConsoleFont.h"

#include "core/HeapShared.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Every glyph advances 6; extents 9 + 3, line spacing 13.
struct FontFixture {
    FontFixture()
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        face->version = 0;
        face->topExtent = 9;
        face->bottomExtent = 3;
        face->lineHeight = 13;
        for (GlyphMetrics& m : face->metrics)
            m = GlyphMetrics {6, 12, 6, 0, 0};
        font = std::make_unique<TextConsoleFont>(MakeHeapShared<Font>(atlas, face, SharedPtr<SpriteAtlasPage> {}));
    }
    SpriteAtlas atlas {SpriteAtlasLimits {4, 512}};
    std::unique_ptr<TextConsoleFont> font;
};

TEST(TextConsoleFont, ExtentsAndPlainWidths)
{
    FontFixture f;
    EXPECT_EQ(f.font->TopExtent(), 9);
    EXPECT_EQ(f.font->BottomExtent(), 3);
    EXPECT_EQ(f.font->LineSpacing(), 13);
    const char text[] = "<b>ab";
    EXPECT_EQ(f.font->MeasureText(text, text + 5), 30) << "the edit line shows tags as typed";
}

TEST(TextConsoleFont, WrappingHonoursMarkupOnlyWhenAsked)
{
    FontFixture f;
    int32_t rows = 0;
    int32_t height = 0;
    f.font->WrapText("aaaa aaaa aaaa", 50, 12, false, rows, height); // "aaaa " is 30 wide
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(height, 12 * 2 + 9 + 3);
    // 16 bytes, of which 12 are a tag: one row of 24 with markup, three rows of 40 as text.
    f.font->WrapText("<col=ff0000>aaaa", 40, 12, true, rows, height);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(height, 12);
    f.font->WrapText("<col=ff0000>aaaa", 40, 12, false, rows, height);
    EXPECT_EQ(rows, 3);
}

TEST(TextConsoleFont, CaretLandsOnTheNearestGap)
{
    FontFixture f;
    const String text("abcdef");
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {2, 0}, {4, 1}, {13, 2}, {16, 3}, {100, 6}};
    for (auto [x, index] : cases)
        EXPECT_EQ(f.font->CaretIndexAtPoint(text, x), index) << "x " << x;
}

} // namespace
} // namespace hvn
