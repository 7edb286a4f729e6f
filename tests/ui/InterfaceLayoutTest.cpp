// Layout: sizes and positions by mode, aspect sizes, resize hooks, container insets and the
// interface open in a container.

#include "ManagerTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::ScriptOf;

namespace {

TEST(InterfaceLayout, SizesAndPositionsByMode)
{
    struct Case {
        uint8_t widthMode, heightMode, xMode, yMode;
        int32_t width, height, x, y, aspectW, aspectH;
        int32_t parentW, parentH, oldW, oldH;
        int32_t cw, ch, cx, cy;
    } cases[] = {
        // wm hm xm ym   w     h    x    y  aw ah   pw   ph  oldw oldh   cw   ch   cx   cy
        { 2, 0, 0, 0, 8192,  10,   0,   0, 1, 1, 301, 100,  7,   7,   150,  10,   0,   0 },
        { 0, 0, 1, 0,   50,  10,   3,   0, 1, 1, 101, 100,  7,   7,    50,  10,  28,   0 },
        { 0, 0, 1, 0,   43,  10,   3,   0, 1, 1,  40, 100,  7,   7,    43,  10,   2,   0 },
        { 1, 1, 2, 2,   20,  30,   5,   6, 1, 1, 200, 100,  7,   7,   180,  70,  15,  24 },
        { 4, 0, 0, 0,    0,  30,   0,   0, 16, 9, 200, 100,  7,   7,    53,  30,   0,   0 },
        { 4, 4, 0, 0,    0,   0,   0,   0, 2, 1, 200, 100, 11,  20,    40,  20,   0,   0 },
        { 3, 0, 0, 0,   99,  10,   0,   0, 1, 1, 200, 100, 77,   7,    77,  10,   0,   0 },
        { 5, 3, 0, 0,   99,  99,   0,   0, 1, 1, 200, 100, 77,  66,    77,  66,   0,   0 },
        { 4, 0, 0, 0,    0,  30,   0,   0, 16, 0, 200, 100, 33,   7,    33,  30,   0,   0 },
        { 0, 4, 0, 0,   12,   0,   0,   0, 0, 9, 200, 100,  7,  44,    12,  44,   0,   0 },
        { 0, 0, 3, 4,   10,  10, 8192, 8192, 1, 1, 301, 101,  7,   7,    10,  10, 150,  95 },
        { 0, 0, 5, 5,   10,  10, 8192, 4096, 1, 1, 300, 100,  7,   7,    10,  10, 140,  65 },
        // Height mode 2 is a size mode: the aspect width follows the height it gives.
        { 4, 2, 0, 0,    0, 4096,  0,   0, 2, 1, 200, 101,  7,   7,    50,  25,   0,   0 },
    };
    ManagerFixture f;
    kiln_test::BuildInterface(f.store, 5, { { 3, -1 } });
    ComponentPtr c = f.At(5, 0);
    for (const Case& k : cases) {
        c->widthMode = k.widthMode;
        c->heightMode = k.heightMode;
        c->xMode = k.xMode;
        c->yMode = k.yMode;
        c->width = k.width;
        c->height = k.height;
        c->x = k.x;
        c->y = k.y;
        c->aspectWidth = k.aspectW;
        c->aspectHeight = k.aspectH;
        c->computedWidth = k.oldW;
        c->computedHeight = k.oldH;
        f.manager.ComputeSize(c, k.parentW, k.parentH, false);
        InterfaceManager::ComputePosition(*c, k.parentW, k.parentH);
        const int line = int(&k - cases);
        EXPECT_EQ(c->computedWidth, k.cw) << "case " << line;
        EXPECT_EQ(c->computedHeight, k.ch) << "case " << line;
        EXPECT_EQ(c->computedX, k.cx) << "case " << line;
        EXPECT_EQ(c->computedY, k.cy) << "case " << line;
    }
}

TEST(InterfaceLayout, ResizeHooksOnlyForChangedSizesOrARelayoutRequest)
{
    ManagerFixture f;
    auto tree = kiln_test::BuildInterface(f.store, 5, { { 3, -1, 0, 0, 10, 10 }, { 3, -1, 0, 0, 10, 10 } });
    kiln_test::GiveHook(f.At(5, 0), 43);
    kiln_test::GiveHook(f.At(5, 1), 43);
    f.At(5, 1)->width = 12;
    f.manager.LayoutComponents(tree->roots, 100, 100, true);
    ASSERT_EQ(f.manager.MainList().Size(), 1u);
    EXPECT_EQ(f.manager.MainList().Requests()[0].scriptId, ScriptOf(43, 1));
    f.manager.MainList().Clear();
    f.manager.LayoutComponents(tree->roots, 100, 100, false);
    EXPECT_TRUE(f.manager.MainList().IsEmpty());
    f.manager.RequestRelayout();
    f.manager.LayoutComponents(tree->roots, 100, 100, true);
    EXPECT_EQ(f.manager.MainList().Size(), 2u);
}

// Children placed by a panel or a grid are not sized by the generic rule, so no size comparison
// decides their resize hook: every child holding hook 43 is asked each time its container is laid
// out with resize hooks on, in list order. A plain container's children follow the generic rule.
TEST(InterfaceLayout, PanelAndGridChildrenGetTheirResizeHookWheneverTheContainerIsLaidOut)
{
    struct Case {
        uint8_t containerType;
        bool resizeHooks;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        { 11, true, { ScriptOf(43, 1), ScriptOf(43, 2) } },
        { 15, true, { ScriptOf(43, 1), ScriptOf(43, 2) } },
        { 11, false, {} },
        { 0, true, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.containerType) << (c.resizeHooks ? " with" : " without")
                                          << " resize hooks");
        ManagerFixture f;
        auto tree = kiln_test::BuildInterface(f.store, 5, { { c.containerType, -1, 0, 0, 100, 100 },
                                                           { 3, 0, 0, 0, 10, 10 }, { 3, 0, 0, 0, 10, 10 } });
        kiln_test::GiveHook(f.At(5, 1), 43);
        kiln_test::GiveHook(f.At(5, 2), 43);
        // Lay out once so that no size changes on the second layout.
        f.manager.LayoutComponents(tree->roots, 100, 100, false);
        f.manager.MainList().Clear();
        f.manager.LayoutComponents(tree->roots, 100, 100, c.resizeHooks);
        std::vector<int32_t> asked;
        for (const auto& request : f.manager.MainList().Requests())
            asked.push_back(request.scriptId);
        EXPECT_EQ(asked, c.expected);
    }
}

TEST(InterfaceLayout, PlainContainerInsetsAndTheInterfaceOpenInIt)
{
    ManagerFixture f;
    auto root = kiln_test::BuildInterface(f.store, 1, { { 0, -1, 0, 0, 100, 50 }, { 3, 0, 0, 0, 0, 0 } });
    kiln_test::BuildInterface(f.store, 5, { { 3, -1 } });
    auto* panel = static_cast<ComponentWithScroll*>(f.At(1, 0).Get());
    panel->insetLeft = 10;
    panel->insetRight = 20;
    panel->insetTop = 5;
    panel->insetBottom = 5;
    ComponentPtr child = f.At(1, 1);
    child->widthMode = 1;
    child->heightMode = 1;
    f.At(5, 0)->widthMode = 1;
    f.At(5, 0)->heightMode = 1;
    f.manager.LayoutComponents(root->roots, 100, 50, false);
    EXPECT_EQ(child->computedWidth, 70);
    EXPECT_EQ(child->computedHeight, 40);

    // Too small for its insets: the full content size.
    f.At(1, 0)->width = 25;
    f.manager.LayoutComponents(root->roots, 100, 50, false);
    EXPECT_EQ(child->computedWidth, 25);
    EXPECT_EQ(child->computedHeight, 50);

    // A scroll extent replaces the computed size; a link still being opened is laid out too.
    f.At(1, 0)->width = 100;
    panel->scrollWidth = 300;
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);
    ASSERT_TRUE(f.manager.OpenSubInterface(f.Link(5, 1, 0, 1), false));
    f.manager.FindLink(1 << 16)->state = InterfaceLink::Opening;
    f.manager.LayoutComponents(root->roots, 100, 50, false);
    EXPECT_EQ(f.At(5, 0)->computedWidth, 270);
    EXPECT_EQ(f.At(5, 0)->computedHeight, 40);
}

} // namespace
