// Result walking, the game calendar and position arithmetic through assembled scripts; the leap
// years against python3's calendar module (Gregorian) and the Julian rule before 1582.

#include "script/ScriptOpsResults.h"

#include "ScriptCameraTestSupport.h"
#include "ScriptTestSupport.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

class ScriptOpsResultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.world = &world;
        harness.runner.SetEnvironment(&environment);
    }
    void TearDown() override { harness.runner.SetEnvironment(nullptr); }
    // Each call takes a new id, so the bodies of one test do not share one. It is false when the
    // script cannot be added or does not finish; what the script left stays in harness.state,
    // where Ints and TopInt read it.
    bool Run(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return false;
        return harness.Finished(harness.Run(id));
    }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    WorldState world;
    kiln_test::CameraHost host;
    kiln_test::CameraEnvironment environment { &host };
    kiln_test::ScriptHarness harness;

private:
    uint32_t m_nextId = 0;
};

TEST_F(ScriptOpsResultsTest, GameDaysAreMinutesSinceNineteenSeventyWrappingAtThirtyTwoBits)
{
    // Day 0 is minute 16912800, which is 11745 days of 1440 minutes, so day -11745 gives 0. For
    // the largest day the product is -1440 modulo 2^32 and the sum 16911360, the same minute as
    // for day -1.
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1087) + PushLine(1) + OpLine(1087) + PushLine(-11745) + OpLine(1087) + PushLine(2147483647) + OpLine(1087)));
    // 2002-02-27 00:00 UTC, a day later, 1970-01-01 and a day count that wraps.
    const int32_t wrapped = int32_t(uint32_t(2147483647u) * 1440u + 16912800u);
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 16912800, 16914240, 0, wrapped }));
}

TEST_F(ScriptOpsResultsTest, LeapYearsFollowJulianThenGregorianRules)
{
    std::string input;
    for (int32_t year = 1400; year <= 2500; ++year)
        input += std::to_string(year) + "\n";
    const std::vector<std::string> expected = kiln_test::RunPython(
        "import calendar, sys\n"
        "for line in sys.stdin:\n"
        "    y = int(line)\n"
        "    print(1 if (calendar.isleap(y) if y > 1581 else y % 4 == 0) else 0)\n",
        input);
    ASSERT_EQ(expected.size(), 1101u);
    // A hundred years a run keeps within the int stack.
    for (int32_t first = 1400; first <= 2500; first += 100) {
        std::string body;
        // The last block starts at 2500 and holds just that year: eleven blocks of a hundred and
        // this one make the 1101 years.
        for (int32_t year = first; year < first + 100 && year <= 2500; ++year)
            body += PushLine(year) + OpLine(1422);
        ASSERT_TRUE(Run(body)) << first;
        const std::vector<int32_t> ints = Ints();
        for (size_t i = 0; i < ints.size(); ++i)
            EXPECT_EQ(std::to_string(ints[i]), expected[size_t(first - 1400) + i]) << first + int32_t(i);
    }

    struct Row {
        int32_t year;
        int32_t leap;
    };
    // 1500 is a leap year under the Julian rule although it is a century; 1700 and 1900 are not
    // under the Gregorian one, and 2000 is, being divisible by 400. Negative years expect a leap
    // year where year + 1 divides by four: -1 and -5, but not -2.
    const Row rows[] = { { 1500, 1 }, { 1700, 0 }, { 1900, 0 }, { 2000, 1 }, { 0, 1 }, { -1, 1 }, { -2, 0 }, { -5, 1 } };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.year) + OpLine(1422)));
        EXPECT_EQ(harness.TopInt(), row.leap) << row.year;
    }
}

TEST_F(ScriptOpsResultsTest, PositionsMoveWithCarriesAndWrap)
{
    struct Row {
        int32_t position;
        int32_t dx;
        int32_t dlevel;
        int32_t dz;
        int32_t moved;
    };
    // A position holds the level from bit 28, x from bit 14 and z in the low 14 bits. The deltas
    // are added without masking: z 16383 + 1 carries into x and makes 100 into 101, level 3 + 1
    // becomes 4, and 0x7fffffff + 1 wraps to the most negative value.
    const Row rows[] = {
        { 100 << 14 | 16383, 0, 0, 1, 101 << 14 },
        { 100 << 14 | 5, -1, 1, -5, 1 << 28 | 99 << 14 },
        { 3 << 28, 0, 1, 0, int32_t(4u << 28) },
        { int32_t(0x7fffffff), 0, 0, 1, int32_t(0x80000000u) },
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.position) + PushLine(row.dx) + PushLine(row.dlevel) + PushLine(row.dz) + OpLine(480)));
        EXPECT_EQ(harness.TopInt(), row.moved) << row.position;
    }
}

TEST_F(ScriptOpsResultsTest, SearchRowsWalkByIndexAndCursor)
{
    harness.runner.ResultSet().rows = { 7, 9, 11 };
    // The indexed reads must leave the cursor alone: after four of them the first 899 still
    // answers row 0.
    ASSERT_TRUE(Run(PushLine(0) + OpLine(379) + PushLine(2) + OpLine(379) + PushLine(3) + OpLine(379) + PushLine(-1) + OpLine(379) + OpLine(899) + OpLine(899)
                    + OpLine(899) + OpLine(899)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 7, 11, -1, -1, 7, 9, 11, -1 }));

    // An empty name-search list ends at once; the cursor reset starts it over.
    ASSERT_TRUE(Run(OpLine(1413) + OpLine(299)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { -1 });
}

TEST_F(ScriptOpsResultsTest, CameraPathLimitsAndTheInstructionCount)
{
    world.cameraPaths.Reset(0, 4);
    world.cameraPaths.Reset(1, 9);
    ASSERT_TRUE(Run(PushLine(0) + OpLine(176) + PushLine(1) + OpLine(176) + PushLine(2) + OpLine(176) + PushLine(-1) + OpLine(176)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 4, 9, 0, 0 }));

    // Each run counts from its start: three instructions, then six, before the count is read.
    ASSERT_TRUE(Run(PushLine(1) + PushLine(2) + PushLine(3) + OpLine(1560)));
    const int32_t shortRun = harness.TopInt();
    ASSERT_TRUE(Run(PushLine(1) + PushLine(2) + PushLine(3) + PushLine(4) + PushLine(5) + PushLine(6) + OpLine(1560)));
    // Comparing two runs cancels whatever the count includes besides the pushes. Three more pushes
    // must add exactly three; a count carried over from the first run would add more.
    EXPECT_EQ(harness.TopInt() - shortRun, 3);
    EXPECT_GE(shortRun, 3);
}

} // namespace
