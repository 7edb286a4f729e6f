// The button's press and hover timeline, its clicks and its skin values, with scripted frame
// times.

#include "ui/ButtonComponent.h"

#include "core/HeapShared.h"
#include "ui/ComponentFactory.h"
#include "text/FontFace.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Drives buttons by hand through the press and hover animation and checks the state, the click
// result and the shown selection along the way. A test feeds pointer flags through Input or
// Update, moves time on with AdvanceTimers, and for a mode 2 click feeds input once more before it
// reads the outcome. The helper type passes a null store, so tests that need services or skins
// build an InterfaceStore and a plain ButtonComponent instead. The row weights, the skin lookup
// and the sprite row rectangle are checked apart from the timeline.
struct Button : ButtonComponent {
    Button(int32_t m, bool t) : ButtonComponent(nullptr, 0)
    {
        mode = m;
        toggles = t;
    }
};

TEST(ButtonComponentTest, ModeOneToggleFlipsAtOnceAndStillAnimates)
{
    Button b(1, true);
    b.Input(true, true, true);
    EXPECT_EQ(b.state, ButtonComponent::kClicked);
    EXPECT_EQ(b.typeFlag, 1);
    EXPECT_TRUE(b.OnClick());
    int32_t first = 0;
    int32_t second = 0;
    b.DeliveryValues(first, second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // The press still plays for 0.2 s: mid-way it is not idle, after it it is.
    b.AdvanceTimers(0.05f);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, 0.05f);
    // This step runs from 0.05 to 0.15 and crosses the peak at 0.1 without stopping, although the
    // last input had the button down. A held mode 2 press would stop there.
    b.AdvanceTimers(0.1f);
    EXPECT_NEAR(b.fade.pressTimer, 0.15f, 1e-6f);
    // 0.15 + 0.1 overshoots the 0.2 s length, so the timer must come to rest exactly on kIdle and
    // not on 0.25.
    b.AdvanceTimers(0.1f);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kIdle);
}

TEST(ButtonComponentTest, ModeTwoReleasedOffTheButtonCancelsItsClick)
{
    Button b(2, true);
    b.Input(true, true, true);
    EXPECT_EQ(b.state, ButtonComponent::kPressed);
    // In mode 2 selectedShown runs ahead of typeFlag: it turns to 1 with the press, while typeFlag
    // waits for the click to complete. A cancel therefore has to put selectedShown back, which the
    // end of this test checks.
    EXPECT_EQ(b.selectedShown, 1);
    EXPECT_FALSE(b.OnClick()) << "an operation waits while the press animates";
    b.AdvanceTimers(0.15f);
    // This input ends the hold with the pointer off the button. The next 0.15 s carries the timer
    // from the peak at 0.1 past 0.2, and the input after that finds the press over.
    b.Input(false, false, false);
    b.AdvanceTimers(0.15f);
    b.Input(false, false, false);
    EXPECT_EQ(b.state, ButtonComponent::kIdle);
    EXPECT_EQ(b.typeFlag, 0) << "the selected state is unchanged";
    EXPECT_EQ(b.selectedShown, 0);
    EXPECT_EQ(b.clickCancelled, 1);
}

// Only the primary button's state matters to the button.
class PrimaryButton : public ComponentServices {
public:
    void SetKeyboardFocus(FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    SharedPtr<FontFace> FaceOfFont(int32_t) override { return {}; }
    Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override { x = y = 0; }
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return 0; }
    int32_t CanvasHeight() const override { return 0; }
    bool PrimaryButtonDown() const override { return down; }
    bool down = false;
};

TEST(ButtonComponentTest, ModeTwoStaysHeldOffTheButtonWhileThePrimaryButtonIsDown)
{
    InterfaceRecordTable records;
    InterfaceStore store(&records, MakeRecordComponent);
    PrimaryButton mouse;
    store.SetServices(&mouse);
    // Built directly and not through the helper, because the button asks PrimaryButtonDown through
    // its store's services.
    ButtonComponent b(&store, 0);
    b.mode = 2;
    mouse.down = true;
    b.Update(0, 0, true, true, true, 0);
    ASSERT_EQ(b.state, ButtonComponent::kPressed);
    // Dragged off the button with the mouse button still down: held at the peak, not cancelled.
    for (int i = 0; i < 3; ++i) {
        // Three steps add up to 0.45 s, more than twice the length of a press, so a press that was
        // not held would have ended inside this loop.
        b.AdvanceTimers(0.15f);
        b.Update(0, 0, false, false, false, 0);
    }
    EXPECT_EQ(b.fade.heldNow, 1);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kPeak);
    EXPECT_EQ(b.state, ButtonComponent::kPressed);
    EXPECT_EQ(b.clickCancelled, 0);
    // Back on the button and released there: the click completes.
    b.Update(0, 0, false, true, true, 0);
    // The services are polled during Update, so down must change before the call that reports the
    // release.
    mouse.down = false;
    b.Update(0, 0, false, false, true, 0);
    b.AdvanceTimers(0.15f);
    b.Update(0, 0, false, false, true, 0);
    EXPECT_EQ(b.state, ButtonComponent::kClicked);

    // Released while off the button: the press ends and the click is cancelled.
    ButtonComponent c(&store, 0);
    // A fresh button on the same store, so nothing carries over from the completed click. The
    // difference from the first half is that down turns false while the pointer is still away.
    c.mode = 2;
    mouse.down = true;
    c.Update(0, 0, true, true, true, 0);
    c.AdvanceTimers(0.15f);
    c.Update(0, 0, false, false, false, 0);
    mouse.down = false;
    c.Update(0, 0, false, false, false, 0);
    c.AdvanceTimers(0.15f);
    c.Update(0, 0, false, false, false, 0);
    EXPECT_EQ(c.state, ButtonComponent::kIdle);
    EXPECT_EQ(c.clickCancelled, 1);
}

TEST(ButtonComponentTest, ModeTwoReleasedOnTheButtonCompletesTheClick)
{
    Button b(2, false);
    b.Input(true, true, true);
    // 0.3 s is longer than a whole press, but the held button waits at the peak, so the second
    // half still has to play after the release below.
    b.AdvanceTimers(0.3f);
    b.Input(false, false, true);
    b.AdvanceTimers(0.3f);
    b.Input(false, false, true);
    EXPECT_EQ(b.state, ButtonComponent::kClicked);
    int32_t first = 0;
    int32_t second = 0;
    b.DeliveryValues(first, second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(ButtonComponentTest, LongFirstFrameShowsThePeakOnceThenIdles)
{
    Button b(1, false);
    b.Input(true, false, false);
    // One frame of 0.5 s could skip the press entirely. Stopping at the peak first gives the
    // pressed picture one frame even when frames are slow.
    b.AdvanceTimers(0.5f);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kPeak);
    b.AdvanceTimers(0.5f);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kIdle);
}

TEST(ButtonComponentTest, HeldPressStaysAtThePeak)
{
    Button b(2, false);
    b.Input(true, true, true);
    // Five steps of 0.05 s make 0.25 s, past the 0.2 s end, so reading kPeak afterwards shows that
    // the hold stopped the timer.
    for (int i = 0; i < 5; ++i)
        b.AdvanceTimers(0.05f);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kPeak);
}

TEST(ButtonComponentTest, HoverFadesInAndOutInATenthOfASecond)
{
    Button b(1, false);
    b.Input(false, false, true);
    b.AdvanceTimers(0.05f);
    EXPECT_NEAR(b.fade.hoverAmount, 0.5f, 1e-6f);
    b.AdvanceTimers(0.05f);
    EXPECT_FLOAT_EQ(b.fade.hoverAmount, 1.0f);
    b.AdvanceTimers(0.05f);
    EXPECT_FLOAT_EQ(b.fade.hoverAmount, 1.0f) << "clamped";
    b.Input(false, false, false);
    // Twice the fade time, so this also checks that the amount stops at 0 and does not go
    // negative.
    b.AdvanceTimers(0.2f);
    EXPECT_FLOAT_EQ(b.fade.hoverAmount, 0.0f);
}

TEST(ButtonComponentTest, RowWeightsFollowThePressAndHover)
{
    struct Case {
        const char* name;
        float pressTimer;
        float hover;
        float press;
        float hoverWeight;
        float normal;
        bool backdrop;
    };
    // The press weight is 1 at 0.1 and falls linearly to 0 at 0.0 and 0.2; hover and normal share
    // what is left. For a timer of 0.05 with full hover, press is 0.5, hover is 1.0 * (1 - 0.5) =
    // 0.5 and normal is 0. The weights add up to 1 in each row. The press start has the same
    // weights as the idle row but does want a backdrop.
    const Case cases[] = {
        { "idle, no hover", 0.2f, 0.0f, 0.0f, 0.0f, 1.0f, false },
        { "idle, full hover", 0.2f, 1.0f, 0.0f, 1.0f, 0.0f, false },
        { "idle, half hover", 0.2f, 0.5f, 0.0f, 0.5f, 0.5f, true },
        { "press peak", 0.1f, 0.0f, 1.0f, 0.0f, 0.0f, false },
        { "press start", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, true },
        { "press quarter, hovered", 0.05f, 1.0f, 0.5f, 0.5f, 0.0f, true },
    };
    for (const Case& c : cases) {
        PressFade fade;
        fade.pressTimer = c.pressTimer;
        fade.hoverAmount = c.hover;
        const PressFade::Weights w = fade.RowWeights(255);
        EXPECT_NEAR(w.press, c.press, 1e-5f) << c.name;
        EXPECT_NEAR(w.hover, c.hoverWeight, 1e-5f) << c.name;
        EXPECT_NEAR(w.normal, c.normal, 1e-5f) << c.name;
        EXPECT_EQ(w.backdrop, c.backdrop) << c.name;
        EXPECT_FALSE(fade.RowWeights(200).backdrop) << c.name << ": no backdrop unless opaque";
    }
}

TEST(ButtonComponentTest, DisablingAndSelectingResetTheAnimation)
{
    Button b(2, true);
    b.Input(true, true, true);
    // Disabled in mid-press, when selectedShown is already 1 and typeFlag still 0; both must agree
    // again afterwards.
    b.SetEnabled(false);
    EXPECT_EQ(b.state, ButtonComponent::kIdle);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kIdle);
    EXPECT_EQ(b.selectedShown, b.typeFlag);
    EXPECT_FALSE(b.OnClick()) << "a disabled idle button refuses a click";

    Button s(1, true);
    // Selecting from code sets the flag and both shown copies in one call, with no press to wait
    // for.
    s.SetSelected(true);
    EXPECT_EQ(s.typeFlag, 1);
    EXPECT_EQ(s.selectedShown, 1);
    EXPECT_EQ(s.selectedShownLate, 1);
}

TEST(ButtonComponentTest, SkinValuesAndAlignmentOnlyCentreOnOne)
{
    // Skin entries are keyed by the hash of their index, not by the index itself.
    auto entry = [](int32_t index, int32_t value) { return Skin::Entry { uint32_t(SkinKey::Hash(index)), value }; };
    SkinRegistry skins;
    skins.Add(MakeHeapShared<Skin>(5, -1, std::vector<Skin::Entry> { entry(0, 0x102030), entry(1, 0x80), entry(2, 44),
                                                                 entry(5, 1), entry(6, 2), entry(7, 1),
                                                                 entry(8, 3), entry(11, 4), entry(12, 900) }));
    skins.Link();
    InterfaceRecordTable records;
    InterfaceStore store(&records, MakeRecordComponent);
    store.SetSkins(&skins);
    ButtonComponent b(&store, 0);
    b.skinId = 5;
    b.ApplySkin();
    EXPECT_EQ(b.colour, 0x102030u);
    EXPECT_EQ(b.alpha, 0x80);
    EXPECT_EQ(b.text.fontId, 44);
    EXPECT_TRUE(b.text.shadow);
    EXPECT_EQ(b.text.horizontalAlignment, 0) << "a value of 2 does not centre";
    EXPECT_EQ(b.text.verticalAlignment, 1);
    EXPECT_EQ(b.textOffsets[0], 3);
    EXPECT_EQ(b.textOffsets[3], 4);
    EXPECT_EQ(b.skin.spriteId, 900);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// One row of the eight-row strip: the default row follows the enabled state, a selected button
// takes the second four rows, and a box without area draws nothing.
TEST(ButtonComponentTest, SpriteRowSourcePicksTheRowAndItsRectangle)
{
    const std::array<float, 4> frame = {10.0f, 20.0f, 30.0f, 64.0f};
    struct Case {
        int32_t row;
        bool enabled;
        bool selected;
        int32_t width;
        int32_t height;
        bool drawn;
        float top;
    };
    // A row outside the strip, such as 9, falls back to row 0 when enabled and 3 when disabled;
    // selection then adds 4. Each row is 64 / 8 = 8 high, so a disabled selected button starts at
    // 20 + 7 * 8 = 76. An explicit row ignores the enabled state, and row 5 is taken as it is when
    // not selected.
    const Case cases[] = {
        {9, true,  false, 40, 12, true,  20.0f},
        {9, false, false, 40, 12, true,  20.0f + 3 * 8.0f},
        {9, false, true,  40, 12, true,  20.0f + 7 * 8.0f},
        {9, true,  true,  40, 12, true,  20.0f + 4 * 8.0f},
        {1, true,  true,  40, 12, true,  20.0f + 5 * 8.0f},
        {1, false, false, 40, 12, true,  20.0f + 1 * 8.0f},
        {5, true,  false, 40, 12, true,  20.0f + 40.0f},
        {1, true,  false, 0,  12, false, 0.0f},
        {1, true,  false, 40, -1, false, 0.0f},
    };
    for (const Case& c : cases) {
        // Filled with -1 so that a refused call can be seen to leave the output alone.
        std::array<float, 4> out = {-1.0f, -1.0f, -1.0f, -1.0f};
        ASSERT_EQ(ButtonComponent::SpriteRowSource(frame, c.row, c.enabled, c.selected, c.width, c.height, out),
                  c.drawn)
            << c.row << ' ' << c.enabled << c.selected;
        if (!c.drawn) {
            EXPECT_EQ(out[0], -1.0f);
            continue;
        }
        EXPECT_EQ(out, (std::array<float, 4> {10.0f, c.top, 30.0f, 8.0f})) << c.row << ' ' << c.enabled << c.selected;
    }
}

} // namespace
} // namespace hvn
