// What loading screens read through assembled scripts: whether the current scene's loader is
// still at work (1339), how far the renderer's stepped work got (1314) and the switch that lets
// the frames run it (393).

#include "script/ScriptOpsResults.h"

#include "ScriptCameraTestSupport.h"
#include "ScriptTestSupport.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"
#include "script/ScriptRenderSteps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace hvn;

namespace {

using kiln_test::OpLine;
using kiln_test::PushLine;

// Counts as a renderer's list would, with every switch the scripts make recorded.
class LoadingStateSteps final : public ScriptRenderSteps {
public:
    uint32_t StepCount() const override { return count; }
    uint32_t StepsDone() const override { return done; }
    void SetStepsEnabled(bool on) override { switches.push_back(on); }

    uint32_t count = 0;
    uint32_t done = 0;
    std::vector<bool> switches;
};

class LoadingStateEnvironment final : public ScriptEnvironment {
public:
    ScriptCameraHost* Camera() const override { return camera; }
    ScriptRenderSteps* RenderSteps() const override { return steps; }

    ScriptCameraHost* camera = nullptr;
    ScriptRenderSteps* steps = nullptr;
};

class ScriptOpsLoadingStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        harness.runner.SetEnvironment(&environment);
    }
    void TearDown() override
    {
        harness.runner.SetEnvironment(nullptr);
        host.scene = nullptr;
        manager.reset();
        SceneNodePools::Release();
    }
    bool Run(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        return harness.Add(id, body + "\nReturn\n") && harness.Finished(harness.Run(id));
    }
    const ScriptStatus* Start(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        EXPECT_TRUE(harness.Add(id, body + "\nReturn\n"));
        return harness.Run(id);
    }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    std::unique_ptr<SceneManager> manager = std::make_unique<SceneManager>(SceneManager::Services {});
    kiln_test::CameraHost host;
    LoadingStateSteps steps;
    LoadingStateEnvironment environment;
    kiln_test::ScriptHarness harness;

private:
    uint32_t m_nextId = 0;
};

TEST_F(ScriptOpsLoadingStateTest, SceneLoaderBusyOnlyWhileTheCurrentScenesLoaderIsBelowStateThree)
{
    // No host: nothing is loading. The value under the answer stays where it was.
    ASSERT_TRUE(Run(PushLine(7) + OpLine(1339)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 7, 0 }));

    environment.camera = &host;
    enum class Setup { NoScene, NoLoader, Loader };
    struct Row {
        Setup setup;
        int32_t state;
        int32_t busy;
    };
    const Row rows[] = {
        { Setup::NoScene, 0, 0 },  { Setup::NoLoader, 0, 0 }, { Setup::Loader, 0, 1 }, { Setup::Loader, 2, 1 },
        { Setup::Loader, 3, 0 },   { Setup::Loader, 9, 0 },   { Setup::Loader, -5, 1 },
    };
    for (const Row& row : rows) {
        const SceneRef& scene = manager->CreateScene({}, 0, 0, 1, 1);
        ASSERT_TRUE(scene);
        host.scene = row.setup == Setup::NoScene ? nullptr : scene.Get();
        if (row.setup == Setup::Loader) {
            scene->loader = std::make_unique<SceneLoader>();
            scene->loader->SetState(row.state);
        }
        ASSERT_TRUE(Run(OpLine(1339)));
        EXPECT_EQ(Ints(), std::vector<int32_t> { row.busy }) << int(row.setup) << " state " << row.state;
    }

    // Leaving the world empties the scene and lets its loader go, even before the host has
    // moved on to the manager's empty default.
    const SceneRef kept = manager->GetCurrentScene();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->IsLoaderBusy());
    manager->ResetScenes();
    ASSERT_TRUE(Run(OpLine(1339)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
}

TEST_F(ScriptOpsLoadingStateTest, RenderStepProgressIsWholePercentsOfTheSteps)
{
    // No renderer: no steps, no progress.
    ASSERT_TRUE(Run(PushLine(-3) + OpLine(1314)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { -3, 0 }));

    environment.steps = &steps;
    struct Row {
        uint32_t done;
        uint32_t count;
        int32_t percent;
    };
    const Row rows[] = {
        { 0, 0, 0 },
        // A counter with no list to count against is still no progress.
        { 5, 0, 0 },
        { 0, 3, 0 },
        { 1, 3, 33 },
        { 2, 3, 66 },
        { 3, 3, 100 },
        { 1, 7, 14 },
        { 199, 200, 99 },
        // done x 100 passes 32 bits: still the true percentage.
        { 0xFFFFFFF0u, 0xFFFFFFFFu, 99 },
        { 0xFFFFFFFFu, 0xFFFFFFFFu, 100 },
    };
    for (const Row& row : rows) {
        steps.done = row.done;
        steps.count = row.count;
        ASSERT_TRUE(Run(OpLine(1314)));
        EXPECT_EQ(Ints(), std::vector<int32_t> { row.percent }) << row.done << " of " << row.count;
    }
}

TEST_F(ScriptOpsLoadingStateTest, OnlyTheValueOneSwitchesTheRenderStepsOn)
{
    // Without a renderer the value is still taken off the stack.
    ASSERT_TRUE(Run(PushLine(4) + PushLine(1) + OpLine(393)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 4 });

    environment.steps = &steps;
    ASSERT_TRUE(Run(PushLine(1) + OpLine(393) + PushLine(0) + OpLine(393) + PushLine(2) + OpLine(393) + PushLine(-1) +
                    OpLine(393) + PushLine(1) + OpLine(393) + PushLine(65537) + OpLine(393)));
    EXPECT_TRUE(Ints().empty());
    EXPECT_EQ(steps.switches, (std::vector<bool> { true, false, false, false, true, false }));

    // The value is required.
    steps.switches.clear();
    EXPECT_TRUE(harness.Failed(Start(OpLine(393)), ScriptStatusCode::ScriptError));
    EXPECT_TRUE(steps.switches.empty());
}

} // namespace
