// World positions in the scripts' two forms: packing a coordinate value, its parts, the parts of a
// packed position, moving a coordinate, the local player's position (before login and on a
// character), and the screen projection against the single-precision python reference.

#include "ScriptCameraFixture.h"
#include "camera/CameraControllers.h"
#include "core/AnyValue.h"
#include "scene/NonPlayerCharacter.h"
#include "script/ScriptWorldCoords.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::OpLine;

// Extends the camera fixture with a typed read of the top coordinate and a builder for runs of
// PushInt lines.
class ScriptOpsWorldCoordsTest : public kiln_test::ScriptCameraFixture {
protected:
    // Returns a value, so it cannot use the ASSERT macros; an empty stack is recorded as a failure
    // and answered with a default coordinate.
    AnyCoord TopCoordinate() const
    {
        EXPECT_GT(harness.state->objectCount, 0u);
        // objectCount is unsigned, so without this exit the index below would wrap around.
        if (harness.state->objectCount == 0)
            return {};
        const TypedValue& top = harness.state->objectStack[harness.state->objectCount - 1];
        EXPECT_EQ(top.baseType, &kVarBaseTypeCoord);
        return top.value.AsCoord();
    }
    // The first value in the list ends up deepest: Push({1, 2}) gives "PushInt 1" and then
    // "PushInt 2".
    static std::string Push(std::initializer_list<int32_t> values)
    {
        std::string out;
        for (int32_t v : values)
            out += "PushInt " + std::to_string(v) + "\n";
        return out;
    }
};

// Level goes in from bit 28, x in bits 14 to 27 and z in bits 0 to 13, so (1, 6, 10) is 268435456
// + 98304 + 10 = 268533770. Nothing is masked: x and z must lie in 0 to 16383 or they spill into
// the neighbouring field. Shifting as unsigned avoids signed overflow for high levels.
int32_t PackedWorldCoord(int32_t level, int32_t x, int32_t z) { return int32_t((uint32_t(level) << 28) | (uint32_t(x) << 14) | uint32_t(z)); }

// A tile is 512 units wide, so 3200 / 512 = 6.25 packs as tile 6 and 5120 / 512 as tile 10. Single
// parts are cut toward zero as well: -2.7 reads as -2 and -0.5 as 0. A float too large for an int
// gives the smallest int, spelled as a subtraction because 2147483648 is not an int literal.
TEST_F(ScriptOpsWorldCoordsTest, CoordinateValuesPackAndComeApartTruncatingTowardZero)
{
    struct Row {
        AnyCoord c;
        int32_t opcode;
        int32_t expected;
    };
    const Row rows[] = {
        {{1, 3200.0f, 0.0f, 5120.0f}, 702, PackedWorldCoord(1, 6, 10)},
        {{1, -1.0f, 0.0f, 5120.0f}, 702, PackedWorldCoord(1, 0, 10)},   // -1/512 truncates to 0
        {{0, 511.9f, 7.0f, 512.0f}, 702, PackedWorldCoord(0, 0, 1)},
        {{3, 3200.0f, 0.0f, 5120.0f}, 388, 3},
        {{3, -2.7f, 9.9f, -0.5f}, 1069, -2},
        {{3, -2.7f, 9.9f, -0.5f}, 589, 9},
        {{3, -2.7f, 9.9f, -0.5f}, 5, 0},
        {{3, 1.0e10f, 0.0f, 0.0f}, 1069, -2147483647 - 1},                // beyond the int range
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(harness.Finished(StartWithCoord(row.c, OpLine(row.opcode)))) << row.opcode;
        EXPECT_EQ(Ints(), std::vector<int32_t> {row.expected}) << row.opcode << " x " << row.c.x;
        // The coordinate has to be consumed, not just read.
        EXPECT_EQ(harness.state->objectCount, 0u) << row.opcode;
    }
}

// The value -1 has all bits set, so it shows whether fields are taken unsigned: the level must be
// 15, where a sign-extending shift would give -1.
TEST_F(ScriptOpsWorldCoordsTest, PackedPositionsComeApartAsUnsignedFields)
{
    const int32_t packed = PackedWorldCoord(2, 3105, 3251);
    const struct {
        int32_t p;
        std::vector<int32_t> expected;
    } rows[] = {
        {-1, {15, 16383, 16383}},
        {packed, {2, 3105, 3251}},
        {0, {0, 0, 0}},
    };
    for (const auto& row : rows) {
        // The packed value is pushed again before each opcode because each one pops it; the
        // results then lie in the order level, x, z.
        ASSERT_TRUE(Run(Push({row.p}) + OpLine(1583) + Push({row.p}) + OpLine(1575) + Push({row.p}) + OpLine(469)));
        EXPECT_EQ(Ints(), row.expected) << row.p;
    }
}

TEST_F(ScriptOpsWorldCoordsTest, AMovedCoordinateTakesThePoppedOnesPlace)
{
    // 3200.5 has an exact float form, so the unchanged coordinate can be compared with plain
    // equality.
    const AnyCoord c {1, 3200.5f, 10.0f, 5120.0f};
    // Zero offsets must give back the same coordinate, with the four ints popped and one object in
    // place of the old one.
    ASSERT_TRUE(harness.Finished(StartWithCoord(c, Push({0, 0, 0, 0}) + OpLine(326))));
    EXPECT_EQ(harness.state->objectCount, 1u);
    EXPECT_EQ(harness.state->intCount, 0u);
    const AnyCoord same = TopCoordinate();
    EXPECT_EQ(same.level, 1);
    EXPECT_EQ(same.x, 3200.5f);
    EXPECT_EQ(same.y, 10.0f);
    EXPECT_EQ(same.z, 5120.0f);

    // Offsets deepest first: level, x, y, z.
    ASSERT_TRUE(harness.Finished(StartWithCoord(c, Push({1, 512, -20, -1024}) + OpLine(326) + OpLine(702))));
    // Level 1 + 1 = 2, x is 3712.5 / 512 = 7.25 and so tile 7, z is 4096 / 512 = 8. The height
    // offset has no place in the packed form.
    EXPECT_EQ(Ints(), std::vector<int32_t> {PackedWorldCoord(2, 7, 8)});
}

TEST_F(ScriptOpsWorldCoordsTest, MissingOrWrongOperandsAreScriptErrors)
{
    // Each opcode is tried on an empty stack and on a text, so both the operand count and its type
    // are covered.
    for (int32_t opcode : {702, 388, 1069, 589, 5}) {
        EXPECT_TRUE(harness.Failed(Start(OpLine(opcode)), ScriptStatusCode::ScriptError)) << opcode << " without a value";
        EXPECT_TRUE(harness.Failed(Start("PushString \"3200\"\n" + OpLine(opcode)), ScriptStatusCode::ScriptError))
            << opcode << " on a text";
    }
    for (int32_t opcode : {1583, 1575, 469})
        EXPECT_TRUE(harness.Failed(Start(OpLine(opcode)), ScriptStatusCode::ScriptError)) << opcode;
    EXPECT_TRUE(harness.Failed(StartWithCoord({1, 0.0f, 0.0f, 0.0f}, Push({1, 2, 3}) + OpLine(326)),
                               ScriptStatusCode::ScriptError))
        << "three offsets";
    // Enough ints but no coordinate must fail too, so the object operand is checked apart from the
    // offsets.
    EXPECT_TRUE(harness.Failed(Start(Push({1, 2, 3, 4}) + OpLine(326)), ScriptStatusCode::ScriptError)) << "no coordinate";
}

TEST_F(ScriptOpsWorldCoordsTest, TheLocalPlayersPositionIsItsCharactersTarget)
{
    // Before login: no record.
    ASSERT_TRUE(Run(OpLine(1184) + OpLine(322)));
    // 1184 answers with a packed int and 322 with a coordinate object. Without a position the int
    // is -1 and the coordinate has level -1 at the origin.
    EXPECT_EQ(Ints(), std::vector<int32_t> {-1});
    AnyCoord none = TopCoordinate();
    EXPECT_EQ(none.level, -1);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_EQ(none.z, 0.0f);

    // A record whose entity is not there yet answers the same.
    host.hasPlayer = true;
    ASSERT_TRUE(Run(OpLine(1184) + OpLine(322)));
    EXPECT_EQ(Ints(), std::vector<int32_t> {-1});
    EXPECT_EQ(TopCoordinate().level, -1);

    // A character of size 2 half-way into its tile: the tile is taken with no half-size offset.
    SharedPtr<NonPlayerCharacter> character = MakeHeapShared<NonPlayerCharacter>(4);
    // An even size would shift the result if half the size were taken off the position before
    // finding the tile.
    ASSERT_TRUE(character->SetSize(2));
    character->SetLevel(1);
    // 3328 / 512 = 6.5 and 5376 / 512 = 10.5, the middle of tile (6, 10).
    character->targetPosition = {3328.0f, 40.0f, 5376.0f};
    host.player = character;
    ASSERT_TRUE(Run(OpLine(1184) + OpLine(322)));
    EXPECT_EQ(Ints(), std::vector<int32_t> {PackedWorldCoord(1, 6, 10)});
    const AnyCoord at = TopCoordinate();
    EXPECT_EQ(at.level, 1);
    EXPECT_EQ(at.x, 3328.0f);
    EXPECT_EQ(at.y, 40.0f);
    EXPECT_EQ(at.z, 5376.0f);
    // Takes the character off the host again once the checks are done.
    host.player = {};
}

TEST_F(ScriptOpsWorldCoordsTest, APackedTileBecomesACoordinateAtItsCornerOrCentre)
{
    const struct {
        int32_t p;
        // Adds half a tile, 256 units, to x and z when it is exactly 1.
        int32_t centre;
        AnyCoord expected;
    } rows[] = {
        {-1, 1, {-1, 256.0f, 0.0f, 256.0f}},
        {PackedWorldCoord(1, 50, 60), 0, {1, 25600.0f, 0.0f, 30720.0f}},
        {PackedWorldCoord(3, 16383, 0), 1, {3, 16383.0f * 512 + 256, 0.0f, 256.0f}},
        {PackedWorldCoord(1, 50, 60), 2, {1, 25600.0f, 0.0f, 30720.0f}},   // only 1 means the centre
    };
    // Corners are tile times 512: 50 gives 25600 and 60 gives 30720. A packed -1 is not split into
    // its fields; it gives level -1 and tile (0, 0), still with the centre offset. The largest x,
    // 16383 * 512 + 256 = 8388352, is below 2^24 and therefore exact in a float.
    for (const auto& row : rows) {
        ASSERT_TRUE(Run(Push({row.p, row.centre}) + OpLine(250))) << row.p;
        const AnyCoord c = TopCoordinate();
        EXPECT_EQ(c.level, row.expected.level) << row.p;
        EXPECT_EQ(c.x, row.expected.x) << row.p;
        EXPECT_EQ(c.y, 0.0f) << row.p;
        EXPECT_EQ(c.z, row.expected.z) << row.p;
    }
    EXPECT_TRUE(harness.Failed(Start(Push({5}) + OpLine(250)), ScriptStatusCode::ScriptError));
}

// 211 on the alternate camera (mode 6), looking from a fixed eye to a fixed point: the local
// character stands mid-tile on (6, 10) of level 1.
class ScriptOpsTileAheadTest : public ScriptOpsWorldCoordsTest {
protected:
    // The base set-up comes first because the world and host used here belong to the fixture.
    void SetUp() override
    {
        ScriptOpsWorldCoordsTest::SetUp();
        character = MakeHeapShared<NonPlayerCharacter>(4);
        character->SetLevel(1);
        character->targetPosition = {3328.0f, 0.0f, 5376.0f};
        host.hasPlayer = true;
        host.player = character;
        world.camera->SetState(6);
        world.alternateCamera->SetTargetController(CameraTargetController::kFixed, true);
        world.alternateCamera->SetEyeController(CameraEyeController::kFixed, true);
    }
    // Lets go of the character in reverse order of SetUp, before the base class tears down what it
    // was attached to.
    void TearDown() override
    {
        host.player = {};
        character = {};
        ScriptOpsWorldCoordsTest::TearDown();
    }
    // The eye 1000 units above the player looking at a point 1000 units away along (u, v) on the
    // ground: pitched down by 45 degrees when (u, v) is a unit vector.
    void Look(double u, double v)
    {
        // Fresh controllers: the first point a fixed controller is given places it at once.
        world.alternateCamera->SetTargetController(CameraTargetController::kFixed, true);
        world.alternateCamera->SetEyeController(CameraEyeController::kFixed, true);
        // The camera hands out its controllers through a general reference, so the casts also
        // confirm that the fixed kinds were really installed.
        auto* target = dynamic_cast<FixedTargetController*>(world.alternateCamera->TargetControllerRef().Get());
        auto* eye = dynamic_cast<FixedEyeController*>(world.alternateCamera->EyeControllerRef().Get());
        ASSERT_NE(target, nullptr);
        ASSERT_NE(eye, nullptr);
        eye->SetWanted({3328.0, 1000.0, 5376.0});
        // The target lies 1000 units below the eye and, for a unit vector, 1000 units away on the
        // ground, hence the 45 degrees.
        target->SetWanted({3328.0 + u * 1000.0, 0.0, 5376.0 + v * 1000.0});
        ASSERT_TRUE(world.alternateCamera->IsReady());
    }
    // Gives -2 when the script does not leave exactly one int, which keeps a broken run apart from
    // the opcode's own -1 for "no tile".
    int32_t Ahead(int32_t steps)
    {
        EXPECT_TRUE(Run(Push({steps}) + OpLine(211))) << steps;
        const std::vector<int32_t> ints = Ints();
        return ints.size() == 1 ? ints[0] : -2;
    }
    // Kept by the fixture as well as set on the host, so a test can move it or take it off the
    // host and put it back.
    SharedPtr<NonPlayerCharacter> character;
};

TEST_F(ScriptOpsTileAheadTest, StepsSnapToTheEightDirections)
{
    const double d = 0.70710678118654752;
    // The view's v drives dx and its u drives dz. For (1, 0.3) with 2 steps the length is about
    // 1.044, so the larger part is 2 / 1.044 = 1.92, cut to 1. At (1, 0.4) the ratio is past the
    // diagonal limit and both parts take the full 2.
    const struct {
        double u, v;
        int32_t steps;
        int32_t dx, dz;
    } rows[] = {
        {1, 0, 2, 0, 2},       // along +x of the view is +z of the tiles
        {0, 1, 2, 2, 0},
        {d, d, 2, 2, 2},
        {d, d, 1, 1, 1},
        {-1, 0, 2, 0, -2},
        {0, -1, 2, -2, 0},
        {-d, -d, 1, -1, -1},
        {1, 0, 0, 0, 0},       // no steps: the player's own tile
        {1, 0, -2, 0, -2},     // behind
        {0, 1, -3, -3, 0},
        {1, 0.3, 2, 0, 1},     // 0.3 of the larger: along it alone, truncated
        {1, 0.4, 2, 2, 2},     // 0.4: diagonal
    };
    for (const auto& row : rows) {
        Look(row.u, row.v);
        EXPECT_EQ(Ahead(row.steps), PackedWorldCoord(1, 6 + row.dx, 10 + row.dz))
            << row.u << "," << row.v << " x " << row.steps;
    }
}

TEST_F(ScriptOpsTileAheadTest, WithoutAReadyCameraOrAPlacedCharacterThereIsNoTile)
{
    // The alternate camera's fixed points are not set yet.
    EXPECT_EQ(Ahead(1), -1) << "camera not ready";
    Look(1, 0);
    EXPECT_EQ(Ahead(1), PackedWorldCoord(1, 6, 11));
    // 3072 and 5120 are exact multiples of 512, so the character stands on the corner of tile (6,
    // 10) and not inside it.
    character->targetPosition = {3072.0f, 0.0f, 5120.0f};
    EXPECT_EQ(Ahead(1), -1) << "on a tile corner";
    // Moved back to mid-tile so that the next two answers depend only on what the host reports.
    character->targetPosition = {3328.0f, 0.0f, 5376.0f};
    host.player = {};
    EXPECT_EQ(Ahead(1), -1) << "no entity";
    host.player = character;
    host.hasPlayer = false;
    EXPECT_EQ(Ahead(1), -1) << "no local player";
}

// The snap over directions all round, against the rule computed here in double precision: the
// single-precision steps agree except within a hair of the 0.35 boundary and the axes.
TEST(ScriptTileStepTest, DirectionsAllRoundSnapAsTheRuleSays)
{
    // Counts the comparisons made, so the skipped directions cannot quietly empty the test.
    int checked = 0;
    for (int i = 0; i < 3600; ++i) {
        // Steps of a tenth of a degree around the full circle; the 0.37 keeps the angles from
        // falling exactly on an axis.
        const double a = (i + 0.37) * 3.14159265358979323846 / 1800.0;
        const double u = std::cos(a) * 0.6;   // a pitched camera: shorter than a unit on the ground
        const double v = std::sin(a) * 0.6;
        for (int32_t n : {1, 3, -2}) {
            // The rule is worked out for the positive count and the sign applied at the end, so
            // stepping back mirrors stepping forward.
            const double m = std::abs(n);
            const double sx = std::sin(a) * m;
            const double cz = std::cos(a) * m;
            const double small = std::min(std::fabs(sx), std::fabs(cz));
            const double large = std::max(std::fabs(sx), std::fabs(cz));
            // Close to the limit or to an axis, float and double may round to different sides, so
            // those directions are left out.
            if (std::fabs(small / large - 0.35) < 1e-4 || small < 1e-4)
                continue;
            int32_t dx = 0;
            int32_t dz = 0;
            // On a diagonal both parts take the whole step count, whatever their exact sizes.
            if (small / large > 0.35) {
                dx = sx > 0 ? int32_t(m) : -int32_t(m);
                dz = cz > 0 ? int32_t(m) : -int32_t(m);
            } else if (std::fabs(sx) > std::fabs(cz)) {
                // The cut matters for short steps: with one step, any direction slightly off the
                // axis has a part below 1 and gives no movement at all.
                dx = int32_t(std::trunc(sx));
            } else {
                dz = int32_t(std::trunc(cz));
            }
            if (n <= 0) {
                dx = -dx;
                dz = -dz;
            }
            const TileStep step = StepAlongView(float(u), float(v), n);
            EXPECT_EQ(step.dx, dx) << "angle " << a << " steps " << n;
            EXPECT_EQ(step.dz, dz) << "angle " << a << " steps " << n;
            ++checked;
        }
    }
    // There are 3600 * 3 = 10800 combinations, so fewer than 800 may be skipped.
    EXPECT_GT(checked, 10000);
}

// The reference's cases: "scene m0..m15 d0..d3 left top width height x y z h | sx sy depth".
struct ScreenProjectionCase {
    // When false the projection is called with a null view, although the line still carries all
    // the matrix values.
    bool scene = false;
    ScreenProjectionView view;
    std::array<int32_t, 4> viewport {};
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int32_t h = 0;
    ScreenProjection expected;
};

// Reads one case per line. A malformed line discards everything and a missing file yields no
// lines, so both reach the caller as an empty list and fail its count check.
std::vector<ScreenProjectionCase> ReadScreenProjectionCases()
{
    std::vector<ScreenProjectionCase> out;
    std::ifstream file(std::string(KILN_SCREEN_PROJECTION_CASES) + "/cases.txt");
    std::string line;
    // Goes through a word and strtof, which accepts hexadecimal floats; these carry the exact bits
    // that the equality checks rely on.
    auto hexFloat = [](std::istringstream& words) {
        std::string word;
        words >> word;
        return std::strtof(word.c_str(), nullptr);
    };
    while (std::getline(file, line)) {
        std::istringstream words(line);
        ScreenProjectionCase c;
        int scene = 0;
        words >> scene;
        c.scene = scene != 0;
        for (auto& column : c.view.columns)
            for (float& v : column)
                v = hexFloat(words);
        for (float& v : c.view.depthRow)
            v = hexFloat(words);
        for (int32_t& v : c.viewport)
            words >> v;
        c.x = hexFloat(words);
        c.y = hexFloat(words);
        c.z = hexFloat(words);
        std::string bar;
        words >> c.h >> bar >> c.expected.x >> c.expected.y >> c.expected.depth;
        // Checks the stream once after all reads, since a failed extraction leaves it failed; the
        // bar confirms that the inputs had the expected number of fields.
        if (!words || bar != "|")
            return {};
        out.push_back(c);
    }
    return out;
}

TEST(ScriptScreenProjectionTest, PointsInFrontBehindAndOnTheCameraPlaneMatchTheReference)
{
    const std::vector<ScreenProjectionCase> cases = ReadScreenProjectionCases();
    ASSERT_EQ(cases.size(), 400u);
    int inFront = 0;
    int behind = 0;
    int sceneless = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const ScreenProjectionCase& c = cases[i];
        // Results are compared for equality with no tolerance, so the order and precision of the
        // float steps inside ProjectToScreen matter.
        const ScreenProjection p = ProjectToScreen(c.scene ? &c.view : nullptr, c.viewport, c.x, c.y, c.z, c.h);
        EXPECT_EQ(p.x, c.expected.x) << "case " << i;
        EXPECT_EQ(p.y, c.expected.y) << "case " << i;
        EXPECT_EQ(p.depth, c.expected.depth) << "case " << i;
        (c.scene ? (c.expected.depth == 1 ? behind : inFront) : sceneless) += 1;
    }
    // The cases reach each branch, the camera's own plane (clip w exactly 0) among those behind.
    EXPECT_GT(inFront, 100);
    EXPECT_GT(behind, 100);
    EXPECT_GT(sceneless, 5);
}

TEST(ScriptScreenProjectionTest, TheOffsetsPlaceTakesScreenXThenYAndDepthFollow)
{
    ScriptVMState state;
    // The 77 lies below the operand and must still be there afterwards; the 200 on top is the
    // offset that gets popped.
    ASSERT_TRUE(state.PushInt(77));
    ASSERT_TRUE(state.PushInt(200));
    const std::array<int32_t, 4> viewport {30, 40, 800, 600};
    const ScriptStatus* pushed = PushScreenProjection(state, nullptr, viewport, 1.0f, 2.0f, 3.0f);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->code, ScriptStatusCode::Ok);
    // Without a scene the point lands on the viewport's top-left corner.
    EXPECT_EQ(std::vector<int32_t>(state.intStack.begin(), state.intStack.begin() + state.intCount),
              (std::vector<int32_t> {77, 30, 40, -1}));

    // With no offset to pop the call must fail before it pushes anything, leaving the stack empty.
    ScriptVMState empty;
    const ScriptStatus* status = PushScreenProjection(empty, nullptr, viewport, 1.0f, 2.0f, 3.0f);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code, ScriptStatusCode::ScriptError);
    EXPECT_EQ(empty.intCount, 0u);
}

} // namespace
} // namespace hvn
