/*
 * Sends skill updates and two table values through the handlers and checks the stored stats
 * together with the change log. An update stores experience up to a cap, works out the base level
 * from the skill type's thresholds, and adds the skill to a ring of recent changes. Each test sets
 * the stat's type before sending when it checks levels, and the last one compares the results with
 * a separate Python model.
 */
#include "handlers/SkillMessages.h"

#include "HandlerFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Undoes the handler's decoding: skill 3 is sent as 0xfd and level 7 as 0x87.
std::vector<uint8_t> SkillBody(int skill, int currentLevel, uint32_t experience)
{
    // skill: byte neg; level: byte add; experience bytes 16-23, 24-31, 0-7, 8-15.
    return {uint8_t(-skill), uint8_t(currentLevel + 128), uint8_t(experience >> 16), uint8_t(experience >> 24),
            uint8_t(experience), uint8_t(experience >> 8)};
}

} // namespace

TEST(SkillMessagesTest, ExperienceBytesArriveInTheirMixedOrder)
{
    HandlerFixture f;
    StatType type;
    type.maxLevel = 99;
    f.vars.stats[3].type = &type;
    f.vars.stats[3].tenths = true; // keeps the value below its cap
    // The four experience bytes fill bits 16-23, 24-31, 0-7 and 8-15, which makes 0x34127856, or
    // 873625686.
    EXPECT_EQ(f.Send(90, {uint8_t(-3), 0x80 + 7, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.stats[3].experience, 873625686u);
    EXPECT_EQ(f.vars.stats[3].currentLevel, 7);
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kSkillRing].counter, 1u);
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kSkillRing].ids[0], 3);
}

// The base level is the offset plus the thresholds reached, limited to maxLevel. With the tenths
// flag the cap is ten times higher and a tenth is compared: 150 counts as 15, passes only the
// threshold 10, and gives 1 + 1 = 2.
TEST(SkillMessagesTest, CapsAndLevelsFollowTheTenthsFlag)
{
    struct Case {
        bool tenths;
        uint32_t experience;
        uint32_t stored;
        int32_t level;
    };
    // Thresholds 10, 20, 199,999,999, 200,000,000; base level 1, cap 4.
    const Case cases[] = {
        {false, 0, 0, 1},
        {false, 15, 15, 2},
        {false, 250000000, 200000000, 4},
        {true, 2000000001u, 2000000000u, 4},
        {true, 1999999999u, 1999999999u, 4}, // a tenth is 199,999,999: three thresholds, capped to 4
        {true, 150, 150, 2},
    };
    StatType type;
    type.maxLevel = 4;
    type.baseLevelOffset = 1;
    type.thresholds = {10, 20, 199999999, 200000000};
    for (const Case& c : cases) {
        HandlerFixture f;
        f.vars.stats[0].type = &type;
        f.vars.stats[0].tenths = c.tenths;
        EXPECT_EQ(f.Send(90, SkillBody(0, 9, c.experience)), HandlerStatus::Handled);
        EXPECT_EQ(f.vars.stats[0].experience, c.stored) << c.experience;
        EXPECT_EQ(f.vars.stats[0].baseLevel, c.level) << c.experience;
        // The current level is stored as sent, even above the maximum of 4.
        EXPECT_EQ(f.vars.stats[0].currentLevel, 9);
    }
}

TEST(SkillMessagesTest, SixtyFiveUpdatesOverwriteTheOldestRingEntry)
{
    HandlerFixture f;
    for (int i = 0; i < 65; ++i)
        ASSERT_EQ(f.Send(90, SkillBody(i % 28, 1, uint32_t(i))), HandlerStatus::Handled);
    const ChangeLog::IdRing& ring = f.changeLog.rings[ChangeLog::kSkillRing];
    EXPECT_EQ(ring.counter, 65u);
    // The ring holds 64 entries while its counter runs on. The 65th update, skill 64 % 28 = 8,
    // lands in slot 0, and slot 1 still holds the second.
    EXPECT_EQ(ring.ids[0], 64 % 28);
    EXPECT_EQ(ring.ids[1], 1);
}

TEST(SkillMessagesTest, ASkillOutsideTheTableChangesNothing)
{
    HandlerFixture f;
    const std::string before = f.Snapshot();
    // Skill 255 is sent as byte 1 and 28 is the first index past the table; 27 is the last one
    // accepted.
    EXPECT_EQ(f.Send(90, SkillBody(255, 1, 1000)), HandlerStatus::Error);
    EXPECT_EQ(f.Send(90, SkillBody(28, 1, 1000)), HandlerStatus::Error);
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_EQ(f.Send(90, SkillBody(27, 1, 1000)), HandlerStatus::Handled);
}

TEST(SkillMessagesTest, TableValuesRenewTheStatusStamp)
{
    HandlerFixture f;
    f.changeLog.serial = 77;
    // Read as a signed 16-bit value, high byte first, whereas message 59 below carries an unsigned
    // byte, so 0xC8 is 200.
    EXPECT_EQ(f.Send(10, {0xFF, 0xFE}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.stats.shortValue, -2);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kStatusValueSerial], 77u);
    f.changeLog.serial = 78;
    EXPECT_EQ(f.Send(59, {0xC8}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.stats.byteValue, 200);
    EXPECT_EQ(f.changeLog.serials[ChangeLog::kStatusValueSerial], 78u);
}

// The python model in tools/ derives levels from random tables on its own; every case it prints
// must come out the same here.
TEST(SkillMessagesTest, LevelsAgreeWithTheIndependentModel)
{
    const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py skill-cases 7 300";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    int cases = 0;
    char line[4096];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        // tenths base max experience stored level count t0 t1 ...
        std::istringstream in(line);
        int tenths;
        StatType type;
        uint32_t experience, stored;
        int32_t level;
        size_t count;
        in >> tenths >> type.baseLevelOffset >> type.maxLevel >> experience >> stored >> level >> count;
        type.thresholds.resize(count);
        for (uint32_t& t : type.thresholds)
            in >> t;
        ASSERT_FALSE(in.fail()) << line;
        // The type is declared before the fixture that points to it, so it outlives the fixture.
        HandlerFixture f(true, 1);
        f.vars.stats[0].type = &type;
        f.vars.stats[0].tenths = tenths != 0;
        ASSERT_EQ(f.Send(90, SkillBody(0, 1, experience)), HandlerStatus::Handled);
        EXPECT_EQ(f.vars.stats[0].experience, stored) << line;
        EXPECT_EQ(f.vars.stats[0].baseLevel, level) << line;
        ++cases;
    }
    // popen can succeed even when the script cannot run, so without this count an empty output
    // would pass.
    EXPECT_EQ(cases, 300);
}
