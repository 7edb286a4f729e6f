// Making a dynamic child the active component, and the interface manager's held components.

#include "script/components/ComponentOpTestSupport.h"
#include "ui/Component.h"
#include "ui/ComponentWithScroll.h"
#include "ui/InterfaceLink.h"
#include "ui/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

constexpr int32_t kChildActiveRectType = 3;

// Child 7 of the container exists and the rectangle is active when 1592 runs. The run's active
// record ends with the run, so the script hides whatever is active afterwards (1234), which shows
// which component it was; with the record emptied nothing is hidden.
TEST(ComponentChildActive, ChildIdsUpTo64255AreLookedUp)
{
    enum class Active { Child7, Rectangle, None };
    const struct {
        const char* name;
        int32_t id;
        int32_t childId;
        int32_t pushed;
        Active active;
    } cases[] = {
        { "existing child",        Uid(kContainer), 7,     1, Active::Child7 },
        { "absent child",          Uid(kContainer), 8,     0, Active::None },
        { "not a container",       Uid(kRectangle), 7,     0, Active::None },
        { "unknown interface",     99 << 16,        7,     0, Active::None },
        { "child id 64256",        Uid(kContainer), 64256, 0, Active::Rectangle },
        { "child id -1",           Uid(kContainer), -1,    0, Active::Rectangle },
    };
    ScriptHarness harness;
    uint32_t scriptId = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentFixture fixture;
        harness.runner.SetInterfaceStore(fixture.store.get());
        const std::string source = PushInts({ Uid(kContainer), kChildActiveRectType, 7 }) + Op(654) + MakeActive(kRectangle)
            + PushInts({ c.id, c.childId }) + Op(1592) + PushInts({ 1 }) + Op(1234) + "Return\n";
        ASSERT_TRUE(harness.Add(scriptId, source));
        const ScriptStatus* status = harness.Run(scriptId++);
        ComponentWithScroll* container = fixture.At(kContainer)->AsContainer();
        ASSERT_NE(container, nullptr);
        const ComponentPtr& child = container->GetDynamicChild(7);
        ASSERT_TRUE(child);
        ASSERT_TRUE(harness.Finished(status));
        EXPECT_EQ(harness.TopInt(), c.pushed);
        EXPECT_EQ(child->hidden, c.active == Active::Child7 ? 1 : 0);
        EXPECT_EQ(fixture.At(kRectangle)->hidden, c.active == Active::Rectangle ? 1 : 0);
        harness.runner.SetInterfaceStore(nullptr);
    }
}

// 187 asks after the drag's source, 646 after the scroll-drag's component: each reads 1 from the
// press that holds it until the hold ends, and 0 without a manager.
TEST(ComponentChildActive, HeldComponentsAreThePressedDragSourceAndScrollComponent)
{
    ManagerFixture m;
    // Root 1: a panel with a draggable button at (10, 10) and a scrolling one at (100, 10).
    BuildInterface(m.store, 1, { { 0, -1, 0, 0, 400, 300 }, { 3, 0, 10, 10, 50, 50 }, { 3, 0, 100, 10, 50, 50 } });
    m.manager.SetRootInterface(1);
    m.manager.Tick(0);
    ComponentPtr dragged = m.At(1, 1);
    ComponentPtr scrolled = m.At(1, 2);
    dragged->settings = 1u << 18;
    dragged->dragDelay = 100;
    for (int kind : { 44, 45, 46 })
        GiveHook(scrolled, kind);
    scrolled->scrollAxes = 4;
    scrolled->scrollDecay = 100; // no coasting: the hold ends with the release
    m.host.now = 1000000;

    ScriptHarness harness;
    harness.runner.SetInterfaceManager(&m.manager);
    ASSERT_TRUE(harness.Add(1, Op(187) + Op(646) + "Return\n"));
    auto held = [&] {
        EXPECT_TRUE(harness.Finished(harness.Run(1)));
        return std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + 2);
    };
    auto tick = [&] {
        m.host.now += 20000000;
        m.manager.Tick(0);
        m.mouse.buttonRing.Skip();
    };
    EXPECT_EQ(held(), (std::vector<int32_t> { 0, 0 })) << "nothing pressed";

    m.Press(20, 20);
    tick();
    ASSERT_EQ(m.manager.DragSource(), dragged);
    EXPECT_EQ(held(), (std::vector<int32_t> { 1, 0 })) << "the drag's source is held";
    m.mouse.buttonHeld[0] = 0;
    tick();
    EXPECT_EQ(held(), (std::vector<int32_t> { 0, 0 })) << "released before the drag began";

    m.Press(110, 20);
    tick();
    ASSERT_EQ(m.manager.ScrollComponent(), scrolled);
    EXPECT_EQ(held(), (std::vector<int32_t> { 0, 1 })) << "the scroll-drag's component is held";
    m.mouse.buttonHeld[0] = 0;
    tick();
    EXPECT_EQ(held(), (std::vector<int32_t> { 0, 0 })) << "the scroll-drag ended";

    m.Press(20, 20);
    tick();
    harness.runner.SetInterfaceManager(nullptr);
    EXPECT_EQ(held(), (std::vector<int32_t> { 0, 0 })) << "no manager";
}

// 445 answers whether an interface is open under a component: an open or still opening link
// counts, a closed one or none does not.
TEST(ComponentChildActive, AnInterfaceIsOpenUnderAComponentWhileItsLinkIsNotClosed)
{
    ManagerFixture m;
    BuildInterface(m.store, 1, { { 0, -1, 0, 0, 800, 600 }, { 0, 0, 10, 10, 200, 100 } });
    BuildInterface(m.store, 5, { { 0, -1, 0, 0, 50, 40 } });
    m.manager.SetRootInterface(1);
    m.manager.Tick(0);
    ScriptHarness harness;
    harness.runner.SetInterfaceManager(&m.manager);
    const int32_t parent = 1 << 16 | 1;
    ASSERT_TRUE(harness.Add(1, PushInts({ parent }) + Op(445) + PushInts({ 1 << 16 }) + Op(445) + "Return\n"));
    auto open = [&] {
        EXPECT_TRUE(harness.Finished(harness.Run(1)));
        return std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + 2);
    };
    EXPECT_EQ(open(), (std::vector<int32_t> { 0, 0 })) << "nothing open";
    const SharedPtr<InterfaceLink> link = m.Link(5, 1, 1, 1);
    ASSERT_TRUE(m.manager.OpenSubInterface(link, false));
    ASSERT_EQ(m.manager.FindLink(uint32_t(parent)), link);
    EXPECT_EQ(open(), (std::vector<int32_t> { 1, 0 })) << "open under the panel only";
    link->state = InterfaceLink::Opening;
    EXPECT_EQ(open(), (std::vector<int32_t> { 1, 0 })) << "still opening";
    link->state = InterfaceLink::Closed;
    EXPECT_EQ(open(), (std::vector<int32_t> { 0, 0 })) << "closed";
    link->state = InterfaceLink::Open;
    harness.runner.SetInterfaceManager(nullptr);
    EXPECT_EQ(open(), (std::vector<int32_t> { 0, 0 })) << "no manager";
}

} // namespace
} // namespace hvn
