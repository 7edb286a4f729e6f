// World positions in the scripts' two forms: packing a coordinate value, its parts, the parts of a
// packed position, moving a coordinate, the local player's position (before login and on a
// character), and the screen projection against the single-precision python reference.

#include "ScriptCameraFixture.h"
#include "core/AnyValue.h"
#include "scene/NonPlayerCharacter.h"
#include "script/ScriptScreenProjection.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::OpLine;

class ScriptOpsWorldCoordsTest : public kiln_test::ScriptCameraFixture {
protected:
    AnyCoord TopCoordinate() const
    {
        EXPECT_GT(harness.state->objectCount, 0u);
        if (harness.state->objectCount == 0)
            return {};
        const TypedValue& top = harness.state->objectStack[harness.state->objectCount - 1];
        EXPECT_EQ(top.baseType, &kVarBaseTypeCoord);
        return top.value.AsCoord();
    }
    static std::string Push(std::initializer_list<int32_t> values)
    {
        std::string out;
        for (int32_t v : values)
            out += "PushInt " + std::to_string(v) + "\n";
        return out;
    }
};

int32_t PackedWorldCoord(int32_t level, int32_t x, int32_t z) { return int32_t((uint32_t(level) << 28) | (uint32_t(x) << 14) | uint32_t(z)); }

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
        EXPECT_EQ(harness.state->objectCount, 0u) << row.opcode;
    }
}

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
        ASSERT_TRUE(Run(Push({row.p}) + OpLine(1583) + Push({row.p}) + OpLine(1575) + Push({row.p}) + OpLine(469)));
        EXPECT_EQ(Ints(), row.expected) << row.p;
    }
}

TEST_F(ScriptOpsWorldCoordsTest, AMovedCoordinateTakesThePoppedOnesPlace)
{
    const AnyCoord c {1, 3200.5f, 10.0f, 5120.0f};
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
    EXPECT_EQ(Ints(), std::vector<int32_t> {PackedWorldCoord(2, 7, 8)});
}

TEST_F(ScriptOpsWorldCoordsTest, MissingOrWrongOperandsAreScriptErrors)
{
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
    EXPECT_TRUE(harness.Failed(Start(Push({1, 2, 3, 4}) + OpLine(326)), ScriptStatusCode::ScriptError)) << "no coordinate";
}

TEST_F(ScriptOpsWorldCoordsTest, TheLocalPlayersPositionIsItsCharactersTarget)
{
    // Before login: no record.
    ASSERT_TRUE(Run(OpLine(1184) + OpLine(322)));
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
    ASSERT_TRUE(character->SetSize(2));
    character->SetLevel(1);
    character->targetPosition = {3328.0f, 40.0f, 5376.0f};
    host.player = character;
    ASSERT_TRUE(Run(OpLine(1184) + OpLine(322)));
    EXPECT_EQ(Ints(), std::vector<int32_t> {PackedWorldCoord(1, 6, 10)});
    const AnyCoord at = TopCoordinate();
    EXPECT_EQ(at.level, 1);
    EXPECT_EQ(at.x, 3328.0f);
    EXPECT_EQ(at.y, 40.0f);
    EXPECT_EQ(at.z, 5376.0f);
    host.player = {};
}

// The reference's cases: "scene m0..m15 d0..d3 left top width height x y z h | sx sy depth".
struct ProjectionCase {
    bool scene = false;
    ScreenProjectionView view;
    std::array<int32_t, 4> viewport {};
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int32_t h = 0;
    ScreenProjection expected;
};

std::vector<ProjectionCase> ReadProjectionCases()
{
    std::vector<ProjectionCase> out;
    std::ifstream file(std::string(KILN_SCREEN_PROJECTION_CASES) + "/cases.txt");
    std::string line;
    auto hexFloat = [](std::istringstream& words) {
        std::string word;
        words >> word;
        return std::strtof(word.c_str(), nullptr);
    };
    while (std::getline(file, line)) {
        std::istringstream words(line);
        ProjectionCase c;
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
        if (!words || bar != "|")
            return {};
        out.push_back(c);
    }
    return out;
}

TEST(ScriptScreenProjectionTest, PointsInFrontBehindAndOnTheCameraPlaneMatchTheReference)
{
    const std::vector<ProjectionCase> cases = ReadProjectionCases();
    ASSERT_EQ(cases.size(), 400u);
    int inFront = 0;
    int behind = 0;
    int sceneless = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const ProjectionCase& c = cases[i];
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
    ASSERT_TRUE(state.PushInt(77));
    ASSERT_TRUE(state.PushInt(200));
    const std::array<int32_t, 4> viewport {30, 40, 800, 600};
    const ScriptStatus* pushed = PushScreenProjection(state, nullptr, viewport, 1.0f, 2.0f, 3.0f);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->code, ScriptStatusCode::Ok);
    // Without a scene the point lands on the viewport's top-left corner.
    EXPECT_EQ(std::vector<int32_t>(state.intStack.begin(), state.intStack.begin() + state.intCount),
              (std::vector<int32_t> {77, 30, 40, -1}));

    ScriptVMState empty;
    const ScriptStatus* status = PushScreenProjection(empty, nullptr, viewport, 1.0f, 2.0f, 3.0f);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code, ScriptStatusCode::ScriptError);
    EXPECT_EQ(empty.intCount, 0u);
}

} // namespace
} // namespace hvn
