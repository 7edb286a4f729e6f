// The active component's parameters, and moving the active component to its parent or owner.

#include "script/ScriptDefinitionFixture.h"

#include "script/components/ComponentOp.h"
#include "ui/Component.h"
#include "ui/ComponentParameters.h"
#include "ui/InterfaceStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

std::vector<uint8_t> ComponentRefText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Runs source with active component A set to a; answers whether it finished.
bool RunWithActive(DefinitionFixture& f, const std::string& source, const ComponentPtr& a)
{
    // Every run its own script id: the cache keeps what it loaded under an id.
    static uint32_t nextId = 100;
    const uint32_t id = nextId++;
    EXPECT_TRUE(f.harness.Add(id, source + "Return\n"));
    ScriptRef script;
    if (f.harness.cache.Get(id, script) != ArchiveStatus::Ready)
        return false;
    f.harness.state = f.harness.runner.AcquireState(script);
    if (f.harness.state == nullptr)
        return false;
    f.harness.state->activeA.component = a;
    return f.harness.runner.Interpret(*f.harness.state, ScriptRunner::kDefaultLimit) == nullptr;
}

std::vector<int32_t> ComponentRefInts(const DefinitionFixture& f)
{
    return { f.harness.state->intStack.begin(), f.harness.state->intStack.begin() + f.harness.state->intCount };
}

TEST(ScriptOpsComponentRefTest, ParametersFallBackToTheirDefaults)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // Parameter 1: int, default 5; parameter 2: text, default "dflt".
    f.source.Put(11, 1, Join({ { 1, 'i', 2 }, U32(5), { 4, 0 } }));
    f.source.Put(11, 2, Join({ { 1, 's', 5 }, ComponentRefText("dflt"), { 4, 0 } }));
    f.MakeReady();
    ComponentPtr with = MakeRecordComponent(nullptr, 0, 0);
    with->MutableParameters().SetNumber(1, 42);
    with->MutableParameters().SetText(2, String("own"));
    ComponentPtr without = MakeRecordComponent(nullptr, 0, 0);
    const std::string source = Op(1689, { 1 }) + Op(1689, { 2 }) + Op(1689, { 9 });

    ASSERT_TRUE(RunWithActive(f, source, with));
    EXPECT_EQ(ComponentRefInts(f), (std::vector<int32_t> { 42, 0 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "own" }));
    ASSERT_TRUE(RunWithActive(f, source, without));
    EXPECT_EQ(ComponentRefInts(f), (std::vector<int32_t> { 5, 0 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "dflt" }));
    // No active component reads the defaults too.
    ASSERT_TRUE(RunWithActive(f, source, ComponentPtr()));
    EXPECT_EQ(ComponentRefInts(f), (std::vector<int32_t> { 5, 0 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "dflt" }));
}

TEST(ScriptOpsComponentRefTest, ParentAndOwnerWhileTheyLive)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    ComponentPtr root = MakeRecordComponent(nullptr, 0, 0);
    ComponentPtr child = MakeRecordComponent(nullptr, 0, 0);
    ComponentPtr grandchild = MakeRecordComponent(nullptr, 3, 0);
    Component::SetDynamicParent(*child, root, 1);
    Component::SetDynamicParent(*grandchild, child, 2);

    // The runner lets the active component go when the run ends: where it went shows in the
    // answers of the moves that follow within the run.
    const struct {
        const char* name;
        std::string source;
        const ComponentPtr* start;
        std::vector<int32_t> expected;
    } cases[] = {
        { "parents up to the root", Op(1004, {}) + Op(1004, {}) + Op(1004, {}), &grandchild, { 1, 1, 0 } },
        { "owner is the root", Op(1169, {}) + Op(1004, {}) + Op(1169, {}), &grandchild, { 1, 0, 0 } },
        { "owner of a direct child", Op(1169, {}) + Op(1169, {}), &child, { 1, 0 } },
        { "root has neither", Op(1004, {}) + Op(1169, {}), &root, { 0, 0 } },
        { "no active component", Op(1004, {}) + Op(1169, {}), nullptr, { 0, 0 } },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(RunWithActive(f, c.source, c.start != nullptr ? *c.start : ComponentPtr())) << c.name;
        EXPECT_EQ(ComponentRefInts(f), c.expected) << c.name;
    }
    // A parent that is gone is not followed, and the active component stays: its own parent
    // link still answers.
    root.Reset();
    ASSERT_TRUE(RunWithActive(f, Op(1004, {}) + Op(1169, {}), child));
    EXPECT_EQ(ComponentRefInts(f), (std::vector<int32_t> { 0, 0 }));
    ASSERT_TRUE(RunWithActive(f, Op(1169, {}) + Op(1004, {}), grandchild));
    EXPECT_EQ(ComponentRefInts(f), (std::vector<int32_t> { 0, 1 }));
}

} // namespace
} // namespace hvn
