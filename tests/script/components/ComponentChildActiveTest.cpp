// Making a dynamic child the active component, and the interface manager's held components.

#include "script/components/ComponentOpTestSupport.h"
#include "ui/Component.h"
#include "ui/ComponentWithScroll.h"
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

TEST(ComponentChildActive, HeldComponentsAnswerWhetherTheyLive)
{
    ManagerFixture m;
    ScriptHarness harness;
    harness.runner.SetInterfaceManager(&m.manager);
    const std::string source = Op(187) + Op(646) + "Return\n";
    ASSERT_TRUE(harness.Add(1, source));
    ComponentPtr first = MakeRecordComponent(nullptr, 0, 0);
    ComponentPtr second = MakeRecordComponent(nullptr, 0, 1);
    const struct {
        bool first;
        bool second;
    } cases[] = { { false, false }, { true, false }, { false, true }, { true, true } };
    for (const auto& c : cases) {
        m.manager.heldFirst = c.first ? ComponentWeakPtr(first) : ComponentWeakPtr();
        m.manager.heldSecond = c.second ? ComponentWeakPtr(second) : ComponentWeakPtr();
        ASSERT_TRUE(harness.Finished(harness.Run(1)));
        EXPECT_EQ(std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + 2),
                  (std::vector<int32_t> { c.first ? 1 : 0, c.second ? 1 : 0 }));
    }
    // A held component that went away reads 0.
    m.manager.heldFirst = ComponentWeakPtr(first);
    first = ComponentPtr();
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    EXPECT_EQ(harness.state->intStack[0], 0);
    harness.runner.SetInterfaceManager(nullptr);
    // Without a manager both read 0.
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    EXPECT_EQ(std::vector<int32_t>(harness.state->intStack.begin(), harness.state->intStack.begin() + 2),
              (std::vector<int32_t> { 0, 0 }));
}

} // namespace
} // namespace hvn
