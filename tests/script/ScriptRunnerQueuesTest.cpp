// The runner's entry points: hook arguments and their event data, triggers, interface load hooks,
// and the queues that keep runs in arrival order while a run is suspended.

#include "script/ScriptRunner.h"

#include "core/HeapShared.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptTestSupport.h"
#include "ui/ComponentHooks.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "vars/VarDomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// Test operations: 20 records the top int, 21 suspends while g_hold is set, 22 records the top
// object's text, 23 records the top long, 24 starts g_nested as a nested hook while g_nestBudget
// lasts, 25 records whether domain 6 is g_expectedDomain, 26 records the names (g_domainNames) of
// the tables bound as domain 7, domain 1 and the second map's domain 0.
std::vector<std::string> g_log;
// Hold reads this each time its instruction runs, so a test can keep a run suspended over several
// ticks and let it go by clearing the flag.
bool g_hold = false;
HookRequest g_nested;
int g_nestBudget = 0;
VarDomain* g_expectedDomain = nullptr;
std::map<const VarDomain*, std::string> g_domainNames;

const ScriptStatus* RecordInt(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    g_log.push_back(std::to_string(v));
    return ScriptStatuses::Ok();
}

// Touches no stack, so it has nothing to put back before it suspends. A resumed run executes the
// suspended instruction again, which is why a flag that is still set suspends it a second time.
const ScriptStatus* Hold(KilnApp*, ScriptVMState&) { return g_hold ? ScriptStatuses::Suspend() : ScriptStatuses::Ok(); }

const ScriptStatus* RecordText(KilnApp*, ScriptVMState& state)
{
    TypedValue* v = state.PopObject();
    if (v == nullptr)
        return ScriptError::Raise();
    g_log.push_back(v->value.TypeId() == AnyValue::TypeIdString() ? std::string(v->value.AsString().CStr()) : "?");
    return ScriptStatuses::Ok();
}

const ScriptStatus* RecordLong(KilnApp*, ScriptVMState& state)
{
    int64_t v = 0;
    if (!state.PopLong(v))
        return ScriptError::Raise();
    g_log.push_back("L" + std::to_string(v));
    return ScriptStatuses::Ok();
}

const ScriptStatus* Nest(KilnApp*, ScriptVMState& state)
{
    if (g_nestBudget-- > 0)
        state.runner->RunHook(g_nested, ScriptRunner::kDefaultLimit);
    return ScriptStatuses::Ok();
}

const ScriptStatus* RecordDomain(KilnApp*, ScriptVMState& state)
{
    g_log.push_back(state.domains[6] == g_expectedDomain ? "domain ok" : "domain stale");
    return ScriptStatuses::Ok();
}

// Logs three bindings as one entry, with - for an unbound slot and ? for a table that has no name
// in g_domainNames.
const ScriptStatus* RecordSubjectDomains(KilnApp*, ScriptVMState& state)
{
    auto name = [](const VarDomain* domain) {
        auto it = g_domainNames.find(domain);
        return domain == nullptr ? std::string("-") : it != g_domainNames.end() ? it->second : std::string("?");
    };
    g_log.push_back(name(state.domains[7]) + " " + name(state.domains[1]) + " " + name(state.alternateDomains[0]));
    return ScriptStatuses::Ok();
}

// Built once, on the first call, and shared by all fixtures; being static, it outlives the runners
// that are given the pointer. The handlers of opcodes 20 to 26 are replaced.
const ScriptOpEntry* TestTable()
{
    static const ScriptOpTable::Table table = [] {
        ScriptOpTable::Table t = ScriptOpTable::Build();
        t[20].handler = &RecordInt;
        t[21].handler = &Hold;
        t[22].handler = &RecordText;
        t[23].handler = &RecordLong;
        t[24].handler = &Nest;
        t[25].handler = &RecordDomain;
        t[26].handler = &RecordSubjectDomains;
        return t;
    }();
    return table.data();
}

// Trigger lookups by the first name hash of (code, subject, category); Pending while `pending`.
class MapTriggerIndex final : public ScriptTriggerIndex {
public:
    // Sets id only when the answer is Ready. Pending is tested first, so even a hash missing from
    // the map answers Pending until the flag is cleared.
    ArchiveStatus FindScript(uint32_t hash, uint32_t& id) override
    {
        if (pending)
            return ArchiveStatus::Pending;
        auto it = ids.find(hash);
        if (it == ids.end())
            return ArchiveStatus::NotFound;
        id = it->second;
        return ArchiveStatus::Ready;
    }
    void Map(int32_t code, int32_t subject, int32_t category, uint32_t id)
    {
        ids[ScriptCache::TriggerKeys(code, subject, category)[0]] = id;
    }
    std::map<uint32_t, uint32_t> ids;
    bool pending = false;
};

// Joins a cache that uses the test's trigger index with a runner that uses the test's opcodes.
// Tests add scripts through h, whose files the cache reads, but run them through this runner.
class Fixture {
public:
    // Resets the globals that the test opcodes share. A test therefore sets g_hold, g_nested and
    // the others after it creates its Fixture, and a second Fixture in the same test also empties
    // the log.
    Fixture()
        : cache(&h.files, nullptr, &triggers)
        , runner(nullptr, &cache, &h.reporter, TestTable())
    {
        g_log.clear();
        g_hold = false;
        g_nestBudget = 0;
        g_nested = HookRequest();
        g_expectedDomain = nullptr;
        g_domainNames.clear();
    }

    // Members are constructed in this order and destroyed in reverse. The cache takes the
    // addresses of h.files and triggers, and the runner those of cache and h.reporter, so runner
    // has to stay last.
    ScriptHarness h;
    MapTriggerIndex triggers;
    ScriptCache cache;
    ScriptRunner runner;
};

HookRequest Request(int32_t scriptId)
{
    HookRequest request;
    request.scriptId = scriptId;
    return request;
}

void AddInt(HookRequest& request, uint32_t v)
{
    AnyValue value;
    value.SetU32(v);
    request.arguments.PushBack(value);
}

void AddText(HookRequest& request, const char* text)
{
    AnyValue value;
    value.SetString(String(text));
    request.arguments.PushBack(value);
}

void AddLong(HookRequest& request, uint64_t v)
{
    AnyValue value;
    value.SetU64(v);
    request.arguments.PushBack(value);
}

ComponentPtr MakeComponent(uint16_t interfaceId, uint16_t index, uint16_t childId)
{
    ComponentPtr c = MakeRecordComponent(nullptr, 0, 0);
    c->interfaceId = interfaceId;
    c->componentIndex = index;
    c->dynamicChildId = childId;
    return c;
}

// Records int locals 0..n-1 in order.
std::string RecordLocals(int n)
{
    std::string source = ".locals int=" + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
        source += "PushIntLocal " + std::to_string(i) + "\n20\n";
    return source + "Return\n";
}

// Counted from 0x80000000, values 1 and 2 select the mouse position, 3 the component id, 4 the
// operation index, 5 the dynamic child id, 6 and 7 the id and child of the drag target, 8 to 11
// the key code, key character, valueA and valueB. A replaced value can be matched again by a later
// row.
TEST(ScriptRunnerQueuesTest, MagicArgumentsAreReplacedByTheEventDataInTableOrder)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, RecordLocals(12)));
    HookRequest request = Request(1);
    request.mouseX = 0x80000005; // itself a magic value: the sub-id row after it replaces it again
    request.mouseY = 11;
    request.component = MakeComponent(3, 4, 6);
    // With its index and child unset, the drag target gives -1 for both, although its interface id
    // is 9.
    request.dragTarget = MakeComponent(9, Component::kUnset, Component::kUnset);
    request.opIndex = 2;
    request.keyCode = 81;
    request.keyChar = 82;
    request.valueA = 83;
    request.valueB = 84;
    for (uint32_t v = 0x80000001u; v <= 0x8000000Bu; ++v)
        AddInt(request, v);
    // The largest value below the magic range has to reach the script unchanged.
    AddInt(request, 0x7FFFFFFF);
    f.runner.RunHook(request, ScriptRunner::kDefaultLimit);
    // The first entry is 6: row one puts in mouseX, 0x80000005, and row five turns that into the
    // child id. The third is the packed id, 3 * 65536 + 4 = 196612.
    const std::vector<std::string> expected = { "6", "11", std::to_string(3 << 16 | 4), "2", "6", "-1", "-1",
                                                "81", "82", "83", "84", "2147483647" };
    EXPECT_EQ(g_log, expected);
}

// Each argument type counts its own locals, so the two texts land in object locals 0 and 1
// although the long stands between them. The log follows the order in which the script reads its
// locals, hence base before L7.
TEST(ScriptRunnerQueuesTest, IntTextAndLongArgumentsFillTheirOwnLocals)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, ".locals int=1 object=2 long=1\nPushIntLocal 0\n20\nPushObjectLocal 0\n22\n"
                           "PushObjectLocal 1\n22\nPushLongLocal 0\n23\nReturn\n"));
    HookRequest request = Request(1);
    request.mouseX = 40;
    request.eventText = "typed";
    request.opBaseText = "base";
    AddInt(request, 0x80000001u);
    AddText(request, "event_text");
    AddLong(request, 7);
    AddText(request, "event_opbase");
    f.runner.RunHook(request, ScriptRunner::kDefaultLimit);
    EXPECT_EQ(g_log, (std::vector<std::string> { "40", "typed", "base", "L7" }));

    // Without an event component the component id is -1.
    g_log.clear();
    ASSERT_TRUE(f.h.Add(2, RecordLocals(1)));
    HookRequest bare = Request(2);
    AddInt(bare, 0x80000003u);
    f.runner.RunHook(bare, ScriptRunner::kDefaultLimit);
    EXPECT_EQ(g_log, (std::vector<std::string> { "-1" }));
}

// Only the first int, 5, has a local to go to. The other ints, the text and the long have to be
// skipped without a report.
TEST(ScriptRunnerQueuesTest, ArgumentsBeyondTheDeclaredLocalsAreDropped)
{
    Fixture f;
    // A fresh state sized for one int local and no object or long locals.
    ASSERT_TRUE(f.h.Add(1, RecordLocals(1)));
    HookRequest request = Request(1);
    for (uint32_t v : { 5u, 6u, 7u, 8u })
        AddInt(request, v);
    AddText(request, "extra");
    AddLong(request, 9);
    f.runner.RunHook(request, ScriptRunner::kDefaultLimit);
    EXPECT_EQ(g_log, (std::vector<std::string> { "5" }));
    EXPECT_TRUE(f.h.reporter.texts.empty());
}

// A new hook must not overtake a suspended run. Script 1 logs 1 and stops at opcode 21; script 2
// would log its 9 at once if it were not queued.
TEST(ScriptRunnerQueuesTest, AHookRaisedWhileARunIsSuspendedRunsAfterItEnds)
{
    Fixture f;
    ASSERT_TRUE(f.h.AddAll({ { 1, "PushInt 1\n20\n21\nPushInt 2\n20\nReturn\n" }, { 2, "PushInt 9\n20\nReturn\n" } }));
    g_hold = true;
    EXPECT_TRUE(f.runner.DeferredQueuesEmpty());
    f.runner.RunHook(Request(1), ScriptRunner::kDefaultLimit);
    ASSERT_EQ(f.runner.Suspended().size(), 1u);
    EXPECT_FALSE(f.runner.DeferredQueuesEmpty()) << "a suspended run is still owed";
    f.runner.RunHook(Request(2), ScriptRunner::kDefaultLimit);
    EXPECT_EQ(f.runner.DeferredHooks().size(), 1u);

    // The resumed run suspends again: the queued hook waits for a later tick.
    f.runner.Tick();
    EXPECT_EQ(g_log, (std::vector<std::string> { "1" }));
    EXPECT_EQ(f.runner.DeferredHooks().size(), 1u);

    g_hold = false;
    // One tick first resumes the suspended run, which logs 2 and ends, and then runs the queued
    // hook, which logs 9.
    f.runner.Tick();
    EXPECT_EQ(g_log, (std::vector<std::string> { "1", "2", "9" }));
    EXPECT_TRUE(f.runner.DeferredHooks().empty());
    EXPECT_TRUE(f.runner.Suspended().empty());
    EXPECT_TRUE(f.runner.DeferredQueuesEmpty());
}

// Local 0 gets the subject, 4, for both triggers. Code 15 also passes the two extra values to
// locals 1 and 2; code 10 does not, so its script finds zeros there.
TEST(ScriptRunnerQueuesTest, TriggersFillTheSubjectAndTheExtraArgumentsOfTheirSlot)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, RecordLocals(3)));
    f.triggers.Map(15, 4, 0, 1);
    f.runner.RunTriggerWithArgs(15, 4, 0, 8, 9);
    EXPECT_EQ(g_log, (std::vector<std::string> { "4", "8", "9" }));

    // A fresh runner, whose first state has held no values yet.
    Fixture other;
    // States keep the values of their locals between runs, so on the first runner the 8 and 9
    // could still stand in locals 1 and 2.
    ASSERT_TRUE(other.h.Add(2, RecordLocals(3)));
    other.triggers.Map(10, 4, 0, 2);
    other.runner.RunTriggerWithArgs(10, 4, 0, 8, 9);
    EXPECT_EQ(g_log, (std::vector<std::string> { "4", "0", "0" }));
}

// While the index answers Pending, the trigger stays queued and each tick asks again. NotFound, by
// contrast, drops it at once.
TEST(ScriptRunnerQueuesTest, ATriggerWaitsWhileTheScriptIndexLoads)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, "PushInt 76\n20\nReturn\n"));
    f.triggers.Map(76, 12, -1, 1);
    f.triggers.pending = true;
    f.runner.RunTrigger(76, 12, -1);
    EXPECT_TRUE(g_log.empty());
    f.runner.Tick();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(f.runner.DeferredTriggers().size(), 1u);
    EXPECT_FALSE(f.runner.DeferredQueuesEmpty()) << "a queued trigger alone counts";
    f.triggers.pending = false;
    f.runner.Tick();
    EXPECT_EQ(g_log, (std::vector<std::string> { "76" }));
    EXPECT_TRUE(f.runner.DeferredTriggers().empty());

    // A trigger without a script is dropped.
    f.runner.RunTrigger(76, 13, -1);
    EXPECT_TRUE(f.runner.DeferredTriggers().empty());
}

// With a budget of 32, each run starts the next from inside opcode 24, so all 32 states are taken
// when the last one asks for another. That hook is queued rather than lost.
TEST(ScriptRunnerQueuesTest, TheThirtyThirdNestedRunIsQueuedForTheNextTick)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, "PushInt 1\n20\n24\nReturn\n"));
    g_nested = Request(1);
    g_nestBudget = int(ScriptRunner::kStateCount);
    f.runner.RunHook(g_nested, ScriptRunner::kDefaultLimit);
    EXPECT_EQ(g_log.size(), size_t(ScriptRunner::kStateCount));
    ASSERT_EQ(f.runner.DeferredHooks().size(), 1u);
    for (uint32_t i = 0; i < ScriptRunner::kStateCount; ++i)
        EXPECT_FALSE(f.runner.InUse(i));
    // The budget is 0 by now, so the queued hook logs its entry without nesting further, for a
    // total of 33.
    f.runner.Tick();
    EXPECT_EQ(g_log.size(), size_t(ScriptRunner::kStateCount) + 1);
    EXPECT_TRUE(f.runner.DeferredHooks().empty());
}

// Opcode 25 runs before and after the suspension. The runner has to ask the domain source again on
// resuming: with the binding from the start, the second entry would read "domain stale".
TEST(ScriptRunnerQueuesTest, AResumedRunSeesTheDomainTableOfNow)
{
    Fixture f;
    ASSERT_TRUE(f.h.Add(1, "25\n21\n25\nReturn\n"));
    VarDomain first;
    VarDomain second;
    VarDomain* current = &first;
    f.runner.SetDomainSource([&](uint32_t id) { return id == 6 ? current : nullptr; });
    g_expectedDomain = &first;
    g_hold = true;
    f.runner.RunHook(Request(1), ScriptRunner::kDefaultLimit);
    // The table is replaced while the run waits.
    current = &second;
    g_expectedDomain = &second;
    g_hold = false;
    f.runner.Tick();
    EXPECT_EQ(g_log, (std::vector<std::string> { "domain ok", "domain ok" }));
}

// The hook type decides what runs. Components 0 and 2 carry a load hook; component 1 has a hook of
// type 1, whose script would add an entry to the log if it ran.
TEST(ScriptRunnerQueuesTest, OpeningAnInterfaceRunsTheLoadHooksOfItsComponents)
{
    Fixture f;
    ASSERT_TRUE(f.h.AddAll({ { 1, RecordLocals(2) }, { 2, RecordLocals(1) } }));
    InterfaceRecordTable records;
    InterfaceStore store(&records, MakeRecordComponent);
    auto tree = MakeHeapShared<DecodedInterface>();
    tree->interfaceId = 7;
    for (uint16_t i = 0; i < 3; ++i) {
        ComponentPtr c = MakeComponent(7, i, Component::kUnset);
        tree->components.PushBack(ChildEntry { 0, c });
        tree->roots.PushBack(ChildEntry { 0, c });
    }
    ComponentHook load;
    load.scriptId = 1;
    AnyValue id;
    // The magic argument for the component id. Both load hooks have the same arguments, yet each
    // resolves this one to its own component: 458752 for index 0 and 458754 for index 2.
    id.SetU32(0x80000003u);
    load.arguments.PushBack(id);
    AnyValue seven;
    seven.SetU32(70);
    load.arguments.PushBack(seven);
    tree->components[0].child->MutableHooks().Set(ScriptRunner::kLoadHookType, load);
    // A click hook is not a load hook.
    ComponentHook click;
    click.scriptId = 2;
    tree->components[1].child->MutableHooks().Set(1, click);
    tree->components[2].child->MutableHooks().Set(ScriptRunner::kLoadHookType, load);
    store.Adopt(tree);
    f.runner.SetInterfaceStore(&store);

    f.runner.RunInterfaceLoadHooks(7);
    EXPECT_EQ(g_log, (std::vector<std::string> { std::to_string(7 << 16), "70", std::to_string(7 << 16 | 2), "70" }));
    g_log.clear();
    // An interface without records: nothing runs and nothing waits.
    f.runner.RunInterfaceLoadHooks(8);
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(f.runner.PendingInterfaceLoads().empty());
}

// Script 1 suspends on its first instruction, so the 32 requests for script 2 all go to the queue.
// If adding them had moved its storage, the address of the first request would have changed.
TEST(ScriptRunnerQueuesTest, TheHookQueueHoldsThirtyTwoRequestsWithoutGrowing)
{
    Fixture f;
    ASSERT_TRUE(f.h.AddAll({ { 1, "21\nReturn\n" }, { 2, "Return\n" } }));
    g_hold = true;
    f.runner.RunHook(Request(1), ScriptRunner::kDefaultLimit);
    const HookRequest* first = nullptr;
    for (int i = 0; i < 32; ++i) {
        f.runner.RunHook(Request(2), ScriptRunner::kDefaultLimit);
        if (first == nullptr)
            first = &f.runner.DeferredHooks()[0].request;
    }
    EXPECT_EQ(f.runner.DeferredHooks().size(), 32u);
    EXPECT_EQ(&f.runner.DeferredHooks()[0].request, first);
}

// A character or a bare table that a caller puts into a subject slot.
class TestSubject final : public ScriptSubject {
public:
    explicit TestSubject(int32_t kind)
        : m_kind(kind)
    {
    }
    [[nodiscard]] int32_t Kind() const override { return m_kind; }
    // Hands out a writable table from a const method, hence the mutable member. Each subject has
    // its own table, so the address tells subjects apart.
    [[nodiscard]] VarDomain* Variables() const override { return &m_variables; }

private:
    int32_t m_kind;
    mutable VarDomain m_variables;
};

// The table in slot 5 goes to domain 7. A character in slot 1 goes to domain 1 if it is a
// non-player and to domain 0 of the second map if it is a player. Opcode 26 logs the bindings on
// both sides of the suspension, and the two entries must be equal.
TEST(ScriptRunnerQueuesTest, SubjectSlotsBindTheirTablesAlsoWhenASuspendedRunResumes)
{
    struct Case {
        const char* name;
        int32_t characterKind; // -1: slot 1 empty
        bool table;            // slot 5 holds a table
        const char* bound;     // domain 7, domain 1, second map's domain 0
    };
    const Case cases[] = {
        { "nothing selected", -1, false, "- - -" },
        { "a table in slot 5", -1, true, "table - -" },
        { "a non-player character", ScriptSubject::kKindNpc, false, "- character -" },
        { "a player goes to the second map", ScriptSubject::kKindPlayer, true, "table - character" },
        { "another kind binds nothing", 0, false, "- - -" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.h.Add(1, "26\n21\n26\nReturn\n"));
        // The application's source answers nothing for these ids: a resume must not lose them.
        f.runner.SetDomainSource([](uint32_t) -> VarDomain* { return nullptr; });
        // Created for every case, even where slot 1 stays empty; the -1 of those cases becomes
        // kind 0, which has no effect because the character is not attached.
        auto character = MakeHeapShared<TestSubject>(std::max(c.characterKind, 0));
        TestSubject table(0);
        g_domainNames[character->Variables()] = "character";
        g_domainNames[table.Variables()] = "table";
        ScriptRef script;
        ASSERT_EQ(f.cache.Get(1, script), ArchiveStatus::Ready);
        // Acquired by hand because the subjects must be placed after the state is acquired and
        // before it runs.
        ScriptVMState* state = f.runner.AcquireState(script);
        ASSERT_NE(state, nullptr);
        // Hold takes a share in the character, and the use count of 1 at the end shows that it was
        // released. Point is given only an address, so the table must live until the run has
        // ended.
        if (c.characterKind >= 0)
            state->Subject(1).Hold(character);
        if (c.table)
            state->Subject(5).Point(&table);
        g_hold = true;
        f.runner.Run(*state, ScriptRunner::kDefaultLimit);
        ASSERT_EQ(f.runner.Suspended().size(), 1u);
        g_hold = false;
        f.runner.Tick();
        EXPECT_EQ(g_log, (std::vector<std::string> { c.bound, c.bound }));
        // The ended run let go of its subjects: the next run on the state starts without them.
        EXPECT_EQ(character.UseCount(), 1);
        EXPECT_EQ(state->SubjectOf(1), nullptr);
        EXPECT_EQ(state->SubjectOf(5), nullptr);
    }
}

} // namespace
} // namespace hvn
