// The trigger scripts of the interfaces attached to world targets, run on a script runner: the
// script of (trigger, interface) with the target's argument, only while the runner is idle and
// never queued for later.

#include "app/AppTargetTriggers.h"
#include "core/HeapShared.h"
#include "scene/Character.h"

#include "script/ScriptCache.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptSources.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Test operations: 20 records the top int, 21 suspends while g_targetTriggerHold is set, 24 asks
// the triggers of g_targetTriggersNested for trigger 26 of interface 7 (argument 99) from inside
// the run.
std::vector<std::string> g_targetTriggerLog;
bool g_targetTriggerHold = false;
AppTargetTriggers* g_targetTriggersNested = nullptr;

const ScriptStatus* TargetTriggerRecord(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    g_targetTriggerLog.push_back(std::to_string(v));
    return ScriptStatuses::Ok();
}

const ScriptStatus* TargetTriggerHold(KilnApp*, ScriptVMState&)
{
    return g_targetTriggerHold ? ScriptStatuses::Suspend() : ScriptStatuses::Ok();
}

const ScriptStatus* TargetTriggerNested(KilnApp*, ScriptVMState&)
{
    if (g_targetTriggersNested != nullptr)
        g_targetTriggersNested->RunTargetTrigger(26, 7, 99, WorldTargetQuery {});
    return ScriptStatuses::Ok();
}

// Records slot 1's subject as "kind:index", or "none".
const ScriptStatus* TargetTriggerSubject(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.SubjectOf(1);
    g_targetTriggerLog.push_back(subject == nullptr ? "none"
                                                    : std::to_string(subject->Kind()) + ":" +
                                                          std::to_string(subject->EntityIndex()));
    return ScriptStatuses::Ok();
}

const ScriptOpEntry* TargetTriggerTable()
{
    static const ScriptOpTable::Table table = [] {
        ScriptOpTable::Table t = ScriptOpTable::Build();
        t[20].handler = &TargetTriggerRecord;
        t[21].handler = &TargetTriggerHold;
        t[24].handler = &TargetTriggerNested;
        t[22].handler = &TargetTriggerSubject;
        return t;
    }();
    return table.data();
}

// Trigger scripts by the first key of (code, subject, category); Pending while `pending`.
class TargetTriggerIndex final : public ScriptTriggerIndex {
public:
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
    void Map(int32_t code, int32_t subject, uint32_t id) { ids[ScriptCache::TriggerKeys(code, subject, -1)[0]] = id; }

    std::map<uint32_t, uint32_t> ids;
    bool pending = false;
};

class AppTargetTriggersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_targetTriggerLog.clear();
        g_targetTriggerHold = false;
        g_targetTriggersNested = &triggers;
        // Trigger 26 of interface 7 records its argument; 24 of interface 7 records it plus 1000.
        ASSERT_TRUE(h.Add(1, ".locals int=1\nPushIntLocal 0\n20\nReturn\n"));
        ASSERT_TRUE(h.Add(2, ".locals int=1\nPushIntLocal 0\nPushInt 1000\nAdd\n20\nReturn\n"));
        index.Map(26, 7, 1);
        index.Map(24, 7, 2);
    }
    void TearDown() override { g_targetTriggersNested = nullptr; }

    kiln_test::ScriptHarness h;
    TargetTriggerIndex index;
    ScriptCache cache { &h.files, nullptr, &index };
    ScriptRunner runner { nullptr, &cache, &h.reporter, TargetTriggerTable() };
    AppTargetTriggers triggers { [this] { return &runner; } };
};

TEST_F(AppTargetTriggersTest, TheTriggerOfTheInterfaceRunsWithTheTargetsArgument)
{
    struct Case {
        const char* name;
        int32_t trigger;
        int32_t subject;
        int32_t argument;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"placed object",             26, 7, 4242, {"4242"}},
        {"character",                 24, 7, -5,   {"995"}},
        {"no script for the trigger", 27, 7, 1,    {}},
        {"another interface",         26, 8, 1,    {}},
    };
    for (const Case& c : cases) {
        g_targetTriggerLog.clear();
        triggers.RunTargetTrigger(c.trigger, c.subject, c.argument, WorldTargetQuery {});
        EXPECT_EQ(g_targetTriggerLog, c.log) << c.name;
        EXPECT_TRUE(h.reporter.texts.empty()) << c.name;
        EXPECT_TRUE(runner.Idle()) << c.name;
        EXPECT_TRUE(runner.DeferredQueuesEmpty()) << c.name;
    }
}

TEST_F(AppTargetTriggersTest, ARunInProgressOrAnIndexStillLoadingSkipsTheTriggerWithoutQueueingIt)
{
    // A run suspended by its operation: the trigger is skipped, and nothing of it runs once the
    // suspended run resumes and the queues are worked off.
    ASSERT_TRUE(h.Add(3, "PushInt 1\n20\n21\nPushInt 2\n20\nReturn\n"));
    g_targetTriggerHold = true;
    ScriptRef held;
    ASSERT_EQ(cache.Get(3, held), ArchiveStatus::Ready);
    ScriptVMState* state = runner.AcquireState(held);
    ASSERT_NE(state, nullptr);
    g_targetTriggerLog.clear();
    ASSERT_NE(runner.Run(*state, ScriptRunner::kDefaultLimit), nullptr);
    ASSERT_FALSE(runner.Idle());
    triggers.RunTargetTrigger(26, 7, 11, WorldTargetQuery {});
    g_targetTriggerHold = false;
    runner.Tick();
    EXPECT_EQ(g_targetTriggerLog, (std::vector<std::string> {"1", "2"}));
    EXPECT_TRUE(runner.Idle());

    // Asked from inside a run (operation 24): skipped; the outer run goes on.
    ASSERT_TRUE(h.Add(4, "24\nPushInt 5\n20\nReturn\n"));
    index.Map(26, 9, 4);
    g_targetTriggerLog.clear();
    triggers.RunTargetTrigger(26, 9, 0, WorldTargetQuery {});
    EXPECT_EQ(g_targetTriggerLog, (std::vector<std::string> {"5"}));

    // The trigger index still loading: nothing runs and nothing waits.
    index.pending = true;
    g_targetTriggerLog.clear();
    triggers.RunTargetTrigger(26, 7, 11, WorldTargetQuery {});
    index.pending = false;
    runner.Tick();
    EXPECT_TRUE(g_targetTriggerLog.empty());
    EXPECT_TRUE(runner.DeferredQueuesEmpty());
    EXPECT_TRUE(h.reporter.texts.empty());
}

TEST_F(AppTargetTriggersTest, WithoutARunnerNothingRuns)
{
    AppTargetTriggers none { [] { return static_cast<ScriptRunner*>(nullptr); } };
    none.RunTargetTrigger(26, 7, 1, WorldTargetQuery {});
    AppTargetTriggers empty { {} };
    empty.RunTargetTrigger(26, 7, 1, WorldTargetQuery {});
    EXPECT_TRUE(g_targetTriggerLog.empty());
}

// A target that gives a subject: the run finds it in slot 1, and the slot lets go of it when the
// run ends, so the character is not kept beyond the run.
TEST_F(AppTargetTriggersTest, ACharacterTargetIsTheRunsSubjectUntilTheRunEnds)
{
    ASSERT_TRUE(h.Add(5, "22\nReturn\n"));
    index.Map(24, 11, 5);
    index.Map(27, 11, 5);
    WeakPtr<ScriptSubject> given;
    AppTargetTriggers withSubjects {[this] { return &runner; }, [&given](const WorldTargetQuery& target) {
        if (target.kind != WorldTargetQuery::Kind::Character)
            return SharedPtr<ScriptSubject>();
        SharedPtr<ScriptSubject> subject(MakeHeapShared<TargetCharacterSubject>(1, target.id, SharedPtr<Character>()));
        given = subject;
        return subject;
    }};
    WorldTargetQuery character;
    character.id = 40;
    g_targetTriggerLog.clear();
    withSubjects.RunTargetTrigger(24, 11, 40, character);
    WorldTargetQuery stack;
    stack.kind = WorldTargetQuery::Kind::TileStack;
    withSubjects.RunTargetTrigger(27, 11, 4, stack);
    EXPECT_EQ(g_targetTriggerLog, (std::vector<std::string> {"1:40", "none"}));
    EXPECT_FALSE(given.Lock()) << "the finished run still holds the subject";
    EXPECT_TRUE(h.reporter.texts.empty());
}

} // namespace
