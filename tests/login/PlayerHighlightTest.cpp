/*
 * These tests pin down how a player's highlight category is chosen and how pointer and menu events
 * move its fade. A fake context supplies the local player, the options and the style table, and
 * the tests change its fields between calls. Cycle numbers are plain arguments, so timing rules
 * are checked without a clock or a running scene. Results are read back through Category() and the
 * public fade fields.
 */
#include "login/PlayerHighlight.h"

#include "login/LocalPlayerInfo.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

class Context : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return hasInfo ? &info : nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return hasLocal ? &local : nullptr; }
    int32_t MarkedPlayerOption() const override { return marked; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return true; }
    int32_t SceneHighlightMode() const override { return 1; }

    LocalPlayerInfo info;
    bool hasInfo = true;
    // Built with 0, while the other players are built with 9. The fade test sets info.playerIndex
    // to 0, so this object counts as the local player there.
    PlayerHighlight local {0};
    bool hasLocal = true;
    int32_t marked = 5;
    HighlightStyleTable styles;
};

TEST(PlayerHighlightTest, CategoryByOptionModeGroupLevelAndWish)
{
    struct Case {
        int32_t optionMode;
        int32_t marked;
        int32_t localGroup, group;
        int32_t localLevel, level;
        bool wanted, alwaysFirst;
        int32_t category;
    };
    // Two groups of 0 do not count as a shared group: with mode 1 and equal levels the result is
    // 4, whereas group 3 on both sides gives 1. A marked value of -1 lets level 9 against 10 reach
    // category 2 without highlightWanted. Mode 0 gives 4 even when alwaysFirst is set.
    const Case cases[] = {
        {2, 5, 0, 0, 0, 0, false, false, 2},  {3, 5, 4, 4, 0, 0, false, false, 1},
        {1, 5, 0, 0, 10, 11, false, false, 2}, {1, 5, 0, 0, 10, 10, false, false, 4},
        {1, 5, 3, 3, 10, 10, false, false, 1}, {1, 5, 0, 0, 10, 9, true, false, 2},
        {1, -1, 0, 0, 10, 9, false, false, 2}, {1, -1, 0, 0, 10, 9, false, true, 1},
        {0, 5, 0, 0, 0, 0, false, true, 4},
    };
    for (const Case& c : cases) {
        Context context;
        context.info.optionMode = c.optionMode;
        context.marked = c.marked;
        context.local.groupValue = c.localGroup;
        context.local.levelValue = c.localLevel;
        // A new object for each case, because one that was already refreshed at cycle 1000 would
        // keep its category.
        PlayerHighlight other(9);
        other.groupValue = c.group;
        other.levelValue = c.level;
        other.highlightWanted = c.wanted;
        other.alwaysFirst = c.alwaysFirst;
        EXPECT_TRUE(other.RefreshHighlightCategory(1000, context));
        EXPECT_EQ(other.Category(), c.category) << c.optionMode << " " << c.level << " " << c.wanted;
    }
}

TEST(PlayerHighlightTest, RecomputedOncePer250CyclesAndNoneWithoutTheLocalPlayer)
{
    Context context;
    context.info.optionMode = 2;
    context.hasLocal = false;
    PlayerHighlight other(9);
    EXPECT_FALSE(other.RefreshHighlightCategory(1000, context));
    EXPECT_EQ(other.Category(), 8);
    context.hasLocal = true;
    // The failed attempt at 1000 still started the 250-cycle wait, so having a local player again
    // changes nothing until 1250.
    EXPECT_FALSE(other.RefreshHighlightCategory(1100, context)); // not yet refreshed
    EXPECT_TRUE(other.RefreshHighlightCategory(1250, context));
    EXPECT_EQ(other.Category(), 2);
    context.info.optionMode = 0;
    // True means that a category is available, not that it was recomputed: 1499 is 249 cycles
    // after 1250, so the old 2 stays despite the new mode.
    EXPECT_TRUE(other.RefreshHighlightCategory(1499, context));
    EXPECT_EQ(other.Category(), 2);
    EXPECT_TRUE(other.RefreshHighlightCategory(1500, context));
    EXPECT_EQ(other.Category(), 4);
}

TEST(PlayerHighlightTest, PointerKeepsTheFadeRisingOnlyInConsecutiveCycles)
{
    Context context;
    context.info.optionMode = 2;
    context.info.playerIndex = 0;
    // Mode 2 puts the other player in category 2, so this is the style that decides whether its
    // fade may be marked.
    context.styles.styles[2].mode = 1;
    PlayerHighlight other(9);
    other.OnMenuCandidate(10, context);
    EXPECT_EQ(other.fade.markTick, 10);
    // Cycle 12 is two after the mark at 10, so without the flag nothing moves; cycle 11 directly
    // follows it and does.
    other.OnPointerHighlight(12, false, -1.0f, context);
    EXPECT_EQ(other.fade.markTick, 10);
    other.OnPointerHighlight(11, false, 3.5f, context);
    EXPECT_EQ(other.fade.markTick, 11);
    EXPECT_FLOAT_EQ(other.fade.distance, 3.5f);
    // With the flag set, the gap from 11 to 40 does not matter. The negative distance is not
    // stored, so 3.5 remains.
    other.OnPointerHighlight(40, true, -2.0f, context);
    EXPECT_EQ(other.fade.markTick, 40);
    EXPECT_FLOAT_EQ(other.fade.distance, 3.5f);

    // The local player itself, or a category whose style draws nothing, is left alone.
    context.local.fade.markTick = 5;
    context.local.OnPointerHighlight(6, true, 1.0f, context);
    EXPECT_EQ(context.local.fade.markTick, 5);
    context.styles.styles[2].mode = 0;
    other.OnPointerHighlight(41, true, 1.0f, context);
    EXPECT_EQ(other.fade.markTick, 40);

    other.fade.intensity = 0.25f;
    // Opening the menu marks the fade although style 2 now has mode 0. The expected phase is the
    // intensity minus one: 0.25 - 1 = -0.75.
    other.OnMenuOpened(50, context);
    EXPECT_EQ(other.fade.markTick, 50);
    EXPECT_FLOAT_EQ(other.fade.phase, -0.75f);
}

} // namespace
} // namespace hvn
