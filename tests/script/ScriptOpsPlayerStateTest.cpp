// Skills, the server slot table and the group record as scripts read them.

#include "script/ScriptDefinitionFixture.h"

#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "vars/GroupState.h"
#include "vars/ServerSlotTable.h"
#include "vars/StatTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

// A fixture without records whose player state answers the stores below.
struct PlayerStateRun {
    // The callbacks capture this and read the fields when they are called, so a test can change
    // members, slots or group after construction and between runs. For the same reason the object
    // must stay where it was constructed: a moved one would leave the callbacks pointing at the
    // old place.
    PlayerStateRun()
        : fixture(DefinitionFixture::SharedRecords::No)
    {
        ScriptPlayerState& player = fixture.environment.PlayerState();
        player.membersWorld = [this] { return members; };
        player.serverSlots = [this] { return &slots; };
        player.group = [this] { return &group; };
    }

    // Runs source and answers its int stack; a failed run answers nullopt.
    std::optional<std::vector<int32_t>> Run(const std::string& source)
    {
        kiln_test::ScriptHarness& h = fixture.harness;
        // Every run its own script id: the cache keeps what it loaded under an id.
        const uint32_t id = m_nextId++;
        EXPECT_TRUE(h.Add(id, source + "Return\n")) << source;
        // nullopt stands for a run that did not finish. A run that finishes with nothing on the
        // stack answers an empty vector, which still tests true, so EXPECT_FALSE on the result
        // checks for failure and not for an empty stack.
        if (!h.Finished(h.Run(id)))
            return std::nullopt;
        // Only the first intCount entries are live. They are copied from the bottom up, so the
        // results stand in the order the script pushed them.
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    }

    DefinitionFixture fixture;
    bool members = false;
    ServerSlotTable slots;
    GroupState group;

private:
    uint32_t m_nextId = 1;
};

// Appends one skill, whose number is the count before the call. The old entries are copied out
// before Reset and written back after it, so the result does not depend on what Reset does with
// them. The last field is level - 1, which lets a test tell the two level reads apart: 9 and 8.
void AddSkill(StatTable& table, const StatType* type, bool tenths, uint32_t experience, int32_t level)
{
    const size_t index = table.Count();
    std::vector<StatTableEntry> keep;
    for (size_t i = 0; i < index; ++i)
        keep.push_back(table[i]);
    table.Reset(index + 1);
    for (size_t i = 0; i < index; ++i)
        table[i] = keep[i];
    table[index] = { type, tenths, experience, level, level - 1 };
}

TEST(ScriptOpsSkillTest, CappedReadsHoldOutsideMembersWorlds)
{
    // The cap is kept in tenths. A skill counted in whole points is therefore held at 1000 / 10 =
    // 100, one counted in tenths at 1000.
    StatType capped;
    capped.capsPresent = true;
    capped.experienceCap = 1000;
    capped.levelCap = 5;
    StatType noneCap = capped;
    // An experience cap of "none" lifts the level cap as well: skill 2 still has levelCap 5, yet
    // 70 reads its full level 9.
    noneCap.experienceCap = StatType::kNoExperienceCap;
    StatType noCaps = capped;
    noCaps.capsPresent = false;

    // Skills: 0 whole points under a 1000-tenths cap, 1 tenths under the same cap, 2 an
    // experience cap of "none", 3 no caps at all.
    const struct {
        bool members;
        int32_t skill;
        // The first three columns are the plain reads and stay the same with and without members;
        // the last two are the capped experience and the capped level.
        std::vector<int32_t> expected; // 1569, 1255, 1342, 1060, 70
    } cases[] = {
        { false, 0, { 5000, 9, 8, 100, 5 } },
        { false, 1, { 5000, 9, 8, 1000, 5 } },
        { false, 2, { 5000, 9, 8, 5000, 9 } },
        { false, 3, { 5000, 9, 8, 5000, 9 } },
        { true,  0, { 5000, 9, 8, 5000, 9 } },
        { true,  1, { 5000, 9, 8, 5000, 9 } },
        { false, 4, { 50, 3, 2, 50, 3 } },
    };
    for (const auto& c : cases) {
        PlayerStateRun run;
        StatTable& stats = run.fixture.environment.stats;
        // The order of these calls gives the skill numbers used in the cases. The last one, skill
        // 4, lies below both caps (50 under 100, 3 under 5), so its capped reads return the values
        // unchanged.
        AddSkill(stats, &capped, false, 5000, 9);
        AddSkill(stats, &capped, true, 5000, 9);
        AddSkill(stats, &noneCap, false, 5000, 9);
        AddSkill(stats, &noCaps, false, 5000, 9);
        AddSkill(stats, &capped, false, 50, 3);
        run.members = c.members;
        std::string source;
        for (int op : { 1569, 1255, 1342, 1060, 70 })
            source += Op(op, { c.skill });
        EXPECT_EQ(run.Run(source), c.expected) << c.skill << (c.members ? " members" : " free");
    }
}

TEST(ScriptOpsSkillTest, CapsCompareUnsigned)
{
    StatType capped;
    capped.capsPresent = true;
    capped.experienceCap = 0xFFFFFFF0u;
    capped.levelCap = -1;
    PlayerStateRun run;
    // The skill counts in tenths, so the cap applies undivided. 0xFFFFFFFE is above 0xFFFFFFF0 and
    // is held there, which reads as -16 in a signed int; the level stays at -2.
    AddSkill(run.fixture.environment.stats, &capped, true, 0xFFFFFFFEu, -2);
    // Experience 0xFFFFFFFE stays under the cap only when compared unsigned; so does level -2
    // under a level cap of -1.
    EXPECT_EQ(run.Run(Op(1060, { 0 }) + Op(70, { 0 })), (std::vector<int32_t> { -16, -2 }));
}

TEST(ScriptOpsSkillTest, SkillNumberOutsideTheTableIsAScriptError)
{
    // The table has one entry, at 0, so 1 is the first number past its end and -1 lies before its
    // start. Each of the five reads has to reject both by itself.
    for (int32_t skill : { 1, -1 }) {
        PlayerStateRun run;
        AddSkill(run.fixture.environment.stats, nullptr, false, 10, 1);
        for (int op : { 1569, 1255, 1342, 1060, 70 })
            EXPECT_FALSE(run.Run(Op(op, { skill }))) << op << " " << skill;
    }
}

TEST(ScriptOpsSlotTableTest, SlotsReadAsTheServerSetThem)
{
    PlayerStateRun run;
    // Type byte 0x0D: kind 5, sub-kind 1.
    run.slots.At(2, 7) = { 0x0D & 7, 0x0D >> 3, 65535, 11, -12, 13, 14 };
    run.slots.At(1, 3) = { 1, 0, 4, 0, 0, 0, 0 };
    run.slots.At(0, 1) = { 2, 0, 5, 0, 0, 0, 0 };
    // The first four answer 1 for one kind each: 530 for 0, 1730 for 1, 1161 for 2 and 434 for 5.
    // 707 follows the sub-kind, and the last five read the remaining fields in their order in the
    // entry.
    const int ops[] = { 530, 1730, 1161, 434, 707, 672, 1301, 217, 742, 296 };
    const struct {
        int32_t slot;
        int32_t row;
        std::vector<int32_t> expected;
    } cases[] = {
        { 7, 2, { 0, 0, 0, 1, 1, 65535, 11, -12, 13, 14 } },
        { 3, 1, { 0, 1, 0, 0, 0, 4, 0, 0, 0, 0 } },
        { 1, 0, { 0, 0, 1, 0, 0, 5, 0, 0, 0, 0 } },
        { 0, 0, { 1, 0, 0, 0, 0, -1, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        std::string source;
        for (int op : ops)
            source += Op(op, { c.slot, c.row });
        EXPECT_EQ(run.Run(source), c.expected) << c.row << "/" << c.slot;
    }
}

TEST(ScriptOpsSlotTableTest, RowsAndSlotsOutsideTheTableAreScriptErrors)
{
    PlayerStateRun run;
    const struct {
        int32_t slot;
        int32_t row;
    } cases[] = { { 0, 3 }, { 8, 0 }, { -1, 0 }, { 0, -1 } };
    for (const auto& c : cases)
        EXPECT_FALSE(run.Run(Op(672, { c.slot, c.row }))) << c.row << "/" << c.slot;
    // The far corner is still inside, and the same fixture runs on after four failed scripts.
    EXPECT_EQ(run.Run(Op(672, { 7, 2 })), (std::vector<int32_t> { -1 }));
}

std::unique_ptr<GroupMember> Member(const char* name, int32_t state)
{
    auto member = std::make_unique<GroupMember>();
    member->name = String(name);
    member->state = state;
    return member;
}

TEST(ScriptOpsGroupTest, StateSummary)
{
    const struct {
        std::vector<int32_t> states;
        int32_t expected;
    } cases[] = {
        { {}, 0 },           { { 1, 1, 0 }, 0 }, { { 1, 1 }, 1 },
        { { 3, 0, 1 }, 3 },  { { 2, 1 }, 2 },    { { 1, 3 }, 1 },
    };
    for (const auto& c : cases) {
        PlayerStateRun run;
        run.group.present = true;
        for (int32_t s : c.states)
            run.group.members.push_back(Member("m", s));
        EXPECT_EQ(run.Run(Op(207, {})), (std::vector<int32_t> { c.expected })) << c.states.size();
    }
}

TEST(ScriptOpsGroupTest, HeaderNamesAndMembers)
{
    PlayerStateRun run;
    GroupState& g = run.group;
    g.present = true;
    g.id = 119999;
    g.name = String("Crew");
    g.flag = true;
    g.shortValue = -3;
    // The 16-bit values are read as signed: 0xFFFF comes back from 990 as -1, and 960 answers 1
    // for -1 but 0 for 65535. In the same way the member's 0xFFFE reads as -2.
    g.value2 = 0xFFFF;
    g.names = { String("first"), String("second") };
    auto member = Member("Ada", 1);
    member->firstFlag = true;
    member->value = 0xFFFE;
    member->valuePresent = true;
    member->rank = 200;
    member->tag = 7;
    member->stats.Reset(2);
    // The last operand of 1333 picks the field of this entry: 1 gives the level 15, 0 the
    // experience 1234.
    member->stats[1] = { nullptr, false, 1234, 15, 14 };
    g.members.push_back(std::move(member));

    const std::string source = Op(950, {}) + Op(1393, {}) + Op(1001, {}) + Op(990, {}) + Op(960, { -1 })
        + Op(960, { 65535 }) + Op(791, {}) + Op(28, {}) + Op(1269, {}) + Op(1237, { 0 }) + Op(352, { 0 })
        + Op(104, { 0 }) + Op(416, { 0 }) + Op(896, { 0 }) + Op(1514, { 0 }) + Op(1333, { 0, 1, 1 })
        + Op(1333, { 0, 1, 0 }) + Op(1005, {}) + Op(311, { 1 }) + Op(935, { 0 });
    // Twenty operations leave seventeen ints, because 1005, 311 and 935 push their names as texts,
    // checked below.
    EXPECT_EQ(run.Run(source), (std::vector<int32_t> { 1, 1, -3, -1, 1, 0, 1, 2, 1, 1, -2, 1, 200, 1, 7, 15, 1234 }));
    EXPECT_EQ(run.fixture.Texts(), (std::vector<std::string> { "Crew", "second", "Ada" }));
}

TEST(ScriptOpsGroupTest, StampAgeUsesThePlayerClockOffset)
{
    PlayerStateRun run;
    run.group.present = true;
    run.group.id = 10000;
    // Taken before the script runs, so the age it computes can be equal or larger but not smaller;
    // hence the lower bounds instead of exact values.
    const uint64_t now = run.fixture.environment.MonotonicMilliseconds();
    // Without a player record the offset is 0: the age is at least the clock's own.
    auto plain = run.Run(Op(1672, {}));
    ASSERT_TRUE(plain);
    EXPECT_GE(uint32_t((*plain)[0]), uint32_t((now - 10000) / 1000));
    // A server clock a day behind the local one makes the stamp a day older.
    LocalPlayerInfo player;
    // The offset is subtracted from the local clock, so a negative one adds to the age: 86400000
    // ms are 86400 seconds.
    player.timeOffset = -int64_t(86400000);
    run.fixture.environment.Client().localPlayer = [&player] { return &player; };
    auto shifted = run.Run(Op(1672, {}));
    ASSERT_TRUE(shifted);
    EXPECT_GE(uint32_t((*shifted)[0]) - uint32_t((*plain)[0]), 86400u);
}

TEST(ScriptOpsGroupTest, ReadsWithoutARecordOrOutsideTheListsAreScriptErrors)
{
    {
        PlayerStateRun run;
        // 950 is the question whether there is a record, so it answers 0 where the other reads
        // fail the run.
        EXPECT_EQ(run.Run(Op(950, {})), (std::vector<int32_t> { 0 }));
        for (int op : { 1005, 1393, 1001, 990, 791, 1672, 28, 1269, 207 })
            EXPECT_FALSE(run.Run(Op(op, {}))) << op;
        EXPECT_FALSE(run.Run(Op(960, { 0 })));
    }
    PlayerStateRun run;
    run.group.present = true;
    // One name, one member and two stat entries: index 1 is out of range for the first two but is
    // the last valid one for the stats, as the passing 1333 run shows.
    run.group.names = { String("only") };
    run.group.members.push_back(Member("one", 1));
    run.group.members.front()->stats.Reset(2);
    for (int op : { 935, 1237, 352, 104, 416, 896, 1514 }) {
        EXPECT_FALSE(run.Run(Op(op, { 1 }))) << op;
        EXPECT_FALSE(run.Run(Op(op, { -1 }))) << op;
    }
    EXPECT_FALSE(run.Run(Op(311, { 1 })));
    EXPECT_FALSE(run.Run(Op(1333, { 0, 2, 1 })));
    EXPECT_FALSE(run.Run(Op(1333, { 1, 0, 1 })));
    EXPECT_TRUE(run.Run(Op(1333, { 0, 1, 1 })));
    // An emptied group has no record again.
    run.group.Clear();
    EXPECT_EQ(run.Run(Op(950, {})), (std::vector<int32_t> { 0 }));
}

} // namespace
} // namespace hvn
