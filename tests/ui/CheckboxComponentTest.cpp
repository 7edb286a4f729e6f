// The check box's clicks, placement table and animation reset.

#include "ui/CheckboxComponent.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Checks how a check box reacts to clicks, to being disabled and to being set from code, and where
// it puts its box and label. A click goes in through Update, which changes ticked and raises
// clickPending; OnClick then reads that flag to decide whether it still has to toggle. The fixed
// size of 100 by 20 is what the placement numbers are worked out from.
struct Box : CheckboxComponent {
    Box() : CheckboxComponent(nullptr, 0)
    {
        computedWidth = 100;
        computedHeight = 20;
    }
};

TEST(CheckboxComponentTest, ClickThroughUpdateThenOnClickTogglesOnce)
{
    Box b;
    b.Update(0, 0, true, true, true, 0);
    EXPECT_EQ(b.ticked, 1);
    EXPECT_EQ(b.clickPending, 1);
    EXPECT_TRUE(b.IsAnimating() == false) << "the timer is at 0 right after the click";
    EXPECT_TRUE(b.OnClick());
    EXPECT_EQ(b.ticked, 1) << "a pending click only answers true";
    // Clearing the flag by hand selects the other path of OnClick: the same call now flips ticked
    // from 1 to 0.
    b.clickPending = 0;
    EXPECT_TRUE(b.OnClick());
    EXPECT_EQ(b.ticked, 0) << "an operation's click toggles";
    b.fade.Advance(0.05f);
    EXPECT_TRUE(b.IsAnimating());
}

TEST(CheckboxComponentTest, DisabledIgnoresClicksAndShowsItsRealStateAtOnce)
{
    Box b;
    b.Update(0, 0, true, true, true, 0);
    b.fade.Advance(0.05f);
    // The shown tick lags behind ticked, which is already 1, while the animation runs. Disabling
    // has to close that gap.
    EXPECT_EQ(b.tickedShown, 0);
    b.SetEnabled(false);
    EXPECT_EQ(b.tickedShown, 1);
    EXPECT_EQ(b.clickPending, 0);
    EXPECT_FLOAT_EQ(b.fade.pressTimer, PressFade::kIdle);
    b.Update(0, 0, true, true, true, 0);
    EXPECT_EQ(b.ticked, 1);
    EXPECT_FALSE(b.OnClick());
}

TEST(CheckboxComponentTest, AlignmentPlacesBoxAndLabel)
{
    struct Case {
        int32_t alignment;
        uint8_t boxSize;
        int32_t boxX;
        int32_t boxY;
        int32_t size;
        int32_t labelX;
        int32_t labelWidth;
        uint8_t labelAlignment;
    };
    // A box size of 0 takes the full height of 20. On the right the box starts at 10 + 100 - 20 =
    // 90; on the left the label starts at 10 + 20 + 5 = 35. The label width is 100 - 20 - 5 = 75.
    // A size of 10 is centred vertically: 5 + (20 - 10) / 2 = 10. An unlisted alignment such as 7
    // acts like 0.
    const Case cases[] = {
        // alignment boxSize boxX boxY size labelX width align
        { -1,       0,      10,  5,   20,  35,    75,   0 },
        { 0,        0,      90,  5,   20,  10,    75,   0 },
        { 1,        0,      90,  5,   20,  10,    75,   2 },
        { 2,        0,      10,  5,   20,  35,    75,   2 },
        { 7,        0,      90,  5,   20,  10,    75,   0 },
        { 1,        10,     100, 10,  10,  10,    85,   2 },
    };
    for (const Case& c : cases) {
        Box b;
        b.alignment = c.alignment;
        b.boxSize = c.boxSize;
        const CheckboxComponent::Placement p = b.Place(10, 5);
        EXPECT_EQ(p.boxX, c.boxX) << c.alignment;
        EXPECT_EQ(p.boxY, c.boxY) << c.alignment;
        EXPECT_EQ(p.boxSize, c.size) << c.alignment;
        EXPECT_EQ(p.labelX, c.labelX) << c.alignment;
        EXPECT_EQ(p.labelWidth, c.labelWidth) << c.alignment;
        EXPECT_EQ(p.labelAlignment, c.labelAlignment) << c.alignment;
    }
}

TEST(CheckboxComponentTest, SetSelectedStoresWithoutAClick)
{
    Box b;
    b.SetSelected(true);
    EXPECT_EQ(b.ticked, 1);
    EXPECT_EQ(b.tickedShown, 1);
    EXPECT_EQ(b.clickPending, 0);
}

} // namespace
} // namespace hvn
