/*
 * Checks ground height sampling, placement matrices and contour heights with GoogleTest. The
 * randomised test writes its queries as text, runs them through a Python model and pairs the
 * answers with the expectations by position, so both lists have to grow in step. The tests after
 * it use small hand-built planes whose results can be worked out on paper, covering tilt limits,
 * unusable grids, 32-bit extremes and degenerate contour inputs. The two tests that expect
 * particular tilts share one matrix check, which rebuilds the expected matrix in double precision
 * from a pitch, a roll and a lift.
 */
#include "core/GroundFit.h"

#include "ProcessOutput.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

using Grid = std::vector<std::vector<int32_t>>;

// Heights are indexed [x][z] and grow linearly from the origin: Plane(6, 6, 0, 0, 256) gives six
// identical columns reading 0, 256, 512, 768, 1024, 1280.
Grid Plane(int columns, int rows, int32_t origin, int32_t perColumn, int32_t perRow)
{
    Grid grid(size_t(columns), std::vector<int32_t>(size_t(rows), 0));
    for (int x = 0; x < columns; ++x) {
        for (int z = 0; z < rows; ++z)
            grid[size_t(x)][size_t(z)] = origin + x * perColumn + z * perRow;
    }
    return grid;
}

// Runs tools/ground_fit_reference.py over a description and answers its lines.
std::vector<std::string> RunReference(const std::string& description)
{
    // A writable array, because mkstemp replaces the X characters in place and the later steps
    // need the resulting name.
    char path[] = "/tmp/kiln-ground-fit-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(path) << description;
    std::vector<std::string> lines =
        test::RunCommandLines(std::string("/usr/bin/python3 ") + hvn::test::SourceDir() + "/tools/ground_fit_reference.py " + path);
    unlink(path);
    return lines;
}

// Writes one line in which every list is preceded by its length, so columns of unequal size can be
// told apart. A 2 by 2 grid of fives becomes "grid 2 2 5 5 2 5 5".
void DescribeGrid(std::ostringstream& out, const Grid& grid)
{
    out << "grid " << grid.size();
    for (const std::vector<int32_t>& column : grid) {
        out << ' ' << column.size();
        for (int32_t h : column)
            out << ' ' << h;
    }
    out << '\n';
}

// The matrix a placement with these tilts and this lift must give, in double precision.
void ExpectPlacement(const Matrix44& m, double pitch, double roll, double lift, const std::string& where)
{
    const double cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll), sr = std::sin(roll);
    // Rx(pitch) x Rz(roll) in the row-vector convention.
    const double rows[3][3] = {
        {cr, sr, 0.0},
        {-cp * sr, cp * cr, sp},
        {sp * sr, -sp * cr, cp},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.At(r, c), rows[r][c], 2e-6) << where << " row " << r << " column " << c;
        // The last column is compared exactly, since no trigonometry feeds it and rounding cannot
        // excuse a difference.
        EXPECT_EQ(m.At(r, 3), 0.0f) << where;
    }
    for (int c = 0; c < 3; ++c) {
        // The translation runs along the tilted up axis, row 1, by half the lift. With no tilt a
        // lift of 600 gives (0, 300, 0).
        const double expected = rows[1][c] * lift * 0.5;
        // The tolerance grows with the lift because float precision is relative: a lift of 1024
        // allows about 0.01, while lifts below 1 in size keep a floor of 1e-5.
        EXPECT_NEAR(m.At(3, c), expected, 1e-5 * std::max(1.0, std::fabs(lift))) << where << " lift column " << c;
    }
    EXPECT_EQ(m.At(3, 3), 1.0f) << where;
}

TEST(GroundFit, SamplesAndPlacementsMatchAnIntegerModelOverRandomGrids)
{
    // A fixed seed makes the generator produce the same sequence on each run, so a failing index
    // can be reproduced with the same standard library.
    std::mt19937 random(1234);
    auto integer = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::ostringstream description;
    // One query of either kind. Samples leave the two limits at zero and placements leave x and z
    // at zero; isPlace decides how the answer line is read.
    struct Expectation {
        bool isPlace;
        Grid grid;
        int32_t x, z, width, depth, rotation, base;
        float pitchLimit, rollLimit;
    };
    std::vector<Expectation> asked;
    // These values are exact in binary and short in decimal, so printing them for the model loses
    // nothing and both sides work with the same limit.
    const float limits[] = {0.0f, 0.25f, 0.5f, 1.0f};
    // 24 grids with 60 samples and 20 placements each make 1920 queries.
    for (int g = 0; g < 24; ++g) {
        const int columns = integer(2, 9);
        const int rows = integer(2, 9);
        Grid grid(size_t(columns), std::vector<int32_t>(size_t(rows), 0));
        for (auto& column : grid) {
            for (int32_t& h : column)
                h = integer(-40000, 40000);
        }
        // Written once, ahead of the queries that use this grid. It adds no entry to the
        // expectations, so the model must print no answer for it, or the later answers would
        // shift.
        DescribeGrid(description, grid);
        for (int i = 0; i < 60; ++i) {
            Expectation e {false, grid, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f};
            // Points well beyond the grid on every side, to reach the clamps.
            e.x = integer(-3 * columns * 512, 3 * columns * 512);
            e.z = integer(-3 * rows * 512, 3 * rows * 512);
            // Sizes are whole 512-unit tiles, except that every third width and, below, every
            // fifth depth is moved off the tile by up to 300. With a draw of zero tiles this also
            // yields negative sizes.
            e.width = integer(0, 6) * 512 + (i % 3 == 0 ? integer(-300, 300) : 0);
            e.depth = integer(0, 6) * 512 + (i % 5 == 0 ? integer(-300, 300) : 0);
            // Samples draw rotations up to 7, while placements stay within 0 to 3.
            e.rotation = integer(0, 7);
            e.base = integer(-1000, 1000);
            description << "sample " << e.x << ' ' << e.z << ' ' << e.width << ' ' << e.depth << ' ' << e.rotation
                        << ' ' << e.base << '\n';
            asked.push_back(e);
        }
        for (int i = 0; i < 20; ++i) {
            // Braced initialisers are evaluated left to right, so the order of the random draws is
            // fixed by the language.
            Expectation e {true, grid, 0, 0, integer(0, 5) * 512, integer(0, 5) * 512, integer(0, 3),
                           integer(-500, 500), limits[integer(0, 3)], limits[integer(0, 3)]};
            // The text order differs from the field order above: the limits come before the
            // rotation and the base.
            description << "place " << e.width << ' ' << e.depth << ' ' << e.pitchLimit << ' ' << e.rollLimit << ' '
                        << e.rotation << ' ' << e.base << '\n';
            asked.push_back(e);
        }
    }
    const std::vector<std::string> lines = RunReference(description.str());
    // Has to be fatal, because the loop below indexes the lines by query number.
    ASSERT_EQ(lines.size(), asked.size()) << "python3 is needed for the model";
    for (size_t i = 0; i < asked.size(); ++i) {
        const Expectation& e = asked[i];
        if (!e.isPlace) {
            // Compared as text, so the model's line must be exactly the decimal number, without
            // padding.
            EXPECT_EQ(std::to_string(GroundHeightUnderFootprint(e.x, e.z, e.width, e.depth, e.rotation, e.grid, e.base)),
                      lines[i])
                << "sample " << i;
            continue;
        }
        int a, b, c, d;
        double pitch, roll;
        long long lift;
        // All seven conversions must succeed before the tilts and lift are used; a short line
        // would leave some of them uninitialised.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d %d %d %d %lf %lf %lld", &a, &b, &c, &d, &pitch, &roll, &lift), 7)
            << lines[i];
        Matrix44 m;
        EXPECT_TRUE(BuildPlacementMatrix(m, e.width, e.depth, e.pitchLimit, e.rollLimit, e.rotation, e.grid, e.base));
        ExpectPlacement(m, pitch, roll, double(lift), "place " + std::to_string(i));
    }
}

TEST(GroundFit, FlatAndTiltedGroundGiveTheirTiltsLimitsAndLift)
{
    const double pi = std::numbers::pi;
    struct Case {
        const char* name;
        Grid grid;
        int32_t width, depth;
        float pitchLimit, rollLimit;
        double pitch, roll, lift;
    };
    // Heights rise by 256 per tile along z (pitch) or along x (roll); a 1024-unit footprint
    // spans two tiles, so the corners differ by 512 over 1024 units. A footprint without depth
    // (width) samples its corners on the middle row (column), at 256.
    const double slope = std::atan2(-512.0, 1024.0);
    // Rising along x gives a positive roll while rising along z gives a negative pitch, both about
    // 0.4636 radians in size.
    const double rollSlope = std::atan2(512.0, 1024.0);
    // A limit of 0 means no limit: the full slope is expected there, whereas 0.25 holds the pitch
    // at -0.25 and keeps its sign. In these cases the lift is twice the highest corner, 2 x 512 =
    // 1024 on the slopes and 2 x 256 = 512 for a footprint without depth or width, and a limited
    // tilt does not change it.
    const Case cases[] = {
        {"flat ground lifts by its height",      Plane(6, 6, 300, 0, 0),   1024, 1024, 0.0f, 0.0f, 0.0,   0.0,       600.0},
        {"flat zero ground: identity",           Plane(6, 6, 0, 0, 0),     1024, 1024, 0.0f, 0.0f, 0.0,   0.0,       0.0},
        {"rising along z pitches",               Plane(6, 6, 0, 0, 256),   1024, 1024, 0.0f, 0.0f, slope, 0.0,       1024.0},
        {"pitch held by its limit",              Plane(6, 6, 0, 0, 256),   1024, 1024, 0.25f, 0.0f, -0.25, 0.0,      1024.0},
        {"zero depth skips the pitch",           Plane(6, 6, 0, 0, 256),   1024, 0,    0.0f, 0.0f, 0.0,   0.0,       512.0},
        {"rising along x rolls",                 Plane(6, 6, 0, 256, 0),   1024, 1024, 0.0f, 0.0f, 0.0,   rollSlope, 1024.0},
        {"roll held by its limit",               Plane(6, 6, 0, 256, 0),   1024, 1024, 0.0f, 0.3f, 0.0,   0.3,       1024.0},
        {"zero width skips the roll",            Plane(6, 6, 0, 256, 0),   0,    1024, 0.0f, 0.0f, 0.0,   0.0,       512.0},
        {"a limit above the tilt changes nothing", Plane(6, 6, 0, 0, 256), 1024, 1024, 1.0f, 1.0f, slope, 0.0,       1024.0},
    };
    ASSERT_LT(slope, 0.0);
    ASSERT_LT(std::fabs(slope), pi);
    for (const Case& c : cases) {
        Matrix44 m;
        EXPECT_TRUE(BuildPlacementMatrix(m, c.width, c.depth, c.pitchLimit, c.rollLimit, 0, c.grid, 0)) << c.name;
        ExpectPlacement(m, c.pitch, c.roll, c.lift, c.name);
    }
}

TEST(GroundFit, GridsWithoutUsableGroundAnswerNoGroundAndTheIdentity)
{
    // The last column loses one row, and in the next grid a middle column keeps just one, so
    // column lengths have to be checked beyond the first.
    Grid ragged = Plane(4, 4, 100, 0, 0);
    ragged[3].pop_back();
    Grid shortMiddle = Plane(4, 4, 100, 0, 0);
    shortMiddle[1].resize(1);
    const Grid grids[] = {
        {},
        Plane(1, 6, 100, 0, 0),
        Plane(6, 1, 100, 0, 0),
        ragged,
        shortMiddle,
    };
    for (const Grid& grid : grids) {
        SCOPED_TRACE(grid.size());
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            EXPECT_EQ(GroundHeightUnderFootprint(5000, -5000, 1024, 1024, rotation, grid, 0), kNoGroundHeight);
        }
        Matrix44 m;
        // Dirties the matrix first, so the comparison below proves that a failed build resets it
        // and does not merely leave it untouched.
        m.m[12] = 77.0f;
        EXPECT_FALSE(BuildPlacementMatrix(m, 1024, 1024, 0.0f, 0.0f, 0, grid, 0));
        EXPECT_EQ(m, Matrix44 {});
    }
    // A longer column than the first is fine: only the first column's rows are read.
    Grid longer = Plane(3, 3, 100, 0, 0);
    // The expected 60 is the ground height of 100 less the base of 40.
    longer[2].push_back(999);
    EXPECT_EQ(GroundHeightUnderFootprint(0, 0, 0, 0, 0, longer, 40), 60);
}

TEST(GroundFit, ExtremeHeightsAndPointsStayDefined)
{
    const Grid high = Plane(3, 3, INT32_MAX - 10, 0, 0);
    const Grid low = Plane(3, 3, INT32_MIN + 10, 0, 0);
    // On level ground the answer is the same wherever the point is clamped, so the extreme
    // coordinates and sizes test just the arithmetic on the way there.
    EXPECT_EQ(GroundHeightUnderFootprint(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 3, high, 0), INT32_MAX - 10);
    EXPECT_EQ(GroundHeightUnderFootprint(INT32_MAX, INT32_MIN, 0, 0, 1, low, 0), INT32_MIN + 10);
    // A computed height never collides with the no-ground answer.
    EXPECT_NE(GroundHeightUnderFootprint(0, 0, 0, 0, 0, low, 100), kNoGroundHeight);
    Matrix44 m;
    // On level ground the lift is twice the height, here 4294967274, which does not fit in 32
    // bits.
    EXPECT_TRUE(BuildPlacementMatrix(m, 1024, 1024, 0.0f, 0.0f, 0, high, 0));
    EXPECT_TRUE(std::isfinite(m.m[13]));
}

TEST(GroundFit, ContourHeightOfEveryTypeAndItsDegenerateInputs)
{
    const Grid ground = Plane(6, 6, 200, 0, 0);
    const Grid none;
    // The last two values are the top, 1000, and the span, 400, that the worked sums below divide
    // by or subtract.
    const ContourFootprint footprint {1024, 1024, 0, 0, 1000, 400};
    ContourFootprint noTop = footprint;
    noTop.top = 0;
    ContourFootprint noSpan = footprint;
    noSpan.span = 0;
    struct Case {
        const char* name;
        int32_t type, a;
        ContourFootprint footprint;
        // The grids are borrowed by pointer from the locals above, which outlive the table; the
        // empty one stands for absent ground.
        const Grid* lower;
        const Grid* upper;
        Vector3f point;
        int32_t expected;
    };
    // Type 4 gives 50 + 200 - 400 = -150, and type 5 gives 300 x -100 / 400 + 200 = 125. Fractions
    // are cut toward zero, so 50.7 becomes 50 and -7.9 becomes -7. The 1e12 row needs a clamp
    // before conversion, since casting an out-of-range float to an integer is undefined in C++.
    const Case cases[] = {
        // f = 65535 x 100 / 1000 = 6553 < 32768: 100 + 200 x (32768 - 6553) / 32768 = 100 + 160.
        {"type 2 below the fraction blends the ground in", 2, 32768, footprint, &ground, &none, {0, 100, 0}, 260},
        {"type 2 at height 0 takes the whole ground",      2, 32768, footprint, &ground, &none, {0, 0, 0},   200},
        {"type 2 above the fraction keeps the point",      2, 32768, footprint, &ground, &none, {0, 900, 0}, 900},
        {"type 2 with a of 0 keeps the point",             2, 0,     footprint, &ground, &none, {0, 100, 0}, 100},
        {"type 2 with a top of 0 keeps the point",         2, 32768, noTop,     &ground, &none, {0, 100, 0}, 100},
        {"type 2 without lower ground keeps the point",    2, 32768, footprint, &none,   &none, {0, 100, 0}, 100},
        {"type 2 with the largest a needs 64 bits",        2, INT32_MAX, footprint, &ground, &none, {0, 0, 0}, 200},
        {"type 4 shifts by the upper ground less the span", 4, 0,    footprint, &none,   &ground, {0, 50, 0}, -150},
        {"type 4 without upper ground keeps the point",    4, 0,     footprint, &ground, &none,   {0, 50.7f, 0}, 50},
        // 300 x (200 - 200 - 100) / 400 + 200.
        {"type 5 stretches between the grounds",           5, 100,   footprint, &ground, &ground, {0, 300, 0}, 125},
        {"type 5 without upper ground keeps the point",    5, 100,   footprint, &ground, &none,   {0, 300, 0}, 300},
        {"type 5 without lower ground keeps the point",    5, 100,   footprint, &none,   &ground, {0, 300, 0}, 300},
        {"type 5 with a span of 0 keeps the point",        5, 100,   noSpan,    &ground, &ground, {0, 300, 0}, 300},
        {"another type keeps the point",                   3, 100,   footprint, &ground, &ground, {0, -7.9f, 0}, -7},
        {"a height beyond 32 bits saturates",              4, 0,     footprint, &none,   &ground, {0, 1e12f, 0}, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContourHeight(c.type, c.a, c.footprint, *c.lower, *c.upper, c.point), c.expected) << c.name;
}

}
}
