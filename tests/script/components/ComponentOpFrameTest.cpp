/*
 * Checks how an operation gets its component, either from active records A and B or from an id on
 * the int stack, and what it is handed. The script tests build source text, run it through RunEach
 * on fresh fixtures and compare the stacks left behind. The direct tests fill a ScriptVMState by
 * hand and call the ComponentOp frame functions with stub operations, which suspend or note their
 * arguments in g_seen. Both kinds give the runner its interface store before a component is looked
 * up.
 */
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/components/ComponentOp.h"
#include "script/components/ComponentOpTestSupport.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// An operand of exactly 1 selects active component B; every other operand A. A is the text (font
// 495), B the button (font 12); 1718 reads the font.
TEST(ComponentOpFrame, OperandOneSelectsComponentB)
{
    // Operands 2 and 255 are the telling cases: both still read 495 from A, so the choice is a
    // comparison with 1, not a test for non-zero or for the low bit.
    const struct {
        int32_t operand;
        int32_t font;
    } cases[] = { { 0, 495 }, { 1, 12 }, { 2, 495 }, { 255, 495 } };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(MakeActive(kText) + MakeActive(kButton, true) + Op(1718, c.operand) + "Return\n");
    auto results = RunEach(sources);
    // RunEach returns an empty vector when the sources don't assemble; stopping here keeps the
    // loop from indexing past its end.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].operand);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, std::vector<int32_t> { cases[i].font });
    }
}

// Making a component active: 1 when the lookup is ready (the record takes it), 0 and an emptied
// record when it is not found; B changes only under operand 1.
TEST(ComponentOpFrame, MakingAComponentActive)
{
    // The ints are listed bottom first: the answer of 1576, then each font read. When the unknown
    // interface empties A, the failed lookup pushes 0 and both reads give -1, as A is now empty
    // and B was not set in that run. The last case answers 1 and still reads -1, so an answer of 1
    // doesn't promise a component.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
    } cases[] = {
        { "ready", PushInts({ Uid(kText) }) + Op(1576) + Op(1718), { 1, 495 } },
        { "unknown interface empties A",
          MakeActive(kText) + PushInts({ 99 << 16 }) + Op(1576) + Op(1718) + Op(1718, 1), { 0, -1, -1 } },
        { "id -1", MakeActive(kText) + PushInts({ -1 }) + Op(1576) + Op(1718), { 0, -1 } },
        { "past the end", PushInts({ Uid(kPastTheEnd) }) + Op(1576) + Op(1718), { 0, -1 } },
        { "B leaves A alone", MakeActive(kText) + PushInts({ Uid(kButton) }) + Op(1576, 1) + Op(1718) + Op(1718, 1),
          { 1, 495, 12 } },
        { "a record without a component is ready", MakeActive(kText) + PushInts({ Uid(kNoComponent) }) + Op(1576) + Op(1718),
          { 1, -1 } },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(c.source + "Return\n");
    auto results = RunEach(sources);
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, cases[i].ints);
    }
}

// Names and value Z by id: 181 the component's name, 1154 the interface's (component 0's name up
// to its first colon), 1658 value Z; not-ready lookups answer empty texts and 0.
TEST(ComponentOpFrame, NamesAndValueByComponentId)
{
    // Ints and texts end up on separate stacks, so each case lists both and an answer on the wrong
    // one is caught. In the low 16 bits case, 0x70000 | 3 is 0x70003; its low half is 3, so it
    // names the same interface as plain 3.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        { "component name", PushInts({ Uid(kText) }) + Op(181), {}, { "title" } },
        { "unnamed component", PushInts({ Uid(kRectangle) }) + Op(181), {}, { "" } },
        { "id -1", PushInts({ -1 }) + Op(181), {}, { "" } },
        { "past the end", PushInts({ Uid(kPastTheEnd) }) + Op(181), {}, { "" } },
        { "interface name before the colon", PushInts({ kFixtureInterface }) + Op(1154), {}, { "Bank" } },
        { "interface id's low 16 bits", PushInts({ 0x70000 | kFixtureInterface }) + Op(1154), {}, { "Bank" } },
        { "interface name without colon", PushInts({ 4 }) + Op(1154), {}, { "Plain" } },
        { "unknown interface", PushInts({ 99 }) + Op(1154), {}, { "" } },
        { "value Z", PushInts({ Uid(kGraphic) }) + Op(1658), { 42 }, {} },
        { "value Z past the end", PushInts({ Uid(kPastTheEnd) }) + Op(1658), { 0 }, {} },
        { "value Z of id -1", PushInts({ -1 }) + Op(1658), { 0 }, {} },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(c.source + "Return\n");
    // Value Z is written before each run, so the expected 42 comes from here. This works because
    // the script's lookup reaches the same component object that At returned.
    auto results = RunEach(
        sources, [](size_t, ComponentFixture& f) { f.At(kGraphic)->valueZ = 42; }, [](size_t, ComponentFixture&) {});
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, cases[i].ints);
        EXPECT_EQ(results[i].texts, cases[i].texts);
    }
}

// A name that starts with a colon names the interface with an empty text.
TEST(ComponentOpFrame, InterfaceNameStartingWithAColonIsEmpty)
{
    // The new name goes on component 0, where 1154 takes the interface's name from. With the colon
    // at position 0, no characters are left before it.
    ComponentFixture fixture;
    fixture.At(kContainer)->name = String(":lead");
    ScriptHarness harness;
    ASSERT_TRUE(harness.Add(1, PushInts({ kFixtureInterface }) + Op(1154) + "Return\n"));
    harness.runner.SetInterfaceStore(fixture.store.get());
    EXPECT_TRUE(harness.Finished(harness.Run(1)));
    ASSERT_EQ(harness.state->objectCount, 1u);
    EXPECT_STREQ(harness.state->objectStack[0].value.AsString().CStr(), "");
}

// Touches neither stack, so a change seen after the call comes from the frame around it.
const ScriptStatus* SuspendingOp(const ComponentPtr&, const InterfacePtr&, KilnApp*, ScriptVMState&)
{
    return ScriptStatuses::Suspend();
}

const ScriptStatus* SuspendingHookOp(const ComponentPtr&, ComponentHooks*, KilnApp*, ScriptVMState&)
{
    return ScriptStatuses::Suspend();
}

// What an operation was handed, for the frame tests.
struct Seen {
    // Plain pointers for identity checks; they don't keep the objects alive, so compare them while
    // the fixture exists.
    Component* component = nullptr;
    DecodedInterface* interface = nullptr;
    ComponentHooks* hooks = nullptr;
    // Tells a call that received nulls from no call at all.
    int calls = 0;
};
// The operation signature has no parameter for test data, so the recorders write to this shared
// object. A test has to reset it before its first call, or it reads what an earlier test left.
Seen g_seen;

const ScriptStatus* RecordingOp(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*, ScriptVMState&)
{
    g_seen.component = component.Get();
    g_seen.interface = interface.Get();
    ++g_seen.calls;
    return ScriptStatuses::Ok();
}

// Leaves g_seen.interface alone, since this form isn't given one.
const ScriptStatus* RecordingHookOp(const ComponentPtr& component, ComponentHooks* hooks, KilnApp*, ScriptVMState&)
{
    g_seen.component = component.Get();
    g_seen.hooks = hooks;
    ++g_seen.calls;
    return ScriptStatuses::Ok();
}

// A suspended by-id operation leaves its id on the int stack for the rerun; a suspended active
// form leaves the stacks as they were.
TEST(ComponentOpFrame, SuspendedByIdOperationLeavesTheId)
{
    ComponentFixture fixture;
    ScriptHarness harness;
    harness.runner.SetInterfaceStore(fixture.store.get());
    ScriptVMState& state = harness.runner.State(0);
    state.runner = &harness.runner;
    for (bool hooks : { false, true }) {
        SCOPED_TRACE(hooks);
        // The first pass leaves two ints behind, so the count is cleared for the second.
        state.intCount = 0;
        // The 5 lies under the id, so a count of 2 after the suspension means that neither was
        // dropped. The id on top is 3 << 16 | 2 = 196610.
        ASSERT_TRUE(state.PushInt(5));
        ASSERT_TRUE(state.PushInt(Uid(kText)));
        const ScriptStatus* status = hooks ? ComponentOp::WithComponentByIdExtra(nullptr, state, SuspendingHookOp)
                                           : ComponentOp::WithComponentById(nullptr, state, SuspendingOp);
        // Statuses are compared by address, which relies on Suspend() returning the same object
        // each time.
        EXPECT_EQ(status, ScriptStatuses::Suspend());
        ASSERT_EQ(state.intCount, 2u);
        EXPECT_EQ(state.intStack[1], Uid(kText));
        // No active record was filled, yet the operation's status still comes back: the frame
        // doesn't stop at an empty record.
        status = hooks ? ComponentOp::WithActiveComponentExtra(nullptr, state, SuspendingHookOp)
                       : ComponentOp::WithActiveComponent(nullptr, state, SuspendingOp);
        EXPECT_EQ(status, ScriptStatuses::Suspend());
        EXPECT_EQ(state.intCount, 2u);
    }
}

// The by-id form hands over the component and its interface; id -1 gives no component and the
// interface 65535 (none here); an empty active record gives neither.
TEST(ComponentOpFrame, ByIdFormHandsOverComponentAndInterface)
{
    ComponentFixture fixture;
    ScriptHarness harness;
    harness.runner.SetInterfaceStore(fixture.store.get());
    ScriptVMState& state = harness.runner.State(0);
    state.runner = &harness.runner;
    ArchiveStatus status = ArchiveStatus::NotFound;
    DecodedInterface* decoded = fixture.store->GetInterface(status, kFixtureInterface, 0).Get();
    ASSERT_NE(decoded, nullptr);

    g_seen = {};
    ASSERT_TRUE(state.PushInt(Uid(kGraphic)));
    EXPECT_EQ(ComponentOp::WithComponentById(nullptr, state, RecordingOp), ScriptStatuses::Ok());
    EXPECT_EQ(g_seen.component, fixture.At(kGraphic));
    EXPECT_EQ(g_seen.interface, decoded);
    EXPECT_EQ(state.intCount, 0u);

    // The pointers start out non-null, so finding null afterwards proves that the operation was
    // called and given nulls.
    g_seen = { fixture.At(kText), decoded, nullptr, 0 };
    ASSERT_TRUE(state.PushInt(-1));
    EXPECT_EQ(ComponentOp::WithComponentById(nullptr, state, RecordingOp), ScriptStatuses::Ok());
    EXPECT_EQ(g_seen.component, nullptr);
    EXPECT_EQ(g_seen.interface, nullptr);
    // The operation runs once even without a component, so an operation used with this frame must
    // cope with null.
    EXPECT_EQ(g_seen.calls, 1);

    // Too few operands: the frame raises and the operation never runs.
    g_seen = {};
    // The two calls above took their ids off the stack, so it is empty here.
    EXPECT_EQ(ComponentOp::WithComponentById(nullptr, state, RecordingOp)->code, ScriptStatusCode::ScriptError);
    EXPECT_EQ(ComponentOp::WithComponentByIdExtra(nullptr, state, RecordingHookOp)->code, ScriptStatusCode::ScriptError);
    EXPECT_EQ(g_seen.calls, 0);
}

// The first hook-table operation on a component creates its hook block even when it stores
// nothing; without a component no block is made and the operation gets none.
TEST(ComponentOpFrame, HookFormsCreateTheBlockOnlyWithAComponent)
{
    ComponentFixture fixture;
    ScriptHarness harness;
    harness.runner.SetInterfaceStore(fixture.store.get());
    ScriptVMState& state = harness.runner.State(0);
    state.runner = &harness.runner;
    Component* rectangle = fixture.At(kRectangle);
    ASSERT_EQ(rectangle->Hooks(), nullptr);

    g_seen = {};
    ASSERT_TRUE(state.PushInt(Uid(kRectangle)));
    EXPECT_EQ(ComponentOp::WithComponentByIdExtra(nullptr, state, RecordingHookOp), ScriptStatuses::Ok());
    EXPECT_NE(rectangle->Hooks(), nullptr);
    EXPECT_EQ(g_seen.hooks, rectangle->Hooks());

    g_seen = {};
    // Index 12 lies inside the interface but holds no component, so the id is found while the
    // hooks stay null.
    ASSERT_TRUE(state.PushInt(Uid(kNoComponent)));
    EXPECT_EQ(ComponentOp::WithComponentByIdExtra(nullptr, state, RecordingHookOp), ScriptStatuses::Ok());
    EXPECT_EQ(g_seen.hooks, nullptr);
    EXPECT_EQ(g_seen.calls, 1);

    g_seen = {};
    ArchiveStatus status = ArchiveStatus::NotFound;
    state.activeA.component = fixture.store->GetComponent(status, Uid(kLine));
    state.alternate = false;
    EXPECT_EQ(ComponentOp::WithActiveComponentExtra(nullptr, state, RecordingHookOp), ScriptStatuses::Ok());
    EXPECT_EQ(g_seen.hooks, fixture.At(kLine)->Hooks());
    EXPECT_NE(g_seen.hooks, nullptr);
    // Turns the frame to B, which this test hasn't filled. g_seen still holds the line's hooks
    // from the call before, so a null now shows that they were replaced.
    state.alternate = true;
    EXPECT_EQ(ComponentOp::WithActiveComponentExtra(nullptr, state, RecordingHookOp), ScriptStatuses::Ok());
    EXPECT_EQ(g_seen.hooks, nullptr);
    // No run ends here to empty the record, so the test drops the reference it put there.
    state.activeA.Release();
}

// A finished run lets go of its active components.
TEST(ComponentOpFrame, ARunReleasesItsActiveComponents)
{
    ComponentFixture fixture;
    ScriptHarness harness;
    // Both records are filled first; otherwise the checks after the run would pass without a
    // release.
    ASSERT_TRUE(harness.Add(1, MakeActive(kText) + MakeActive(kButton, true) + "Return\n"));
    harness.runner.SetInterfaceStore(fixture.store.get());
    EXPECT_TRUE(harness.Finished(harness.Run(1)));
    EXPECT_FALSE(harness.state->activeA.component);
    EXPECT_FALSE(harness.state->activeA.interface);
    EXPECT_FALSE(harness.state->activeB.component);
}

// Too few operands for any family end the run with a script error, whichever the form.
TEST(ComponentOpFrame, UnderflowIsAScriptError)
{
    // Each source gives its last instruction fewer operands than it takes. For the short edges,
    // 209 takes the id and then needs four edges and a slot, but three ints are left. The common
    // setter case names an entry without a component and still fails, so operands are taken even
    // when there is nothing to set.
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        { "by id without id", Op(1027) },
        { "text setter without value", MakeActive(kText) + PushInts({ 0 }) + Op(940) },
        { "layout setter short", PushInts({ 1, 0 }) + PushInts({ Uid(kText) }) + Op(893) },
        { "slot getter without slot", MakeActive(kGraphic) + Op(870) },
        { "edges short", PushInts({ 1, 2, 3 }) + PushInts({ Uid(kGraphic) }) + Op(209) },
        { "common setter without value", PushInts({ Uid(kNoComponent) }) + Op(392) },
        { "make active without id", Op(1576) },
        { "name without id", Op(181) },
        { "hook without signature", MakeActive(kText) + Op(192) },
        { "hook without script id", MakeActive(kText) + "PushString \"\"\n" + Op(192) },
        { "hook count beyond the stack", MakeActive(kText) + PushInts({ 5, 1, 3 }) + "PushString \"iY\"\n" + Op(697) },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(c.source + "Return\n");
    auto results = RunEach(sources);
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].scriptError);
    }
}

} // namespace
} // namespace hvn
