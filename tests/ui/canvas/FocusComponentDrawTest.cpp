// Text inputs with text and lists on the renderer's canvas: the quads of the selection, the
// characters, the caret, the scrollbar, the rows and the drop-down box, and three scenes drawn on
// llvmpipe against the pictures of the independent image builder in tools/.

#include "renderer/canvas/CanvasFixture.h"

#include "renderer/canvas/CanvasVertex.h"
#include "support/ReferenceImage.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "textures/ImageFixtures.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "core/HeapShared.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/DrawServices.h"
#include "ui/ListComponent.h"
#include "ui/SpriteTestSupport.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

class FocusComponentDrawNoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

constexpr int32_t kFontId = 7;
// Sprite groups: the background, the font's white image, the list body, header and button, and
// an item icon.
constexpr int32_t kBackground = 1;
constexpr int32_t kFontImage = 2;
constexpr int32_t kBody = 3;
constexpr int32_t kHeader = 4;
constexpr int32_t kButton = 5;
constexpr int32_t kIcon = 6;
// The atlas key of an item icon: its sprite with the component flag bit.
constexpr int64_t kIconKey = kIcon | (int64_t(1) << 18);

// Every glyph is a solid 8 x 6 block 10 pixels apart, 10 below its reference; lines are 16 apart,
// with extents 4 and 2 around the baseline.
SharedPtr<FontFace> BlockFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    face->imageId = kFontImage;
    face->imageWidth = 16;
    face->imageHeight = 16;
    face->lineHeight = 16;
    face->topExtent = 4;
    face->bottomExtent = 2;
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        face->metrics[size_t(b)] = GlyphMetrics { 8, 6, 10, 0, 10 };
        face->placements[size_t(b)] = GlyphPlacement { 0, 0, 8, 6 };
    }
    face->metrics['*'].advance = 7;
    return face;
}

class BlockServices final : public DrawServices {
public:
    BlockServices(SpriteAtlas& atlas, SharedPtr<FontFace> face)
        : m_atlas(atlas), m_font(MakeHeapShared<Font>(atlas, std::move(face), SharedPtr<SpriteAtlasPage>()))
    {
    }
    SpriteAtlas* Atlas() override { return &m_atlas; }
    Font* GetFont(int32_t fontId) override { return fontId == kFontId ? m_font.Get() : nullptr; }

private:
    SpriteAtlas& m_atlas;
    SharedPtr<Font> m_font;
};

// A submitted quad in canvas pixels (y down) with its colour as 0xRRGGBBAA and its v range.
struct Quad {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    uint32_t rgba = 0;
    float vLow = 0.0f;
    float vHigh = 0.0f;
    [[nodiscard]] int32_t Width() const { return right - left; }
    [[nodiscard]] int32_t Height() const { return bottom - top; }
};

std::vector<uint8_t> RowsSprite(uint16_t width, uint16_t height, const std::vector<std::array<uint8_t, 3>>& rows)
{
    std::vector<uint8_t> bytes { 0, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height) };
    for (int32_t y = 0; y < height; ++y) {
        const std::array<uint8_t, 3>& rgb = rows[size_t(y) * rows.size() / height];
        for (int32_t x = 0; x < width; ++x)
            bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    }
    bytes.push_back(0x80);
    bytes.push_back(0x01);
    return bytes;
}

class FocusComponentDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(-1, -1, 0, 0);
    }
    void TearDown() override
    {
        services.reset();
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }

    // Solid sprites for the quad tests; the four-row ones differ per row.
    void UseSolidSprites()
    {
        groups.Add(kBackground, kiln_test::SolidSprite(4, 16, { 10, 20, 30 }));
        groups.Add(kFontImage, kiln_test::SolidSprite(16, 16, { 255, 255, 255 }));
        groups.Add(kBody, kiln_test::SolidSprite(4, 4, { 20, 20, 60 }));
        groups.Add(kHeader, RowsSprite(8, 16, { { 200, 60, 60 }, { 60, 200, 60 }, { 60, 60, 200 }, { 120, 120, 120 } }));
        groups.Add(kButton, RowsSprite(8, 16, { { 250, 250, 10 }, { 10, 250, 250 }, { 250, 10, 250 }, { 90, 90, 90 } }));
        groups.Add(kIcon, kiln_test::SolidSprite(4, 4, { 200, 40, 160 }));
        Attach();
    }
    // The image builder's sprites, drawn texel for texel in the reference scenes.
    void UseBuilderSprites()
    {
        groups.Add(kBackground, test::ReadFixture("focus_background.sprite"));
        groups.Add(kFontImage, test::ReadFixture("focus_font.sprite"));
        groups.Add(kBody, test::ReadFixture("focus_body.sprite"));
        groups.Add(kHeader, test::ReadFixture("focus_header.sprite"));
        groups.Add(kButton, test::ReadFixture("focus_button.sprite"));
        groups.Add(kIcon, test::ReadFixture("focus_icon.sprite"));
        Attach();
    }
    void Attach()
    {
        atlas.AttachSprites(groups);
        services = std::make_unique<BlockServices>(atlas, BlockFace());
    }
    DrawPass Pass() { return DrawPass { *canvas, children, services.get() }; }

    [[nodiscard]] std::vector<Quad> Quads() const
    {
        std::vector<Quad> quads;
        for (uint32_t q = 0; q < canvas->PendingCount(); ++q) {
            Quad quad { 1 << 20, 1 << 20, -(1 << 20), -(1 << 20), 0, 2.0f, -1.0f };
            for (uint32_t corner = 0; corner < 4; ++corner) {
                const CanvasVertex& v = canvas->QuadVertices()[q * 4 + corner];
                quad.left = std::min<int32_t>(quad.left, v.x);
                quad.right = std::max<int32_t>(quad.right, v.x);
                // The vertices count y up from the target's bottom.
                quad.top = std::min<int32_t>(quad.top, kTargetSize - v.y);
                quad.bottom = std::max<int32_t>(quad.bottom, kTargetSize - v.y);
                quad.vLow = std::min(quad.vLow, v.v);
                quad.vHigh = std::max(quad.vHigh, v.v);
            }
            const CanvasVertex& first = canvas->QuadVertices()[q * 4];
            // The vertex holds the RGBA word little-endian.
            quad.rgba = uint32_t(first.colour[3]) << 24 | uint32_t(first.colour[2]) << 16 |
                        uint32_t(first.colour[1]) << 8 | first.colour[0];
            quads.push_back(quad);
        }
        return quads;
    }

    // A one-line input at (2, 4), 60 x 24: its text box is (4, 6), 56 x 20.
    static void PrepareInput(TextInputComponent& input, const char* text)
    {
        input.computedWidth = 60;
        input.computedHeight = 24;
        input.graphic.spriteId = kBackground;
        input.text.fontId = kFontId;
        input.text.colour = 0xF0D000;
        input.selectionColour = 0x3050A0FF;
        input.caretColour = 0xFFFFFFFF;
        input.buffer.SetFace(BlockFace());
        input.SetText(String(text));
    }

    // A plain list at (2, 2), 60 x 52, rows 12 high: "ab" selected, "cd" hovered, "ef" disabled,
    // "gh" hidden, "ij" plain.
    static void PrepareList(ListComponent& list)
    {
        list.computedWidth = 60;
        list.computedHeight = 52;
        list.bodyGraphic.spriteId = kBody;
        list.textProperties.fontId = kFontId;
        list.entryHeight = 12;
        list.scrollbar.flags = Scrollbar::kFlagHiddenWhileFits;
        const char* texts[] = { "ab", "cd", "ef", "gh", "ij" };
        for (int32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(list.AddItem(String(texts[i]), i));
        list.items[2].flags |= ListComponent::kItemDisabled;
        list.items[3].flags |= ListComponent::kItemHidden;
        list.hiddenCount = 1;
        ASSERT_TRUE(list.SelectItem(0, true, false));
        list.hoveredRow = 1;
        list.selectedBackground = 0x406040FF;
        list.selectedTextColour = 0xFFEE88FF;
        list.hoverBackground = 0x804020FF;
        list.hoverTextColour = 0x00FFFFFF;
        list.disabledBackground = 0x202020FF;
        list.disabledTextColour = 0x808080FF;
    }

    // A closed drop-down at (4, 4), 56 x 16, with "ab" selected.
    static void PrepareDropDown(ListComponent& list)
    {
        list.computedWidth = 56;
        list.computedHeight = 16;
        list.dropDownEntryCount = 3;
        list.headerGraphic.spriteId = kHeader;
        list.buttonGraphic.spriteId = kButton;
        list.bodyGraphic.spriteId = kBody;
        list.textProperties.fontId = kFontId;
        list.textProperties.colour = 0x10E010;
        list.entryHeight = 20;
        ASSERT_TRUE(list.AddItem(String("ab"), 0));
        ASSERT_TRUE(list.AddItem(String("cd"), 1));
        ASSERT_TRUE(list.AddItem(String("ef"), 2));
        ASSERT_TRUE(list.SelectItem(0, true, false));
    }

    // Types the text at the end, line breaks included (text only takes them typed).
    static void TypeLines(TextInputComponent& input, const char* text)
    {
        for (const char* c = text; *c != 0; ++c) {
            input.caret = input.anchor = input.Count();
            input.InsertCharacter(uint8_t(*c), *c == '\n');
        }
        ASSERT_EQ(input.Count(), std::strlen(text));
    }

    // Glyph quads: the 8 x 6 blocks.
    // Quads of `side` x `side` pixels: the item icons.
    static std::vector<Quad> Squares(const std::vector<Quad>& quads, int32_t side)
    {
        std::vector<Quad> squares;
        for (const Quad& q : quads)
            if (q.Width() == side && q.Height() == side)
                squares.push_back(q);
        return squares;
    }
    static std::vector<Quad> Glyphs(const std::vector<Quad>& quads)
    {
        std::vector<Quad> glyphs;
        for (const Quad& q : quads)
            if (q.Width() == 8 && q.Height() == 6)
                glyphs.push_back(q);
        return glyphs;
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    std::unique_ptr<BlockServices> services;
    FocusComponentDrawNoChildren children;
};

TEST_F(FocusComponentDrawTest, FocusedTextDrawsSelectionCharactersAndCaretInOrder)
{
    UseSolidSprites();
    struct Case {
        const char* name;
        const char* text;
        uint8_t focused;
        size_t anchor;
        size_t caret;
        size_t firstVisible;
        // Selection left and right (no selection when equal), caret x (-1: none), glyph xs in
        // drawing order, and how many glyphs come before the caret.
        int32_t selectionLeft;
        int32_t selectionRight;
        int32_t caretX;
        std::vector<int32_t> glyphXs;
        size_t glyphsBeforeCaret;
    };
    const Case cases[] = {
        { "forward selection", "abcd", 1, 1, 3, 0, 14, 34, 34, { 4, 14, 24, 34 }, 3 },
        { "backward selection", "abcd", 1, 3, 1, 0, 14, 34, 14, { 4, 14, 24, 34 }, 1 },
        { "not focused", "abcd", 0, 1, 3, 0, 0, 0, -1, { 4, 14, 24, 34 }, 4 },
        { "scrolled sideways", "abcdefgh", 1, 8, 8, 3, 0, 0, 54, { 4, 14, 24, 34, 44 }, 5 },
        { "caret kept inside the box", "abcdef", 1, 6, 6, 0, 0, 0, 59, { 4, 14, 24, 34, 44, 54 }, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInputComponent input(nullptr, 0);
        PrepareInput(input, c.text);
        input.focused = c.focused;
        input.anchor = c.anchor;
        input.caret = c.caret;
        input.firstVisible = c.firstVisible;
        input.Draw(Pass(), 2, 4, 0.0f);
        const std::vector<Quad> quads = Quads();
        ASSERT_FALSE(quads.empty());
        size_t next = 1;
        if (c.selectionRight > c.selectionLeft) {
            ASSERT_GT(quads.size(), next);
            const Quad& fill = quads[next++];
            EXPECT_EQ(fill.left, c.selectionLeft);
            EXPECT_EQ(fill.right, c.selectionRight);
            EXPECT_EQ(fill.top, 6);
            EXPECT_EQ(fill.Height(), 16);
            EXPECT_EQ(fill.rgba, 0x3050A0FFu);
        }
        std::vector<int32_t> drawnXs;
        int32_t caretAt = -1;
        size_t glyphsBeforeCaret = 0;
        for (; next < quads.size(); ++next) {
            const Quad& q = quads[next];
            if (q.Width() == 1) {
                caretAt = q.left;
                glyphsBeforeCaret = drawnXs.size();
                EXPECT_EQ(q.top, 6);
                EXPECT_EQ(q.Height(), 14);
                continue;
            }
            // A glyph past the box's right edge is cut there.
            EXPECT_EQ(q.Width(), q.right == 60 ? std::min(8, 60 - q.left) : 8);
            // Line top 6, less the extents' difference, plus the glyph's offset.
            EXPECT_EQ(q.top, 14);
            EXPECT_EQ(q.rgba, 0xF0D000FFu);
            drawnXs.push_back(q.left);
        }
        EXPECT_EQ(drawnXs, c.glyphXs);
        EXPECT_EQ(caretAt, c.caretX);
        if (c.caretX != -1) {
            EXPECT_EQ(glyphsBeforeCaret, c.glyphsBeforeCaret);
        }
        canvas->EndFrame();
    }
}

TEST_F(FocusComponentDrawTest, MultiLineSelectionAndCaretFollowTheLines)
{
    UseSolidSprites();
    TextInputComponent input(nullptr, 0);
    PrepareInput(input, "");
    input.computedHeight = 64;
    input.text.maximumLines = 4;
    TypeLines(input, "ab\ncd");
    input.focused = 1;
    // "b", the line break and "c": the first line is filled to the box's right edge.
    input.anchor = 1;
    input.caret = 4;
    input.Draw(Pass(), 2, 4, 0.0f);
    std::vector<Quad> quads = Quads();
    ASSERT_GE(quads.size(), 3u);
    EXPECT_EQ(quads[1].left, 14);
    EXPECT_EQ(quads[1].right, 60);
    EXPECT_EQ(quads[1].top, 6);
    EXPECT_EQ(quads[2].left, 4);
    EXPECT_EQ(quads[2].right, 14);
    EXPECT_EQ(quads[2].top, 22);
    EXPECT_EQ(quads[2].Height(), 16);
    canvas->EndFrame();

    // Right after the line break the caret stands at the start of the second line.
    input.anchor = 3;
    input.caret = 3;
    input.Draw(Pass(), 2, 4, 0.0f);
    quads = Quads();
    const auto caret = std::find_if(quads.begin(), quads.end(), [](const Quad& q) { return q.Width() == 1; });
    ASSERT_NE(caret, quads.end());
    EXPECT_EQ(caret->left, 4);
    EXPECT_EQ(caret->top, 22);
    canvas->EndFrame();
}

TEST_F(FocusComponentDrawTest, PasswordSelectionUsesTheStarAdvance)
{
    UseSolidSprites();
    TextInputComponent input(nullptr, 0);
    PrepareInput(input, "");
    input.Configure(2, 0, 0);
    input.buffer.SetMaskMode(2);
    input.SetText(String("abc"));
    input.focused = 1;
    input.anchor = 0;
    input.caret = 2;
    input.Draw(Pass(), 2, 4, 0.0f);
    const std::vector<Quad> quads = Quads();
    ASSERT_GE(quads.size(), 2u);
    EXPECT_EQ(quads[1].left, 4);
    EXPECT_EQ(quads[1].right, 18);
    std::vector<int32_t> xs;
    for (const Quad& q : Glyphs(quads))
        xs.push_back(q.left);
    EXPECT_EQ(xs, (std::vector<int32_t> { 4, 11, 18 }));
    canvas->EndFrame();
}

TEST_F(FocusComponentDrawTest, TheScrollbarAppearsOnceTheTextOutgrowsTheBox)
{
    UseSolidSprites();
    for (const bool grown : { false, true }) {
        SCOPED_TRACE(grown);
        TextInputComponent input(nullptr, 0);
        PrepareInput(input, "");
        input.text.maximumLines = 10;
        input.scrollbar.flags = Scrollbar::kFlagShown | Scrollbar::kFlagHiddenWhileFits;
        input.scrollbar.thickness = 8;
        input.scrollbar.track.spriteId = kBody;
        input.scrollbar.thumb.spriteId = kBackground;
        TypeLines(input, grown ? "a\nb\nc" : "a");
        input.Draw(Pass(), 2, 4, 0.0f);
        size_t barQuads = 0;
        for (const Quad& q : Quads())
            if (q.left == 4 + 56 - 8 && q.Width() == 8)
                ++barQuads;
        // The track and the thumb; no arrows without an arrow length.
        EXPECT_EQ(barQuads, grown ? 2u : 0u);
        canvas->EndFrame();
    }
}

TEST_F(FocusComponentDrawTest, ListRowsSkipHiddenItemsAndStopAtTheRowAreaBottom)
{
    UseSolidSprites();
    ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
    auto& list = static_cast<ListComponent&>(*owner);
    PrepareList(list);
    // Room for three whole rows and part of a fourth; the fifth item lies below it.
    list.computedHeight = 40;
    ASSERT_TRUE(list.AddItem(String("kl"), 5));
    list.Draw(Pass(), 2, 2, 1.0f);
    const std::vector<Quad> quads = Quads();
    ASSERT_FALSE(quads.empty());
    EXPECT_EQ(quads[0].Height(), 40);
    std::vector<std::pair<int32_t, uint32_t>> fills;
    for (const Quad& q : quads)
        if (q.Width() == 60 && q.Height() == 12)
            fills.emplace_back(q.top, q.rgba);
    const std::vector<std::pair<int32_t, uint32_t>> expectedFills = {
        { 2, 0x406040FFu }, { 14, 0x804020FFu }, { 26, 0x202020FFu } };
    EXPECT_EQ(fills, expectedFills);
    std::vector<std::pair<int32_t, uint32_t>> texts;
    for (const Quad& q : quads)
        if (q.left == 5 && q.Width() == 8)
            texts.emplace_back(q.top, q.rgba);
    // "ij" starts its row at 38, inside the 40-pixel body (its glyph cut at 42); "kl" would start
    // at 50.
    const std::vector<std::pair<int32_t, uint32_t>> expectedTexts = {
        { 3, 0xFFEE88FFu }, { 15, 0x00FFFFFFu }, { 27, 0x808080FFu }, { 39, 0xFFFFFFFFu } };
    EXPECT_EQ(texts, expectedTexts);
    canvas->EndFrame();
}

TEST_F(FocusComponentDrawTest, AScrolledListShiftsItsRowsAndMakesRoomForTheBar)
{
    UseSolidSprites();
    ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
    auto& list = static_cast<ListComponent&>(*owner);
    PrepareList(list);
    list.computedHeight = 30;
    list.scrollbar.flags = Scrollbar::kFlagShown | Scrollbar::kFlagHiddenWhileFits;
    list.scrollbar.thickness = 10;
    list.scrollbar.track.spriteId = kBackground;
    list.scrollbar.thumb.spriteId = kBackground;
    list.hoveredRow = ListComponent::kNoRow;
    ASSERT_EQ(list.ScrollBy(17), 17);
    ASSERT_EQ(list.firstVisible, 1);
    list.Draw(Pass(), 2, 2, 1.0f);
    const std::vector<Quad> quads = Quads();
    std::vector<std::pair<int32_t, int32_t>> fills;
    for (const Quad& q : quads)
        if (q.Height() == 12 && q.left == 2)
            fills.emplace_back(q.top, q.Width());
    // Item 1 ("cd", no fill) starts 5 pixels above the box (17 mod 12); the disabled item 2 has
    // the next row, narrower by the bar.
    const std::vector<std::pair<int32_t, int32_t>> expected = { { 2 - 5 + 12, 50 } };
    EXPECT_EQ(fills, expected);
    size_t barQuads = 0;
    for (const Quad& q : quads)
        if (q.left == 2 + 60 - 10 && q.Width() == 10)
            ++barQuads;
    EXPECT_EQ(barQuads, 2u);
    canvas->EndFrame();
}

TEST_F(FocusComponentDrawTest, TheClosedDropDownShowsItsStateRowButtonAndSelection)
{
    UseSolidSprites();
    struct Case {
        const char* name;
        bool enabled;
        bool open;
        bool hovered;
        int32_t row;
    };
    const Case cases[] = {
        { "normal", true, false, false, 0 },
        { "hovered", true, false, true, 1 },
        { "open", true, true, true, 2 },
        { "disabled", false, true, true, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
        auto& list = static_cast<ListComponent&>(*owner);
        PrepareDropDown(list);
        list.interactive = c.enabled ? 1 : 0;
        list.open = c.open ? 1 : 0;
        list.hovered = c.hovered ? 1 : 0;
        list.Draw(Pass(), 4, 4, 1.0f);
        const std::vector<Quad> quads = Quads();
        ASSERT_GE(quads.size(), 4u);
        const SpriteAtlasSlot& header = list.headerGraphic.DrawnSprite()->page->slots[size_t(list.headerGraphic.DrawnSprite()->slot)];
        const float quarter = header.uvHeight / 4.0f;
        EXPECT_EQ(quads[0].left, 4);
        EXPECT_EQ(quads[0].Width(), 56);
        EXPECT_NEAR(quads[0].vLow, header.uvTop + quarter * float(c.row), 1e-5f);
        EXPECT_NEAR(quads[0].vHigh, header.uvTop + quarter * float(c.row + 1), 1e-5f);
        const SpriteAtlasSlot& button = list.buttonGraphic.DrawnSprite()->page->slots[size_t(list.buttonGraphic.DrawnSprite()->slot)];
        EXPECT_EQ(quads[1].left, 4 + 56 - 16);
        EXPECT_EQ(quads[1].Width(), 16);
        EXPECT_NEAR(quads[1].vLow, button.uvTop + button.uvHeight / 4.0f * float(c.row), 1e-5f);
        const std::vector<Quad> glyphs = Glyphs(quads);
        ASSERT_EQ(glyphs.size(), 2u);
        EXPECT_EQ(glyphs[0].left, 7);
        EXPECT_EQ(glyphs[1].left, 17);
        EXPECT_EQ(glyphs[0].rgba, 0x10E010FFu);
        canvas->EndFrame();
    }
}

// The icon is a square of the row height; the row text gives it room by the alignment: pushed
// right past it, or with the icon left of centred text, or at its fixed place for right-aligned
// text. Rows without an icon keep their text where it was.
TEST_F(FocusComponentDrawTest, AnIconRowPlacesItsSquareByTheAlignment)
{
    UseSolidSprites();
    struct Case {
        const char* name;
        uint8_t alignment;
        int32_t iconX;
        int32_t textX;
        int32_t plainTextX;
    };
    // Text box 5..59 (54 wide), narrowed to 39 by an icon; "ab" measures 20.
    const Case cases[] = {
        { "left", 0, 5, 5 + 12 + 3, 5 },
        { "centred", 1, 5 + (39 - 20) / 2 - 12, 5 + (39 - 20) / 2, 5 + (54 - 20) / 2 },
        { "right", 2, 5 + 60 - 2 * 12 - 12, 5 + 39 - 20, 5 + 54 - 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
        auto& list = static_cast<ListComponent&>(*owner);
        PrepareList(list);
        list.textProperties.horizontalAlignment = c.alignment;
        // "ab" (value 0, row at 2) gets the icon; "cd" (row at 14) stays plain.
        ASSERT_TRUE(list.SetItemIcon(0, kIcon));
        list.Draw(Pass(), 2, 2, 1.0f);
        const std::vector<Quad> quads = Quads();
        const std::vector<Quad> icons = Squares(quads, 12);
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].left, c.iconX);
        EXPECT_EQ(icons[0].top, 2);
        EXPECT_EQ(icons[0].rgba, 0xFFFFFFFFu);
        std::vector<int32_t> firstGlyphs;
        for (const Quad& q : Glyphs(quads))
            if (q.top == 3 || q.top == 15)
                firstGlyphs.push_back(q.left);
        ASSERT_EQ(firstGlyphs.size(), 4u);
        EXPECT_EQ(firstGlyphs[0], c.textX);
        EXPECT_EQ(firstGlyphs[1], c.textX + 10);
        EXPECT_EQ(firstGlyphs[2], c.plainTextX);
        canvas->EndFrame();
    }
}

// The selected item's icon in the closed box is as high as the text box (10 pixels: the 16-pixel
// header less 3 on each side) and sits beside the text: before left-aligned and centred text,
// after right-aligned text.
TEST_F(FocusComponentDrawTest, TheClosedBoxShowsTheSelectedItemsIcon)
{
    UseSolidSprites();
    struct Case {
        const char* name;
        uint8_t alignment;
        int32_t iconX;
        int32_t textX;
    };
    // Text box 7..41 (34 wide); the icon takes 10 of it and "ab" measures 20.
    const Case cases[] = {
        { "left", 0, 7, 17 },
        { "centred", 1, 17 + (24 - 20) / 2 - 10, 17 + (24 - 20) / 2 },
        { "right", 2, 31, 31 - 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
        auto& list = static_cast<ListComponent&>(*owner);
        PrepareDropDown(list);
        list.textProperties.horizontalAlignment = c.alignment;
        // Only the selected item's icon shows in the box.
        ASSERT_TRUE(list.SetItemIcon(0, kIcon));
        ASSERT_TRUE(list.SetItemIcon(1, kHeader));
        list.Draw(Pass(), 4, 4, 1.0f);
        const std::vector<Quad> quads = Quads();
        const std::vector<Quad> icons = Squares(quads, 10);
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].left, c.iconX);
        EXPECT_EQ(icons[0].top, 7);
        const std::vector<Quad> glyphs = Glyphs(quads);
        ASSERT_EQ(glyphs.size(), 2u);
        EXPECT_EQ(glyphs[0].left, c.textX);
        EXPECT_EQ(glyphs[1].left, c.textX + 10);
        canvas->EndFrame();
    }
}

// Icons are looked up in the atlas once per sprite id, under their own key: a pending image
// draws no icon and moves no text, and a changed id drops the old entry.
TEST_F(FocusComponentDrawTest, IconEntriesFollowTheirSpriteIds)
{
    UseSolidSprites();
    groups.Add(kIcon, kiln_test::SolidSprite(4, 4, { 200, 40, 160 }), 1);
    ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
    auto& list = static_cast<ListComponent&>(*owner);
    PrepareList(list);
    ASSERT_TRUE(list.SetItemIcon(4, kIcon));
    ASSERT_EQ(list.icons.Size(), list.items.Size());

    list.Draw(Pass(), 2, 2, 1.0f);
    ASSERT_TRUE(list.icons[4].atlasEntry);
    EXPECT_EQ(list.icons[4].cachedAtlasKey, kIconKey);
    EXPECT_EQ(list.icons[4].atlasEntry->key, kIconKey);
    EXPECT_FALSE(list.icons[0].atlasEntry) << "an item without an icon asks for nothing";
    EXPECT_TRUE(Squares(Quads(), 12).empty());
    for (const Quad& q : Glyphs(Quads()))
        EXPECT_EQ(q.left % 10, 5) << "no room is made for an icon still loading";
    canvas->EndFrame();

    const SpriteRef* pending = list.icons[4].atlasEntry.Get();
    atlas.StepPending();
    const int32_t fetches = groups.Fetches();
    list.Draw(Pass(), 2, 2, 1.0f);
    list.Draw(Pass(), 2, 2, 1.0f);
    EXPECT_EQ(groups.Fetches(), fetches);
    EXPECT_EQ(list.icons[4].atlasEntry.Get(), pending);
    const std::vector<Quad> drawn = Squares(Quads(), 12);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].top, 38);
    canvas->EndFrame();

    // Each change gives the list's count of the old entry back.
    SpriteRefPtr first = list.icons[4].atlasEntry;
    const int32_t firstCount = first.UseCount();
    ASSERT_TRUE(list.SetItemIcon(4, kBody));
    EXPECT_EQ(list.icons[4].cachedAtlasKey, -1);
    list.Draw(Pass(), 2, 2, 1.0f);
    ASSERT_TRUE(list.icons[4].atlasEntry);
    EXPECT_EQ(list.icons[4].atlasEntry->key, kBody | (int64_t(1) << 18));
    EXPECT_EQ(first.UseCount(), firstCount - 1);
    canvas->EndFrame();
}

// Taking an icon away resets its key along with its sprite id; the entry it held must still be
// given back and the row drawn without it, its text back at the row's start.
TEST_F(FocusComponentDrawTest, ARemovedIconIsNoLongerDrawn)
{
    UseSolidSprites();
    ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
    auto& list = static_cast<ListComponent&>(*owner);
    PrepareList(list);
    ASSERT_TRUE(list.SetItemIcon(4, kIcon));
    list.Draw(Pass(), 2, 2, 1.0f);
    ASSERT_EQ(Squares(Quads(), 12).size(), 1u);
    canvas->EndFrame();

    SpriteRefPtr held = list.icons[4].atlasEntry;
    const int32_t heldCount = held.UseCount();
    ASSERT_TRUE(list.SetItemIcon(4, -1));
    list.Draw(Pass(), 2, 2, 1.0f);
    EXPECT_FALSE(list.icons[4].atlasEntry);
    EXPECT_EQ(list.icons[4].cachedAtlasKey, -1);
    EXPECT_EQ(held.UseCount(), heldCount - 1);
    const std::vector<Quad> quads = Quads();
    EXPECT_TRUE(Squares(quads, 12).empty());
    std::vector<int32_t> lastRow;
    for (const Quad& q : Glyphs(quads))
        if (q.top == 39)
            lastRow.push_back(q.left);
    EXPECT_EQ(lastRow, (std::vector<int32_t> { 5, 15 }));
    canvas->EndFrame();
}

TEST_F(FocusComponentDrawTest, TheOpenListGrowsWithItsProgressAndIsDrawnAsTheOverlay)
{
    UseSolidSprites();
    ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
    auto& list = static_cast<ListComponent&>(*owner);
    PrepareDropDown(list);
    list.bodyGraphic.edgeTop = 1;
    list.bodyGraphic.edgeBottom = 1;
    list.dropDownX = 4;
    list.dropDownY = 22;
    FocusTarget& target = list;
    target.DrawOverlay(Pass());
    EXPECT_EQ(canvas->PendingCount(), 0u) << "a closed list draws no rows";

    list.open = 1;
    list.openProgress = 0.5f;
    target.DrawOverlay(Pass());
    const std::vector<Quad> quads = Quads();
    ASSERT_FALSE(quads.empty());
    // Half of three 20-pixel rows, plus the body's insets: the nine-slice body's pieces span it.
    int32_t bodyTop = 1 << 20;
    int32_t bodyBottom = -(1 << 20);
    size_t rowGlyphs = 0;
    for (const Quad& q : quads) {
        if (q.left == 4 && q.Width() == 56) {
            bodyTop = std::min(bodyTop, q.top);
            bodyBottom = std::max(bodyBottom, q.bottom);
        }
        if (q.left == 7)
            ++rowGlyphs;
    }
    EXPECT_EQ(bodyTop, 22);
    EXPECT_EQ(bodyBottom, 22 + 30 + 2);
    // Two rows begin within the 30 pixels open so far; the third is not drawn.
    EXPECT_EQ(rowGlyphs, 2u);
    canvas->EndFrame();
}

// The three scenes on llvmpipe against the image builder's pictures.
TEST_F(FocusComponentDrawTest, ScenesMatchTheBuildersPictures)
{
    UseBuilderSprites();
    canvas->PopState();
    auto render = [&](const char* name, auto draw) {
        SCOPED_TRACE(name);
        context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        draw();
        canvas->PopState();
        canvas->EndFrame();
        context->BindFrameBuffer(target.Get());
        const test::RgbaImage actual = test::ReadFramebufferImage(kTargetSize, kTargetSize);
        std::vector<test::ExpectedImage> expected = test::ReadExpected(std::string("focus_") + name + ".pam");
        ASSERT_EQ(expected.size(), 1u);
        const test::RgbaImage reference { expected[0].width, expected[0].height, expected[0].pixels };
        EXPECT_TRUE(test::ImagesMatch(reference, actual, 1));
    };
    render("input_selection", [&] {
        TextInputComponent input(nullptr, 0);
        PrepareInput(input, "abcd");
        input.focused = 1;
        input.anchor = 1;
        input.caret = 3;
        input.Draw(Pass(), 2, 4, 0.0f);
    });
    render("list_rows", [&] {
        ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
        auto& list = static_cast<ListComponent&>(*owner);
        PrepareList(list);
        ASSERT_TRUE(list.SetItemIcon(4, kIcon));
        list.Draw(Pass(), 2, 2, 1.0f);
    });
    render("dropdown_closed", [&] {
        ComponentPtr owner = ComponentFactory::Create(nullptr, 16, 0);
        auto& list = static_cast<ListComponent&>(*owner);
        PrepareDropDown(list);
        ASSERT_TRUE(list.SetItemIcon(0, kIcon));
        list.hovered = 1;
        list.Draw(Pass(), 4, 4, 1.0f);
    });
    canvas->PushState(targetState);
}

} // namespace
} // namespace hvn
