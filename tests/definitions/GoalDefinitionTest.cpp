// Goals on golden records: the opcodes, the counts PostDecode completes, and evaluation against a
// player, with prerequisite goals fetched through a manager.

#include "VectorInts.h"
#include "FakeRecordSource.h"
#include "GoldenRecords.h"

#include "archive/ArchiveHandle.h"
#include "definitions/GoalDefinition.h"
#include "definitions/TypedDefinitionManager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

std::vector<int32_t> SlotSizes(const GoalDefinition::SlotLists& lists)
{
    std::vector<int32_t> sizes;
    for (const auto& list : lists)
        sizes.push_back(int32_t(list.Size()));
    return sizes;
}

// A player whose stats, variables and requirement sets a test sets; everything else is 0.
struct Player final : GoalPlayerState {
    std::map<int32_t, int32_t> stats;
    std::map<int32_t, int32_t> variables;
    std::map<int32_t, int32_t> bits;
    std::map<int32_t, bool> sets;
    int32_t StatLevel(int32_t stat) override { return stats.contains(stat) ? stats[stat] : 0; }
    int32_t VariableValue(int32_t id) override { return variables.contains(id) ? variables[id] : 0; }
    int32_t VariableBitValue(int32_t id) override { return bits.contains(id) ? bits[id] : 0; }
    bool RequirementSetMet(int32_t id) override { return sets.contains(id) && sets[id]; }
};

std::unique_ptr<GoalDefinition> Goal(const char* name, DefinitionTypeManager* manager = nullptr, int32_t id = 1)
{
    auto goal = std::make_unique<GoalDefinition>(manager, id);
    EXPECT_EQ(DecodeBytes(*goal, GoldenRecord(name)), ArchiveStatus::Ready) << name;
    return goal;
}

TEST(GoalDefinition, EmptyRecordCompletesTheCounts)
{
    auto goal = Goal("goal-empty");
    EXPECT_EQ(goal->requiredSlots, 0);
    EXPECT_TRUE(goal->slotRequiredCounts.IsEmpty());
    EXPECT_EQ(Ints(goal->partRequiredCounts), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(goal->requiredParts, 1);
    EXPECT_EQ(Ints(goal->partEntryCounts), (std::vector<int32_t> { 0 }));
    EXPECT_EQ(goal->satisfiedUntilDay, -1);
    EXPECT_TRUE(goal->switchA);
    EXPECT_EQ(goal->byteTriple, (std::array<int32_t, 3> { -1, -1, -1 }));
}

TEST(GoalDefinition, ScalarOpcodesAndKeyedTexts)
{
    auto goal = Goal("goal-scalars");
    EXPECT_STREQ(goal->primaryText.CStr(), "Goal");
    ASSERT_EQ(goal->keyedTexts.Size(), 2u);  // sorted by key; the repeated key 5 keeps "five"
    EXPECT_EQ(goal->keyedTexts[0].key, 2);
    EXPECT_STREQ(goal->keyedTexts[0].text.CStr(), "two");
    EXPECT_EQ(goal->keyedTexts[1].key, 5);
    EXPECT_STREQ(goal->keyedTexts[1].text.CStr(), "five");
    EXPECT_EQ(goal->groupId, 12);
    EXPECT_EQ(goal->referenceId, 70000);
    EXPECT_EQ(goal->points, 25);
    EXPECT_EQ(goal->satisfiedUntilDay, 500);
    EXPECT_STREQ(goal->secondaryText.CStr(), "Second");
    EXPECT_EQ(goal->subgroupId, 3);
    EXPECT_TRUE(goal->disabled);
    EXPECT_EQ(goal->extraByte, 200);
    EXPECT_FALSE(goal->switchA);
    EXPECT_EQ(goal->secondaryId, 0xFFFE);
    EXPECT_TRUE(goal->switchB);
    EXPECT_EQ(goal->byteTriple, (std::array<int32_t, 3> { 1, 2, 3 }));
}

TEST(GoalDefinition, StartEntriesGoToTheirSlots)
{
    auto goal = Goal("goal-slots");
    const auto& stats = goal->start[GoalDefinition::kStats];
    EXPECT_EQ(SlotSizes(stats), (std::vector<int32_t> { 0, 0, 0, 0, 0, 2 }));
    EXPECT_EQ(stats[5][0].param, 10);
    EXPECT_EQ(Ints(stats[5][0].ids), (std::vector<int32_t> { 1, 2 }));
    EXPECT_STREQ(stats[5][0].text.CStr(), "a");
    EXPECT_EQ(stats[5][0].extra, -1);
    EXPECT_EQ(stats[5][1].param, 20);  // record order kept
    const auto& variables = goal->start[GoalDefinition::kVariables];
    EXPECT_EQ(SlotSizes(variables), (std::vector<int32_t> { 1 }));  // exactly n (1) lists
    EXPECT_EQ(variables[0][0].param, 40000);  // a 32-bit parameter
    const auto& bitEntry = goal->start[GoalDefinition::kVariableBits][1][0];
    EXPECT_EQ(Ints(bitEntry.ids), (std::vector<int32_t> { 9 }));
    EXPECT_EQ(bitEntry.param, 1);
    EXPECT_EQ(bitEntry.extra, 4);
    EXPECT_STREQ(bitEntry.text.CStr(), "bit");
    const auto& idEntry = goal->start[GoalDefinition::kGoals][2][0];
    EXPECT_EQ(Ints(idEntry.ids), (std::vector<int32_t> { 300 }));
    EXPECT_EQ(idEntry.param, -1);
    EXPECT_EQ(SlotSizes(goal->start[GoalDefinition::kRequirementSets]), (std::vector<int32_t> { 1 }));
    // PostDecode: one slot requiring all six entries, one slot required.
    EXPECT_EQ(goal->CountStartRequirements(), 6);
    EXPECT_EQ(Ints(goal->slotRequiredCounts), (std::vector<int32_t> { 6 }));
    EXPECT_EQ(goal->requiredSlots, 1);
}

TEST(GoalDefinition, PartCountsFromOpcode30)
{
    auto goal = Goal("goal-parts");
    EXPECT_EQ(Ints(goal->partRequiredCounts), (std::vector<int32_t> { 2, 2, 1 }));
    EXPECT_EQ(Ints(goal->partEntryCounts), (std::vector<int32_t> { 1, 2, 1 }));
    EXPECT_EQ(goal->requiredParts, 3);
}

TEST(GoalDefinition, MarkerOneGivesAnEmptyTextAndReadsNothingMore)
{
    auto goal = Goal("goal-marker");
    EXPECT_TRUE(goal->primaryText.IsEmpty());
    EXPECT_EQ(goal->points, 9);
}

TEST(GoalEvaluation, Cases)
{
    struct Case {
        const char* what;
        const char* record;
        std::map<int32_t, int32_t> stats;
        int32_t day;
        int32_t expected;
    } const cases[] = {
        { "best part of two",        "goal-eval-two-parts",   { { 0, 10 }, { 1, 5 } },              0,   7500 },
        { "second part met",         "goal-eval-two-parts",   { { 0, 10 }, { 1, 5 }, { 2, 10 } },   0,   kGoalCompleted },
        { "two best of three",       "goal-eval-three-parts", { { 0, 4 }, { 1, 10 }, { 2, 8 } },    0,   9000 },
        { "before the day",          "goal-eval-day",         { { 0, 5 } },                         499, kGoalSatisfied },
        { "before the day, done",    "goal-eval-day",         { { 0, 10 } },                        499, kGoalCompleted },
        { "on the day",              "goal-eval-day",         { { 0, 5 } },                         500, 5000 },
        { "disabled though met",     "goal-eval-disabled",    { { 0, 99 } },                        0,   kGoalDisabled },
        { "empty goal",              "goal-empty",            {},                                   0,   0 },
        { "no parts required",       "goal-eval-zero-parts",  {},                                   0,   0 },
        { "part without entries",    "goal-eval-empty-part",  { { 0, 5 } },                         0,   5000 / 2 },
    };
    for (const Case& c : cases) {
        auto goal = Goal(c.record);
        Player player;
        player.stats = c.stats;
        EXPECT_EQ(goal->EvaluateFresh(player, c.day), c.expected) << c.what;
    }
}

TEST(GoalEvaluation, ZeroThresholdWithANegativeSumIsNotADivision)
{
    auto goal = Goal("goal-eval-zero-threshold");
    Player player;
    player.variables = { { 0, -7 }, { 1, 5 } };
    // Entry 0 (threshold 0, value -7) adds nothing; entry 1 is met: half the goal.
    EXPECT_EQ(goal->EvaluateFresh(player, 0), 5000);
}

TEST(GoalEvaluation, StartBlockedIsRecordedInTheMemo)
{
    auto goal = Goal("goal-eval-start", nullptr, 33);
    ASSERT_EQ(goal->requiredSlots, 1);
    Player player;
    GoalMemo memo;
    EXPECT_EQ(goal->Evaluate(player, 0, memo), kGoalStartBlocked);
    ASSERT_NE(memo.Find(33), nullptr);
    EXPECT_EQ(*memo.Find(33), kGoalStartBlocked);
    player.stats = { { 0, 10 } };
    GoalMemo second;
    EXPECT_EQ(goal->Evaluate(player, 0, second), 0);
    EXPECT_EQ(second.Find(33), nullptr);
}

TEST(GoalEvaluation, BitEntriesTestDifferentlyInPartsAndSlots)
{
    auto goal = Goal("goal-eval-bits");
    struct Case {
        int32_t variable;
        bool startMet;
    } const cases[] = {
        { 0,      false },  // bit 3 clear: equal to the expected 0
        { 1 << 3, true },
    };
    for (const Case& c : cases) {
        Player player;
        player.variables = { { 5, c.variable } };
        GoalMemo memo;
        EXPECT_EQ(goal->CheckStartRequirements(player, 0, memo), c.startMet) << c.variable;
        // The completion part counts a bit of at least 0 as met whatever the bit.
        EXPECT_EQ(goal->EvaluateFresh(player, 0), kGoalCompleted) << c.variable;
    }
}

// Goals of type 85 (group shift 7) served from memory: goal id's record is records[id].
struct GoalStore {
    // Records in `pending` are answered Pending three times first.
    explicit GoalStore(const std::map<int32_t, std::vector<uint8_t>>& records, const std::set<int32_t>& pending = {})
    {
        for (const auto& [id, bytes] : records)
            source.Put(uint32_t(id) >> 7, uint32_t(id) & 127, bytes, pending.contains(id) ? 3 : 0);
        manager = std::make_unique<TypedDefinitionManager<GoalDefinition>>(DefinitionCacheKind::Lru, &source, &archive,
                                                                          &descriptor, 0);
    }
    SharedRef<GoalDefinition> Get(int32_t id)
    {
        ArchiveStatus status = ArchiveStatus::NotFound;
        SharedRef<GoalDefinition> goal = *manager->Get(id, &status);
        EXPECT_EQ(status, ArchiveStatus::Ready) << id;
        return goal;
    }
    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 85, 7 };
    std::unique_ptr<TypedDefinitionManager<GoalDefinition>> manager;
};

// One part whose only entry is prerequisite goal `prerequisite` (opcode 15, key 0).
std::vector<uint8_t> Requires(int32_t prerequisite)
{
    return { 15, 1, 0, uint8_t(prerequisite >> 8), uint8_t(prerequisite), 0 };
}

// Completed by stat 0 at level 1 (opcode 12: key 0, threshold 1, no text, stat 0).
const std::vector<uint8_t> kStatGoal = { 12, 1, 0, 1, 1, 1, 0, 0, 0 };
// Satisfied before day 500 (opcode 6), completed by stat 1 at level 1.
const std::vector<uint8_t> kDayGoal = { 6, 0x01, 0xF4, 12, 1, 0, 1, 1, 1, 0, 1, 0 };

TEST(GoalEvaluation, PrerequisiteGoalsThroughTheManager)
{
    GoalStore store({ { 0, GoldenRecord("goal-eval-prerequisite") }, { 1, kDayGoal }, { 2, Requires(1) } });
    SharedRef<GoalDefinition> goal = store.Get(0);
    Player statZero;
    statZero.stats = { { 0, 1 } };
    // Stat met, prerequisite satisfied (-3) before its day: the part counts as satisfied, and the
    // prerequisite's status is remembered.
    GoalMemo memo;
    EXPECT_EQ(goal->Evaluate(statZero, 10, memo), kGoalSatisfied);
    ASSERT_NE(memo.Find(1), nullptr);
    EXPECT_EQ(*memo.Find(1), kGoalSatisfied);
    // After the day the prerequisite is progress 0: only the stat's half of the goal.
    EXPECT_EQ(goal->EvaluateFresh(statZero, 600), 5000);
    Player both;
    both.stats = { { 0, 1 }, { 1, 1 } };
    EXPECT_EQ(goal->EvaluateFresh(both, 600), kGoalCompleted);
    // A goal whose prerequisite completes through its own stat.
    EXPECT_EQ(store.Get(2)->EvaluateFresh(both, 600), kGoalCompleted);
}

TEST(GoalEvaluation, MissingOrPendingPrerequisiteIsNotMet)
{
    // Goal 0 requires goal 5, which the index does not list; goal 1 requires goal 2, still on its way.
    GoalStore store({ { 0, Requires(5) }, { 1, Requires(2) }, { 2, kStatGoal } }, { 2 });
    Player player;
    player.stats = { { 0, 1 } };
    GoalMemo memo;
    EXPECT_EQ(store.Get(0)->Evaluate(player, 0, memo), 0);
    EXPECT_EQ(memo.Find(5), nullptr);
    GoalMemo pending;
    EXPECT_EQ(store.Get(1)->Evaluate(player, 0, pending), 0);
    EXPECT_EQ(pending.Find(2), nullptr);  // asked again by the next evaluation
    // Once the record has arrived the same goal is completed.
    ArchiveStatus status = ArchiveStatus::Pending;
    for (int i = 0; i < 10 && status != ArchiveStatus::Ready; ++i)
        (void)store.manager->Get(2, &status);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    EXPECT_EQ(store.Get(1)->EvaluateFresh(player, 0), kGoalCompleted);
}

TEST(GoalEvaluation, PrerequisiteCycleEnds)
{
    // 0 requires 1, 1 requires 2, 2 requires 0; and 3 requires itself in a start slot.
    const std::vector<uint8_t> selfStart = { 11, 1, 0, 0, 3, 0 };
    GoalStore store({ { 0, Requires(1) }, { 1, Requires(2) }, { 2, Requires(0) }, { 3, selfStart } });
    Player player;
    EXPECT_EQ(store.Get(0)->EvaluateFresh(player, 0), 0);
    EXPECT_EQ(store.Get(3)->EvaluateFresh(player, 0), kGoalStartBlocked);
}

TEST(GoalEvaluation, LongChainEndsAtTheDepthLimit)
{
    // Goal i requires goal i + 1; the last is completed by stat 0. A chain within the limit is
    // completed all the way up; one beyond it is cut short without exhausting the stack.
    for (int32_t length : { 500, int32_t(GoalDefinition::kMaxPrerequisiteDepth) + 200 }) {
        std::map<int32_t, std::vector<uint8_t>> records;
        for (int32_t id = 0; id + 1 < length; ++id)
            records[id] = Requires(id + 1);
        records[length - 1] = kStatGoal;
        GoalStore store(records);
        Player player;
        player.stats = { { 0, 1 } };
        const bool withinLimit = length <= int32_t(GoalDefinition::kMaxPrerequisiteDepth);
        EXPECT_EQ(store.Get(0)->EvaluateFresh(player, 0), withinLimit ? kGoalCompleted : 0) << length;
    }
}

} // namespace
