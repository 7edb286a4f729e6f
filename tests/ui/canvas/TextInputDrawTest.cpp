// Text inputs on the renderer's canvas: the background's state half, and an empty input's caret
// with its blink and error colour.

#include "renderer/canvas/CanvasFixture.h"

#include "renderer/canvas/CanvasVertex.h"
#include "text/Font.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/SpriteTestSupport.h"
#include "ui/TextInputComponent.h"
#include "ui/TextInputTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hvn {
namespace {

// Draws text inputs into the canvas and inspects the pending quads before a frame is ended, so
// positions, texture coordinates and colours are checked as numbers and no pixels are read back.
// The fixture joins a sprite atlas, a service object that hands out that atlas and one font, and a
// child drawer that does nothing. A test prepares an input, draws it through a pass built from
// these parts, then reads the vertices by index: the background quad comes first, a caret second.
// Ending the frame empties the pending list, which the looping tests need before their next draw.
class TextInputDrawNoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

constexpr int32_t kTextInputDrawFontId = 7;

class InputServices : public DrawServices {
public:
    // The font has an empty page pointer, which is enough here because the inputs hold no text and
    // so need no glyphs.
    explicit InputServices(SpriteAtlas& atlas) : m_atlas(atlas), m_font(MakeHeapShared<Font>(atlas, kiln_test::InputFace(), SharedPtr<SpriteAtlasPage>())) {}
    SpriteAtlas* Atlas() override { return &m_atlas; }
    Font* GetFont(int32_t fontId) override { return fontId == kTextInputDrawFontId ? m_font.Get() : nullptr; }

private:
    SpriteAtlas& m_atlas;
    SharedPtr<Font> m_font;
};

class TextInputDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so without this check
        // the lines below would go on to use a canvas that may not exist.
        if (HasFatalFailure())
            return;
        groups.Add(1, kiln_test::SolidSprite(4, 16, { 10, 20, 30 }));
        atlas.AttachSprites(groups);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(-1, -1, 0, 0);
    }
    void TearDown() override
    {
        // The atlas is emptied before the base class tears down the graphics context its pages
        // depend on.
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }
    DrawPass Pass() { return DrawPass { *canvas, children, &services }; }

    // A 100 x 30 one-line input at (4, 6) with the background sprite and the font.
    static void Prepare(TextInputComponent& input)
    {
        input.computedWidth = 100;
        input.computedHeight = 30;
        input.graphic.spriteId = 1;
        input.text.fontId = kTextInputDrawFontId;
        input.buffer.SetFace(kiln_test::InputFace());
    }

    // Order matters: the services keep a reference to the atlas and build their font on it, so
    // they are declared after it and destroyed before it.
    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 64 } };
    InputServices services { atlas };
    TextInputDrawNoChildren children;
};

TEST_F(TextInputDrawTest, TheBackgroundShowsTheHalfOfItsState)
{
    for (const bool enabled : { true, false }) {
        TextInputComponent input(nullptr, 0);
        Prepare(input);
        input.interactive = enabled ? 1 : 0;
        input.Draw(Pass(), 4, 6, 0.0f);
        // Guards the vertex reads below, which need a complete first quad.
        ASSERT_GE(canvas->PendingCount(), 1u) << enabled;
        const SpriteAtlasSlot& slot = input.graphic.DrawnSprite()->page->slots[size_t(input.graphic.DrawnSprite()->slot)];
        // The starting values lie outside the 0 to 1 texture range, so the first vertex replaces
        // both.
        float vLow = 2.0f;
        float vHigh = -1.0f;
        int32_t left = 1 << 20;
        int32_t right = -(1 << 20);
        for (uint32_t i = 0; i < 4; ++i) {
            const CanvasVertex& v = canvas->QuadVertices()[i];
            vLow = std::min(vLow, v.v);
            vHigh = std::max(vHigh, v.v);
            left = std::min<int32_t>(left, v.x);
            right = std::max<int32_t>(right, v.x);
        }
        // With uvTop 0.25 and uvHeight 0.5, an enabled input must span 0.25 to 0.5 and a disabled
        // one 0.5 to 0.75.
        const float half = slot.uvHeight / 2.0f;
        const float expectedTop = enabled ? slot.uvTop : slot.uvTop + half;
        EXPECT_NEAR(vLow, expectedTop, 1e-5f) << enabled;
        EXPECT_NEAR(vHigh, expectedTop + half, 1e-5f) << enabled;
        EXPECT_EQ(left, 4);
        EXPECT_EQ(right, 104);
        canvas->EndFrame();
    }
}

TEST_F(TextInputDrawTest, AFocusedEmptyInputBlinksItsCaret)
{
    struct Case {
        const char* name;
        float phase;
        float seconds;
        uint8_t eventState;
        bool caret;
        uint8_t red;
    };
    // The sum of phase and seconds decides: 0.1 shows the caret, 0.8 hides it, and 1.3 wraps round
    // into the visible half again.
    const Case cases[] = {
        { "first half", 0.0f, 0.1f, 0, true, 0xFF },
        { "second half", 0.5f, 0.3f, 0, false, 0 },
        { "wrapped past the period", 1.1f, 0.2f, 0, true, 0xFF },
        { "refused input", 0.0f, 0.0f, 1, true, 0xFF },
    };
    for (const Case& c : cases) {
        TextInputComponent input(nullptr, 0);
        Prepare(input);
        input.focused = 1;
        input.blinkPhase = c.phase;
        input.eventState = c.eventState;
        input.caretColour = 0xFFFFFFFF;
        // Both caret colours have full red, so only green can tell them apart in the check below.
        input.errorCaretColour = 0xFF0000FF;
        input.Draw(Pass(), 4, 6, c.seconds);
        EXPECT_NEAR(input.blinkPhase, std::fmod(c.phase + c.seconds, TextInputComponent::kBlinkPeriod), 1e-5f) << c.name;
        ASSERT_EQ(canvas->PendingCount(), c.caret ? 2u : 1u) << c.name;
        if (c.caret) {
            int32_t left = 1 << 20;
            int32_t right = -(1 << 20);
            int32_t top = 1 << 20;
            int32_t bottom = -(1 << 20);
            // Vertices 0 to 3 belong to the background, so the caret is the second quad.
            for (uint32_t i = 4; i < 8; ++i) {
                const CanvasVertex& v = canvas->QuadVertices()[i];
                left = std::min<int32_t>(left, v.x);
                right = std::max<int32_t>(right, v.x);
                top = std::min<int32_t>(top, v.y);
                bottom = std::max<int32_t>(bottom, v.y);
            }
            EXPECT_EQ(right - left, 1) << c.name;
            // 90 % of the 16-pixel line, within the 26-pixel box.
            EXPECT_EQ(bottom - top, 14) << c.name;
            // Left alignment: the caret sits at the box's left edge (2 pixels in).
            EXPECT_EQ(left, 6) << c.name;
            const CanvasVertex& corner = canvas->QuadVertices()[4];
            EXPECT_EQ(corner.colour[0], 0xFF) << c.name;
            EXPECT_EQ(corner.colour[1], c.eventState != 0 ? 0x00 : 0xFF) << c.name;
        }
        canvas->EndFrame();
    }
}

// Each input lacks just one of the two resources, and either gap must suppress the whole drawing,
// background included. Both draws add to the same pending list, so the single count at the end
// covers both.
TEST_F(TextInputDrawTest, NothingIsDrawnWithoutTheFontOrTheSprite)
{
    TextInputComponent noFont(nullptr, 0);
    Prepare(noFont);
    noFont.text.fontId = kTextInputDrawFontId + 1;
    noFont.Draw(Pass(), 0, 0, 0.0f);
    TextInputComponent noSprite(nullptr, 0);
    Prepare(noSprite);
    noSprite.graphic.spriteId = -1;
    // Focus is set so that a missing caret cannot be put down to an unfocused input.
    noSprite.focused = 1;
    noSprite.Draw(Pass(), 0, 0, 0.0f);
    EXPECT_EQ(canvas->PendingCount(), 0u);
}

} // namespace
} // namespace hvn
