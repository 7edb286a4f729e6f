// The rectangles marker and hint icons draw on the canvas, over random views, against the
// independent model in tools/world_icon_reference.py.
#include "core/HeapShared.h"
#include "scene/HintManager.h"
#include "scene/MarkerEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "core/ProcessOutput.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"
#include "support/TreePaths.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace hvn {
namespace {

// Number of random views per test, and so of input lines sent to the model. The floors in
// CompareAll scale with it.
constexpr int kCases = 120;
// Cases whose point lies closer than this to the edge of the screen square are not compared:
// float and double may decide them differently.
constexpr double kEdgeMargin = 1e-3;

using IconServices = StillMarkerServices<>;
using HintIconServices = FixedIconHintServices;
using NoTargets = NoHintTargets;

struct RandomView {
    WorldViewInfo info;
};

// Builds one left-handed camera with clip depth from -1 to 1. The eye is 100 to 900 units up and
// the target lies at height 0, so the two never coincide; the field of view runs from 30 to 70
// degrees. The tests go on drawing from the same generator, so an extra draw in here changes every
// later case.
RandomView MakeView(std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const glm::vec3 eye(unit(random) * 4000.0f, 500.0f + unit(random) * 400.0f, unit(random) * 4000.0f);
    const glm::vec3 target(unit(random) * 1000.0f, 0.0f, unit(random) * 1000.0f);
    const float fov = glm::radians(50.0f + 20.0f * unit(random));
    const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspectiveLH_NO(fov, 16.0f / 9.0f, 50.0f, 20000.0f);
    const glm::mat4 viewProjection = projection * view;
    // glm keeps columns together; read row by row that is the row-vector matrix.
    RandomView out;
    // The byte count is the destination's, so `m` must not be larger than the 16 floats of a
    // glm::mat4.
    std::memcpy(out.info.view.m, glm::value_ptr(view), sizeof out.info.view.m);
    std::memcpy(out.info.projection.m, glm::value_ptr(projection), sizeof out.info.projection.m);
    std::memcpy(out.info.viewProjection.m, glm::value_ptr(viewProjection), sizeof out.info.viewProjection.m);
    out.info.flags = WorldViewInfo::kFlagOverlay;
    // The origin is 0 to 199 by 0 to 99 and the size 800 to 1599 by 450 to 899. An origin that is
    // mostly non-zero makes a forgotten viewport offset show up as a shifted rectangle.
    out.info.viewportX = int32_t(random() % 200);
    out.info.viewportY = int32_t(random() % 100);
    out.info.viewportWidth = 800 + int32_t(random() % 800);
    out.info.viewportHeight = 450 + int32_t(random() % 450);
    return out;
}

// Each value gets a leading space, so a matrix can follow the case's kind word or another matrix
// directly. Values go out with the stream's default six significant digits, so the model works
// from slightly rounded numbers.
void WriteMatrix(std::ostream& out, const Matrix44& m)
{
    for (float v : m.m)
        out << ' ' << v;
}

std::vector<std::string> WorldIconReferenceRunModel(const std::string& input)
{
    // mkstemp writes the unique name over the X characters, so this has to be a writable array.
    // Its descriptor is closed at once because the file is written through its path.
    char path[] = "/tmp/kiln-world-icons-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(path) << input;
    std::vector<std::string> lines = test::RunCommandLines(std::string("/usr/bin/python3 ") + hvn::test::SourceDir() +
                                                           "/tools/world_icon_reference.py " + path);
    unlink(path);
    return lines;
}

// Compares one drawn rectangle (or none) with the model's line; false when the case was skipped.
bool Compare(const std::string& line, const std::vector<RecordingIconCanvas::Draw>& draws, int index)
{
    // A "none" line has no margin to read, so such a case is always decided.
    if (line == "none") {
        EXPECT_TRUE(draws.empty()) << "case " << index;
        return true;
    }
    std::istringstream in(line);
    double x1, y1, x2, y2, margin;
    in >> x1 >> y1 >> x2 >> y2 >> margin;
    // With the limit at 0.001, a margin of 0.0005 skips the case and one of 0.002 compares it.
    if (margin < kEdgeMargin)
        return false;
    EXPECT_EQ(draws.size(), 1u) << "case " << index;
    // The expectation above has already failed, so the case counts as compared, and draws[0] is
    // not touched when nothing was drawn.
    if (draws.size() != 1)
        return true;
    EXPECT_NEAR(draws[0].x1, x1, 1.0) << "case " << index;
    EXPECT_NEAR(draws[0].y1, y1, 1.0) << "case " << index;
    EXPECT_NEAR(draws[0].x2, x2, 1.0) << "case " << index;
    EXPECT_NEAR(draws[0].y2, y2, 1.0) << "case " << index;
    return true;
}

// Runs the model over the cases and compares every one; most must be decided, and a fair share of
// the random views must show their icon.
void CompareAll(const std::string& input, const std::vector<std::vector<RecordingIconCanvas::Draw>>& drawn)
{
    const std::vector<std::string> lines = WorldIconReferenceRunModel(input);
    // Lines and drawings are paired by index alone. A script that fails or prints an extra line
    // stops here instead of comparing shifted cases.
    ASSERT_EQ(lines.size(), drawn.size());
    int compared = 0, shown = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        compared += Compare(lines[i], drawn[i], int(i)) ? 1 : 0;
        shown += lines[i] != "none" ? 1 : 0;
    }
    // With 120 cases at least 109 must be compared, so no more than 11 may be skipped, and at
    // least 31 must show an icon. Without the second floor, views that all miss their icon would
    // pass.
    EXPECT_GT(compared, kCases * 9 / 10);
    EXPECT_GT(shown, kCases / 4);
}

using WorldIconReferenceTest = OneSceneFixture;

TEST_F(WorldIconReferenceTest, MarkerIconsMatchTheModel)
{
    // A fixed seed repeats the same cases on every run with the same standard library.
    std::mt19937 random(155);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    IconServices services;
    std::ostringstream input;
    std::vector<std::vector<RecordingIconCanvas::Draw>> drawn;
    for (int i = 0; i < kCases; ++i) {
        const RandomView view = MakeView(random);
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        MarkerEntity marker(node, scene, &services, 0, 0);
        // Sides are 8 to 71. Braces evaluate left to right, so the width takes its random number
        // before the height.
        const WorldIcon icon {SpriteRef::MakeShared(1, SharedPtr<SpriteAtlasPage>(), 0), 8 + int32_t(random() % 64),
                              8 + int32_t(random() % 64)};
        marker.SetIcon(icon);
        marker.SetPosition({unit(random) * 2000.0f, unit(random) * 200.0f, unit(random) * 2000.0f});
        ViewedSubmission submission;
        submission.view = view.info;
        // The first pulse leg ends at 375 ms; the next rises over 750.
        services.now = MarkerEntity::kFirstPulseMs;
        marker.SubmitForRender(submission);
        // Gives 1 to 748 ms after the first leg, which stays inside the 750 ms of the second.
        services.now = MarkerEntity::kFirstPulseMs + 1 + uint64_t(random() % 748);
        // Read at the same `now` the next submission draws with, so the model is handed the pulse
        // value and not the time.
        const float w = marker.Pulse().ValueAt(services.now);
        // Drops what the first submission drew, since Compare expects exactly one rectangle.
        services.canvas.draws.clear();
        marker.SubmitForRender(submission);
        drawn.push_back(services.canvas.draws);
        const Vector3f at = node->GetWorldPosition();
        input << "marker";
        WriteMatrix(input, view.info.viewProjection);
        input << ' ' << view.info.viewportX << ' ' << view.info.viewportY << ' ' << view.info.viewportWidth << ' '
              << view.info.viewportHeight << ' ' << icon.width << ' ' << icon.height << ' ' << at.x << ' ' << at.y
              << ' ' << at.z << " 300 " << w << '\n';
    }
    CompareAll(input.str(), drawn);
}

TEST_F(WorldIconReferenceTest, HintIconsMatchTheModel)
{
    std::mt19937 random(1807);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    HintIconServices services;
    NoTargets targets;
    std::ostringstream input;
    std::vector<std::vector<RecordingIconCanvas::Draw>> drawn;
    for (int i = 0; i < kCases; ++i) {
        const RandomView view = MakeView(random);
        // A player standing somewhere, the icon hung on it, raised by the player's height.
        SceneNode* playerNode = Node();
        scene->Root()->AddChild(*playerNode);
        SceneEntity player(playerNode, scene, int32_t(EntityKind::PlayerCharacter), 0);
        playerNode->owner = &player;
        playerNode->SetLocalPosition({unit(random) * 2000.0f, unit(random) * 200.0f, unit(random) * 2000.0f});
        // Heights run from 100 to 500.
        targets.height = 100.0f + 200.0f * (unit(random) + 1.0f);
        SceneNode* node = Node();
        playerNode->AddChild(*node);
        HintTarget target;
        target.type = int32_t(HintTargetType::Player);
        HintIconEntity hint(node, scene, &services, &targets, target, 0, 0);
        // Set before the first submission; the services answer this icon for any index.
        services.icon = {SpriteRef::MakeShared(2, SharedPtr<SpriteAtlasPage>(), 0), 8 + int32_t(random() % 64),
                         8 + int32_t(random() % 64)};
        ViewedSubmission submission;
        submission.view = view.info;
        hint.SubmitForRender(submission); // places it
        services.canvas.draws.clear();
        hint.SubmitForRender(submission);
        drawn.push_back(services.canvas.draws);
        const Vector3f at = node->GetWorldPosition();
        // A hint line carries the view matrix after the view-projection, which a marker line
        // lacks. The height is added here: a node at y 50 with a height of 300 is sent as 350.
        input << "hint";
        WriteMatrix(input, view.info.viewProjection);
        WriteMatrix(input, view.info.view);
        input << ' ' << view.info.viewportX << ' ' << view.info.viewportY << ' ' << view.info.viewportWidth << ' '
              << view.info.viewportHeight << ' ' << services.icon.width << ' ' << services.icon.height << ' '
              << at.x << ' ' << at.y + targets.height << ' ' << at.z << '\n';
        // Unhooks the hint's node while both entities are alive; the scope's end then destroys the
        // hint before the player.
        node->Detach();
    }
    CompareAll(input.str(), drawn);
}

} // namespace
} // namespace hvn
