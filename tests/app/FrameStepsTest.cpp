#include "app/AppFrameSteps.h"
#include "app/FreeCameraStep.h"
#include "app/KilnApp.h"
#include "app/StatusBox.h"
#include "camera/CameraTransform.h"
#include "console/WidgetEventQueue.h"
#include "core/Clock.h"
#include "models/AnimatedMesh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Records every step in call order; steps named in `absent` answer that their object is missing.
class RecordingSteps final : public FrameSteps {
public:
    std::vector<std::string> calls;
    std::vector<std::string> absent;
    std::vector<float> times;

    bool WidgetEvents() override { return Record("WidgetEvents"); }
    bool PendingResize() override { return Record("PendingResize"); }
    bool CanvasViewport() override { return Record("CanvasViewport"); }
    bool TextureManagers() override { return Record("TextureManagers"); }
    bool AnimationClock() override { return Record("AnimationClock"); }
    bool BodySimulation(float dt) override { return Record("BodySimulation", dt); }
    bool FirstFrameFullscreen() override { return Record("FirstFrameFullscreen"); }
    bool FreeCamera(float dt) override { return Record("FreeCamera", dt); }
    bool Audio(float dt) override { return Record("Audio", dt); }
    bool EnvironmentWeights(float dt) override { return Record("EnvironmentWeights", dt); }
    bool MarkupImages() override { return Record("MarkupImages"); }
    bool ShaderPreload() override { return Record("ShaderPreload"); }
    bool IconPreload() override { return Record("IconPreload"); }
    bool CharacterLoads() override { return Record("CharacterLoads"); }
    bool ReleaseEnteringMessage(StatusBox&) override { return Record("ReleaseEnteringMessage"); }
    bool AutoConfiguration() override { return Record("AutoConfiguration"); }
    bool InterfacePass(float fraction) override { return Record("InterfacePass", fraction); }
    bool DeveloperTools() override { return Record("DeveloperTools"); }
    bool WorldText() override { return Record("WorldText"); }
    bool BlendState() override { return Record("BlendState"); }
    bool LoadingTexts(StatusBox&) override { return Record("LoadingTexts"); }
    bool DrawStatusBox(StatusBox&) override { return Record("DrawStatusBox"); }
    bool WorldViewUpkeep(StatusBox&) override { return Record("WorldViewUpkeep"); }

private:
    bool Record(const char* name, float dt = -1.0f)
    {
        calls.emplace_back(name);
        if (dt >= 0.0f)
            times.push_back(dt);
        for (const std::string& missing : absent) {
            if (missing == name)
                return false;
        }
        return true;
    }
};

const std::vector<std::string> kOrder {
    "WidgetEvents", "PendingResize", "CanvasViewport", "TextureManagers", "AnimationClock", "BodySimulation",
    "FirstFrameFullscreen", "FreeCamera", "Audio", "EnvironmentWeights", "MarkupImages",
    "ShaderPreload", "IconPreload", "CharacterLoads", "ReleaseEnteringMessage", "AutoConfiguration",
    "InterfacePass", "DeveloperTools", "WorldText", "BlendState", "LoadingTexts", "DrawStatusBox", "WorldViewUpkeep",
};

TEST(RenderFrame, RunsEveryStepInItsFixedOrder)
{
    RecordingSteps steps;
    StatusBox status;
    RenderFrame(steps, status, 0.016f);
    EXPECT_EQ(steps.calls, kOrder);
    EXPECT_EQ(steps.times, std::vector<float>(5, 0.016f));
}

// A missing object skips only its own step: without a scene, camera, audio or font every other
// step still runs, and in order.
TEST(RenderFrame, MissingObjectsSkipOnlyTheirOwnSteps)
{
    RecordingSteps steps;
    steps.absent = {"WorldViewUpkeep", "FreeCamera", "Audio", "WorldText", "PendingResize"};
    StatusBox status;
    RenderFrame(steps, status, 0.02f);
    RenderFrame(steps, status, 0.02f);
    std::vector<std::string> twice = kOrder;
    twice.insert(twice.end(), kOrder.begin(), kOrder.end());
    EXPECT_EQ(steps.calls, twice);
}

// An application without renderer, window, interfaces or fonts: the steps over objects it lacks
// are skipped, the status box's own steps still run.
TEST(AppFrameSteps, StepsWithoutTheirObjectsAreSkipped)
{
    KilnApp app;
    AppFrameSteps steps(app);
    StatusBox& status = app.GetStatusBox();
    EXPECT_FALSE(steps.PendingResize());
    EXPECT_TRUE(steps.IsResizePending()) << "the forced resize waits for a renderer";
    EXPECT_FALSE(steps.CanvasViewport());
    EXPECT_FALSE(steps.FirstFrameFullscreen());
    EXPECT_FALSE(steps.InterfacePass(0.5f));
    EXPECT_FALSE(steps.DeveloperTools()) << "no renderer to draw the overlays and console with";
    EXPECT_FALSE(steps.BlendState());
    EXPECT_FALSE(steps.DrawStatusBox(status));
    EXPECT_FALSE(steps.WorldViewUpkeep(status));

    status.Post(StatusBox::kShaderPreload, "stale");
    EXPECT_TRUE(steps.LoadingTexts(status));
    EXPECT_EQ(status.MessageId(), -1) << "no preload runs, so the stale shader text is cleared";
    status.SetHoldLoading(true);
    status.MarkReleased();
    status.Post(StatusBox::kEnteringGame, "loading");
    EXPECT_TRUE(steps.ReleaseEnteringMessage(status));
    EXPECT_EQ(status.MessageId(), -1) << "no interface on screen releases the loading message";
}

// The animation clock moves by the time between two frames' steps, as the monotonic clock saw it:
// the first frame only takes its reading, a later one adds at least the time slept between them
// and no more than what passed around both steps.
TEST(AppFrameSteps, TheAnimationClockAdvancesByTheTimeBetweenFrames)
{
    KilnApp app;
    AppFrameSteps steps(app);
    AnimationClock::Set(1000);
    const uint64_t before = MonotonicNanoseconds();
    EXPECT_TRUE(steps.AnimationClock());
    EXPECT_EQ(AnimationClock::Now(), 1000u) << "the first frame has no earlier reading";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(steps.AnimationClock());
    const uint64_t after = MonotonicNanoseconds();
    const uint64_t advanced = AnimationClock::Now() - 1000;
    EXPECT_GE(advanced, 5'000'000u);
    EXPECT_LE(advanced, after - before);
    AnimationClock::Set(0);
}

// A widget event fired during a frame runs at the start of the next one, and one it fires in
// turn waits for the frame after.
TEST(AppFrameSteps, WidgetEventsRunAtTheStartOfTheNextFrame)
{
    KilnApp app;
    AppFrameSteps steps(app);
    std::vector<int> ran;
    WidgetEventQueue::Instance().Post([&] {
        ran.push_back(1);
        WidgetEventQueue::Instance().Post([&] { ran.push_back(2); });
    });
    EXPECT_TRUE(ran.empty());
    StatusBox& status = app.GetStatusBox();
    RenderFrame(steps, status, 0.016f);
    EXPECT_EQ(ran, std::vector<int>({1}));
    RenderFrame(steps, status, 0.016f);
    EXPECT_EQ(ran, std::vector<int>({1, 2}));
}

TEST(FreeCamera, ConsoleOpenLeavesInputUnreadAndTargetStill)
{
    CameraTransform target;
    target.position = {1.0f, 2.0f, 3.0f};
    int32_t reads = 0;
    FreeCameraControl control;
    control.enabled = true;
    control.target = &target;
    control.readInput = [&](Vector3f& velocity, Vector3f& angular) {
        ++reads;
        velocity = {10.0f, 0.0f, 0.0f};
        angular = {0.0f, 90.0f, 0.0f};
    };
    StepFreeCamera(control, true, 0.5f);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(target.position.x, 1.0f);
    EXPECT_EQ(target.angles[1], 0.0f);

    // Console closed: identity orientation, so x moves along world x by velocity x dt.
    StepFreeCamera(control, false, 0.5f);
    EXPECT_EQ(reads, 1);
    EXPECT_FLOAT_EQ(target.position.x, 6.0f);
    EXPECT_FLOAT_EQ(target.position.y, 2.0f);
    EXPECT_FLOAT_EQ(target.angles[1], 0.25f * 3.14159265f);
    const Quaternion& q = target.orientation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    EXPECT_EQ(control.velocity.x, 0.0f) << "velocities reset once applied";
    EXPECT_EQ(control.angularVelocity.y, 0.0f);

    // Without a target the input's velocities stay.
    control.target = nullptr;
    StepFreeCamera(control, false, 0.5f);
    EXPECT_EQ(control.velocity.x, 10.0f);
    EXPECT_EQ(control.angularVelocity.y, 90.0f);
}

} // namespace
} // namespace hvn
