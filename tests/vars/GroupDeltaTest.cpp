/*
 * Feeds hand-built message bodies to the group delta handler and checks the group state they
 * produce. A body carries an update number and a list of typed parts. It applies when that number
 * equals the state's own, which then advances by one, so consecutive deltas within a test must
 * count up. A stale number is dropped yet still reported as handled, whereas a bad part is an
 * error that leaves the state as it was. The last test covers the level and experience table on
 * its own.
 */
#include "vars/GroupDelta.h"

#include "core/PacketBuffer.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// One stat type and the variables the tests name: group variable 5 (int), group bit field 6
// (bits 4..7 of variable 5), member variable 9 (int).
class Definitions : public GroupDefinitions {
public:
    Definitions()
    {
        VarTypeRegistry::Build();
        stat.maxLevel = 99;
        // A level is the number of thresholds reached: 0 experience reaches two of them and is
        // level 2, 83 is level 3 and 174 is level 4.
        stat.thresholds = {0, 0, 83, 174};
    }
    size_t StatTypeCount() const override { return 1; }
    const StatType* GetStatType(size_t) const override { return &stat; }
    bool FindGroupVariable(int32_t id, VarRef& out) const override { return Int(id, 5, out); }
    // The bit field has its own id but lives inside variable 5, so writing it changes that
    // variable.
    bool FindGroupBits(int32_t id, VarBitRef& out) const override
    {
        if (id != 6)
            return false;
        (void)Int(5, 5, out.base);
        out.lowBit = 4;
        out.highBit = 7;
        return true;
    }
    bool FindMemberVariable(int32_t id, VarRef& out) const override { return Int(id, 9, out); }

    StatType stat;

private:
    // Leaves out untouched and returns false for any id but the known one, which gives the tests
    // their unknown variables.
    static bool Int(int32_t id, int32_t known, VarRef& out)
    {
        if (id != known)
            return false;
        out = VarRef {};
        out.id = id;
        out.type = VarTypeRegistry::Type0();
        return true;
    }
};

// Builds a delta body: 8 leading bytes, the update number, then the given part bytes.
std::vector<uint8_t> Delta(uint32_t update, std::vector<uint8_t> parts)
{
    // The number is written high byte first: update 7 becomes 0, 0, 0, 7 after the leading bytes.
    std::vector<uint8_t> body(8, 0xEE);
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(uint8_t(update >> shift));
    body.insert(body.end(), parts.begin(), parts.end());
    return body;
}

// A member record with name: "Al", flags 1, one experience value, no variables, value 0x0102,
// rank, state 4, tag 5.
std::vector<uint8_t> MemberRecord(uint8_t rank, uint32_t experience = 830)
{
    return {'A', 'l', 0, 1, 1, uint8_t(experience >> 24), uint8_t(experience >> 16), uint8_t(experience >> 8),
            uint8_t(experience), 0, 0, 1, 2, rank, 4, 5};
}

// The state may be null, and one test passes it that way to check for an error.
HandlerStatus Handle(GroupState* state, const Definitions& definitions, const std::vector<uint8_t>& body)
{
    PacketBuffer buffer = PacketBuffer::View(body.data(), body.size());
    return HandleGroupDelta(buffer, state, definitions);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> pieces)
{
    std::vector<uint8_t> out;
    for (const auto& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class GroupDeltaTest : public ::testing::Test {
protected:
    // Three members with ranks 3, 5, 5 and update number 7.
    void SetUp() override
    {
        state.updateNumber = 7;
        auto add = Concat({{1, 255}, MemberRecord(3), {1, 255}, MemberRecord(5), {1, 255}, MemberRecord(5)});
        // Sent with number 7 to match the state, so every test starts at 8 with three members.
        ASSERT_EQ(Handle(&state, definitions, Delta(7, add)), HandlerStatus::Handled);
        ASSERT_EQ(state.members.size(), 3u);
    }

    Definitions definitions;
    GroupState state;
};

TEST_F(GroupDeltaTest, DeltaAppliesOnceInSequence)
{
    EXPECT_EQ(state.updateNumber, 8u);
    const GroupMember& m = *state.members[0];
    EXPECT_EQ(std::string(m.name.CStr()), "Al");
    EXPECT_TRUE(m.firstFlag);
    EXPECT_EQ(m.value, 0x0102);
    EXPECT_EQ(m.state, 4);
    EXPECT_EQ(m.tag, 5);
    EXPECT_EQ(m.stats[0].experience, 830u);
    // Experience is in tenths here: 830 counts as 83, which just reaches the third threshold.
    EXPECT_EQ(m.stats[0].baseLevel, 3);

    std::vector<uint8_t> again = Delta(7, Concat({{1, 255}, MemberRecord(1)}));
    EXPECT_EQ(Handle(&state, definitions, again), HandlerStatus::Handled);
    EXPECT_EQ(state.members.size(), 3u); // out of sequence: dropped
    EXPECT_EQ(Handle(&state, definitions, Delta(8, {0})), HandlerStatus::Handled);
    EXPECT_EQ(state.updateNumber, 9u); // no parts still advances
}

// Ranks start as 3, 5, 5, and the first of equal ranks wins, giving index 1. The index is worked
// out again when a list changes, so a rank change alone leaves it stale until then; adding a name
// is enough to refresh it. An empty member list gives -1.
TEST_F(GroupDeltaTest, TopRankFollowsAddAndRemoveButNotRankChanges)
{
    EXPECT_EQ(state.topRankIndex, 1);
    ASSERT_EQ(Handle(&state, definitions, Delta(8, {2, 0, 1})), HandlerStatus::Handled);
    EXPECT_EQ(state.topRankIndex, 1); // the other 5, now at index 1
    ASSERT_EQ(Handle(&state, definitions, Delta(9, {5, 0, 0, 9})), HandlerStatus::Handled);
    EXPECT_EQ(state.topRankIndex, 1); // rank 9 at index 0 waits for a list change
    ASSERT_EQ(Handle(&state, definitions, Delta(10, {3, 255, 'x', 0})), HandlerStatus::Handled);
    EXPECT_EQ(state.topRankIndex, 0);
    ASSERT_EQ(Handle(&state, definitions, Delta(11, {2, 0, 0, 2, 0, 0})), HandlerStatus::Handled);
    EXPECT_EQ(state.topRankIndex, -1);
    EXPECT_EQ(state.names, (std::vector<String> {String("x")}));
}

TEST_F(GroupDeltaTest, MemberValuePartsAndTypeAboveFourteenEndsTheList)
{
    // In order: value 0xABCD for member 2, value removed from member 1, states for members 0 and
    // 1, tag 42 for member 2, then type 15, which stops the reading. Indices take two bytes, high
    // byte first.
    auto parts = std::vector<uint8_t> {6, 0, 2, 0xAB, 0xCD, 7, 0, 1, 8, 0, 0, 1, 8, 0, 1, 7, 14, 0, 2, 42, 15, 9};
    ASSERT_EQ(Handle(&state, definitions, Delta(8, parts)), HandlerStatus::Handled);
    EXPECT_EQ(state.members[2]->value, 0xABCD);
    EXPECT_TRUE(state.members[2]->valuePresent);
    EXPECT_FALSE(state.members[1]->valuePresent);
    EXPECT_EQ(state.members[0]->state, 1);
    EXPECT_EQ(state.members[1]->state, 0); // a byte other than 1
    EXPECT_EQ(state.members[2]->tag, 42);
    EXPECT_EQ(state.members[0]->state, 1); // the type-9 part after type 15 was not read
    // Part 10 has no operand; it takes member 1 from state 0 to 3.
    ASSERT_EQ(Handle(&state, definitions, Delta(9, {10})), HandlerStatus::Handled);
    EXPECT_EQ(state.members[1]->state, 3);
}

TEST_F(GroupDeltaTest, GroupVariablesAndBitFields)
{
    // Variable 5 becomes 0x10F, then bits 4..7 are set to 0xA, giving 0x1AF. An id of 0xFFFF has
    // no value after it and is passed over without an error.
    auto parts = std::vector<uint8_t> {12, 0, 5, 0, 0, 0x01, 0x0F, 13, 0, 6, 0, 0, 0, 0xA, 12, 0xFF, 0xFF, 13, 0xFF, 0xFF};
    ASSERT_EQ(Handle(&state, definitions, Delta(8, parts)), HandlerStatus::Handled);
    VarRef five;
    ASSERT_TRUE(definitions.FindGroupVariable(5, five));
    EXPECT_EQ(IntOf(state.variables.GetValue(five)), 0x1AF);
    EXPECT_EQ(state.variables.Size(), 1u);
}

TEST_F(GroupDeltaTest, MemberUpdateTakesExperienceAndVariablesOnly)
{
    // Index 1, flags 0, one experience value 25,000,000,000 clamps, one member variable 9 = 3.
    std::vector<uint8_t> parts = {11, 0, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    ASSERT_EQ(Handle(&state, definitions, Delta(8, parts)), HandlerStatus::Handled);
    const GroupMember& m = *state.members[1];
    // The four 0xFF bytes are 4,294,967,295, which is cut to the cap for experience in tenths.
    EXPECT_EQ(m.stats[0].experience, 2000000000u);
    EXPECT_EQ(m.stats[0].baseLevel, 4);
    EXPECT_FALSE(m.firstFlag);
    // The record's trailing bytes carry zeros for rank, state and tag; they are read past but not
    // stored.
    EXPECT_EQ(m.rank, 5); // untouched
    EXPECT_EQ(std::string(m.name.CStr()), "Al");
    EXPECT_EQ(m.variablesB.Size(), 1u);
}

// A delta is all or nothing. In the unknown group variable case the first part, rank 8 for member
// 0, is valid by itself, yet it must not show after the second part fails. Indices are checked
// against the list as earlier parts leave it, so index 2 is bad once a part has removed it.
TEST_F(GroupDeltaTest, BadIndexOrUnknownVariableChangesNothing)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> parts;
    };
    const Case cases[] = {
        {"remove beyond the list", {1, 0, 2, 0, 3}},        // adds a fourth, then removes index 3: fine
        {"member index out of range", {5, 0, 1, 7, 6, 0, 9, 0, 1}},
        {"name index with no names", {4, 0, 0}},
        {"index left by an earlier removal", {2, 0, 2, 14, 0, 2, 1}},
        {"unknown group variable", {5, 0, 0, 8, 12, 0, 77, 0, 0, 0, 1}},
        {"unknown bit field", {13, 0, 77, 0, 0, 0, 1}},
        {"short body", {6, 0, 1, 0xAB}},
    };
    for (const Case& c : cases) {
        // Read afresh for each case because the first one succeeds and advances it. A stale number
        // would be dropped as handled and never reach the bad part.
        uint32_t before = state.updateNumber;
        size_t members = state.members.size();
        uint8_t rank = state.members[0]->rank;
        HandlerStatus status = Handle(&state, definitions, Delta(before, c.parts));
        if (std::string(c.what) == "remove beyond the list") {
            EXPECT_EQ(status, HandlerStatus::Handled);
            EXPECT_EQ(state.members.size(), members);
            continue;
        }
        EXPECT_EQ(status, HandlerStatus::Error) << c.what;
        EXPECT_EQ(state.updateNumber, before) << c.what;
        EXPECT_EQ(state.members.size(), members) << c.what;
        EXPECT_EQ(state.members[0]->rank, rank) << c.what;
    }
    EXPECT_EQ(Handle(nullptr, definitions, Delta(0, {9})), HandlerStatus::Error);
}

// The cap is 2,000,000,000 when experience is in tenths and 200,000,000 when it is in whole
// points. In tenths, 95 is 9.5 points and stays at level 2.
TEST(StatTableTest, LevelsAndExperienceCaps)
{
    StatType type;
    type.maxLevel = 99;
    type.thresholds = {0, 0, 83, 174};
    struct Case {
        bool tenths;
        uint32_t experience;
        uint32_t stored;
        int32_t level;
    };
    const Case cases[] = {
        {true, 0, 0, 2},       {true, 830, 830, 3},       {true, 5000, 5000, 4}, {true, 95, 95, 2},
        {true, 2500000000u, 2000000000u, 4}, {false, 300000000u, 200000000u, 4}, {false, 83, 83, 3},
    };
    for (const Case& c : cases) {
        StatTableEntry entry {&type, c.tenths, 0, 1, 1};
        StatTable::SetExperience(entry, c.experience);
        EXPECT_EQ(entry.experience, c.stored) << c.experience;
        EXPECT_EQ(entry.baseLevel, c.level) << c.experience;
        EXPECT_EQ(entry.currentLevel, c.level) << c.experience;
    }
    type.maxLevel = 3;
    // 1000 passes all four thresholds, but the maximum level limits the result to 3.
    EXPECT_EQ(type.LevelFor(1000), 3);

    StatTable table;
    table.Reset(2);
    table[0].experience = 9;
    // Resetting to the same size must still clear the entries, not keep the old ones.
    table.Reset(2);
    EXPECT_EQ(table[0].experience, 0u);
    table.Reset(0);
    EXPECT_EQ(table.Count(), 0u);
}

} // namespace
} // namespace hvn
