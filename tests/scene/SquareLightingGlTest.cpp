// The lighting of a map square from its light probe on a real device: six solid faces filled with
// plain GL into the probe's capture target, read back, projected on the pool and blended into the
// square, compared with the independent model in tools/probe_lighting_reference.py.
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "gl/FrameBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

// Side of one square probe face in texels; six faces side by side make an image of 24 by 4.
constexpr int32_t kSide = 4;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

// Expected data read from the reference file: one RGBA colour per face and the 28 packed lighting
// values that ExpectLighting compares.
struct SolidReference {
    std::vector<std::array<uint8_t, 4>> colours;
    std::vector<double> packed;
};

// The solid-colour case of the reference: its face colours and packed lighting.
SolidReference LoadSolidReference()
{
    SolidReference reference;
    // A file that cannot be opened leaves both lists empty, which shows up as a failed size check
    // in the tests.
    std::ifstream in(std::string(KILN_PROBE_LIGHTING) + "/probe-lighting.txt");
    std::string line;
    bool inSolid = false;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        if (tag == "solid") {
            inSolid = true;
            int value = 0;
            std::array<uint8_t, 4> colour {};
            for (int i = 0; row >> value; ++i) {
                // Every four numbers make one colour: value 5 of the row goes to channel 1 of the
                // second face, and the colour is stored once channel 3 is filled.
                colour[size_t(i % 4)] = uint8_t(value);
                if (i % 4 == 3)
                    reference.colours.push_back(colour);
            }
        } else if (tag == "packed" && inSolid) {
            double value = 0.0;
            while (row >> value)
                reference.packed.push_back(value);
            // Stops at the first packed row after the solid one, so values of later cases are not
            // mixed in.
            break;
        }
    }
    return reference;
}

class RecordingProbePool final : public LightProbePool {
public:
    void Remove(std::shared_ptr<TextureReadback>& slot) override
    {
        // Recorded before the reset below, which may destroy the read-back; the address is kept
        // for comparison only.
        returned.push_back(slot.get());
        slot.reset();
    }
    std::vector<TextureReadback*> returned;
};

class SquareLightingGlTest : public MainContextFixture {
protected:
    void SetUp() override
    {
        // The GL context has to exist before the scene and the frame buffers are made.
        MainContextFixture::SetUp();
        ASSERT_TRUE(SceneNodePools::Acquire());
        scene = manager.CreateScene({}, 0, 0, 2, 2);
        ASSERT_TRUE(scene);
        scene->LightingQueue().SetProbePool(&probes);
        environment = MakeHeapShared<EnvironmentRecord>();
        scene->currentEnvironment = environment;
        // A fixed start time well past the end of the ramp that LitSquare sets, so each square
        // begins with its blend finished.
        SetNow(10000);
    }
    void TearDown() override
    {
        // The order matters: the scene and the squares let go of their nodes first, then the nodes
        // go back, then the pools, and the GL context is closed last.
        scene = SceneRef();
        manager.ResetScenes();
        squares.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
        MainContextFixture::TearDown();
    }

    // Time moves only when a test sets it, so the start and end of a ramp can be compared exactly.
    static void SetNow(uint64_t milliseconds) { FrameClock::Global().TickAt(milliseconds * kNanosecondsPerMillisecond); }
    static uint64_t Now() { return FrameClock::Global().NowMilliseconds(); }

    SceneNode* Node()
    {
        // Remembered so that TearDown can release it after everything that uses it is gone.
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }
    // A square in cell (x, z) whose terrain has bounds, shown with `shown` (its blend long over).
    MapSquare& LitSquare(uint8_t x, uint8_t z, const SphericalHarmonicsLighting& shown)
    {
        SharedPtr<MapSquare> square = MakeMapSquare(Node(), scene, x, z, {});
        // The cell is filled by hand and marked ready, in place of loading the square from an
        // archive.
        MapSquareCell* cell = scene->FindMapSquareCell(x, z);
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        square->terrain = MakeTerrainEntity(Node(), scene, {});
        BoundingBox box;
        box.min = {0.0f, 0.0f, 0.0f, 0.0f};
        box.max = {32768.0f, 100.0f, 32768.0f, 0.0f};
        square->terrain->Node()->SetLocalBounds(box);
        square->ambientFrom = shown;
        square->ambientTo = shown;
        // A ramp from 0 to 1 ms with equal ends shows the given lighting at any time and gives
        // tests a known value for spotting an unwanted new ramp.
        square->ambientTransitionStart = 0;
        square->ambientTransitionEnd = 1;
        squares.push_back(square);
        return *square;
    }
    // A probe of `width` x `height` texels whose read-back is ready, its faces filled with the
    // colours side by side.
    std::shared_ptr<TextureReadback> CapturedProbe(int32_t width, int32_t height,
                                                   const std::vector<std::array<uint8_t, 4>>& colours)
    {
        auto probe = std::make_shared<TextureReadback>(1, uint32_t(width), uint32_t(height), TextureFormatId::kRgba8);
        SharedPtr<FrameBuffer>* slot = probe->CurrentFrameBuffer();
        *slot = FrameBuffer::CreateShared();
        EXPECT_TRUE((*slot)->Create2D(uint32_t(width), uint32_t(height), TextureFormatId::kRgba8, 0, 0,
                                      FrameBuffer::Options {}));
        context->SetFrameBuffer(slot->Get());
        // glClear ignores the viewport but respects the scissor box, so this is what confines each
        // colour to its own face.
        glEnable(GL_SCISSOR_TEST);
        // For the full image 24 / 6 = 4, and for five faces 20 / 5 = 4, so the faces are square in
        // both cases.
        const int32_t faceWidth = width / int32_t(colours.size());
        for (size_t face = 0; face < colours.size(); ++face) {
            glScissor(GLint(face) * faceWidth, 0, faceWidth, height);
            const std::array<uint8_t, 4>& c = colours[face];
            glClearColor(float(c[0]) / 255.0f, float(c[1]) / 255.0f, float(c[2]) / 255.0f, float(c[3]) / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // Left on, the last face's box would clip later clears and draws in the same context.
        glDisable(GL_SCISSOR_TEST);
        context->SetFrameBuffer(nullptr);
        probe->Start();
        // Waits until the GPU has finished the fill and the copy, so the bounded polling below
        // does not depend on its speed.
        glFinish();
        for (int polls = 0; polls < 200 && !probe->IsReady(); ++polls)
            probe->OnFrame();
        EXPECT_TRUE(probe->IsReady());
        return probe;
    }
    // Processes until no task is outstanding, within a bounded number of rounds.
    void ProcessUntilHarvested(MapSquareRequestQueue& queue)
    {
        // Bounded, so a task that hangs fails the test instead of blocking it; the 1 ms pauses
        // give the worker time to run.
        for (int round = 0; round < 5000 && !queue.tasks.empty(); ++round) {
            queue.Process();
            if (!queue.tasks.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(queue.tasks.empty()) << "the lighting task did not finish";
    }

    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    SharedPtr<EnvironmentRecord> environment;
    RecordingProbePool probes;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
};

// Compares seven vectors of four components with the flat reference list. Value 13, for example,
// is vector 13 / 4 = 3, component 13 % 4 = 1, which is y.
void ExpectLighting(const SphericalHarmonicsLighting& ours, const std::vector<double>& reference)
{
    ASSERT_EQ(reference.size(), 28u);
    double scale = 0.0;
    for (double value : reference)
        scale = std::max(scale, std::fabs(value));
    for (size_t i = 0; i < 28; ++i) {
        const Vector4f& v = ours.vectors[i / 4];
        const float value = (&v.x)[i % 4];
        // The scale is the largest magnitude in the list, so every value gets the same tolerance
        // and those near zero are not held to their own tiny size.
        EXPECT_NEAR(value, reference[i], 1e-5 * std::max(std::fabs(reference[i]), scale)) << "value " << i;
    }
}

TEST_F(SquareLightingGlTest, ACapturedSquareBlendsToItsProbeLightingAndTheResultIsCached)
{
    const SolidReference reference = LoadSolidReference();
    ASSERT_EQ(reference.colours.size(), 6u);
    const SphericalHarmonicsLighting shown = SphericalHarmonicsLighting::Neutral();
    MapSquare& square = LitSquare(1, 1, shown);
    MapSquareRequestQueue& queue = scene->LightingQueue();

    queue.Request(1, 1);
    ASSERT_EQ(queue.faces.size(), 6u);
    EXPECT_TRUE(queue.IsPending(1, 1));
    queue.Request(1, 1);
    EXPECT_EQ(queue.faces.size(), 6u) << "a pending square is not queued twice";

    // What capture leaves: the faces rendered into the square's probe, its read-back started.
    queue.faces.clear();
    square.terrain->probe = CapturedProbe(6 * kSide, kSide, reference.colours);
    // Taken now because the terrain's own reference is emptied when the probe goes back to the
    // pool.
    TextureReadback* probe = square.terrain->probe.get();
    queue.AppendCaptured(1, 1);

    // The first call takes the captured square off the list and starts its task; later calls
    // collect the result.
    queue.Process();
    EXPECT_EQ(queue.CapturedCount(), 0u);
    ProcessUntilHarvested(queue);
    // The clock has not moved since the processing began, so this is also the time at which the
    // ramp was started.
    const uint64_t start = Now();
    EXPECT_FALSE(queue.IsPending(1, 1));
    EXPECT_EQ(probes.returned, (std::vector<TextureReadback*> {probe}));
    EXPECT_FALSE(square.terrain->probe);

    // A 750 ms ramp from the shown block to the projected one.
    EXPECT_EQ(square.ambientTransitionStart, start);
    EXPECT_EQ(square.ambientTransitionEnd, start + 750);
    EXPECT_EQ(std::memcmp(&square.ambientFrom, &shown, sizeof shown), 0);
    ExpectLighting(square.ambientTo, reference.packed);
    SetNow(start + 375);
    const SphericalHarmonicsLighting halfway = square.AmbientAt(Now());
    // 375 of 750 ms is half the ramp, so the blended value is the mean of both ends.
    EXPECT_NEAR(halfway.vectors[0].w, 0.5f * (shown.vectors[0].w + square.ambientTo.vectors[0].w), 1e-6f);
    ExpectLighting(square.AmbientAt(start + 750), reference.packed);

    const SquareLightingResult* cached = scene->ActiveLightingCache().Find(environment.Get(), 1, 1);
    ASSERT_NE(cached, nullptr);
    ExpectLighting(cached->lighting, reference.packed);

    // A second request under an equal (not the same) environment is lit from the cache at once.
    scene->currentEnvironment = MakeHeapShared<EnvironmentRecord>();
    // Moved beyond the first ramp, so that a new one can be told apart by its start time.
    SetNow(start + 5000);
    queue.Request(1, 1);
    // A cache hit needs no capture: no faces are queued, and the new ramp starts within Request
    // itself.
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_FALSE(queue.IsPending(1, 1));
    EXPECT_EQ(square.ambientTransitionStart, start + 5000);
    EXPECT_EQ(square.ambientTransitionEnd, start + 5750);
    ExpectLighting(square.ambientTo, reference.packed);
}

TEST_F(SquareLightingGlTest, ASquareGoneBeforeTheHarvestIsStillCached)
{
    const SolidReference reference = LoadSolidReference();
    MapSquare& square = LitSquare(2, 1, SphericalHarmonicsLighting::Neutral());
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(2, 1);
    queue.faces.clear();
    square.terrain->probe = CapturedProbe(6 * kSide, kSide, reference.colours);
    queue.AppendCaptured(2, 1);

    // Hold the only worker so that the task is still queued when the square leaves its cell.
    ThreadPool pool;
    pool.Init(1, "LightingTest");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the single worker until the promise is fulfilled, so the lighting task cannot run
    // early.
    auto blocker = pool.Submit([released] { released.wait(); });
    queue.SetThreadPool(&pool);
    queue.Process();
    ASSERT_EQ(queue.tasks.size(), 1u);
    scene->ReleaseSquare(*scene->FindMapSquareCell(2, 1));
    // Drops the test's own reference as well; the local square must not be used after this.
    squares.clear();
    // From here the task may run, and it finds the square's cell already released.
    release.set_value();
    ProcessUntilHarvested(queue);
    blocker.wait();

    EXPECT_FALSE(queue.IsPending(2, 1));
    // The result is stored by environment and cell, so it outlives the square and can light a
    // later one.
    ASSERT_NE(scene->ActiveLightingCache().Find(environment.Get(), 2, 1), nullptr);
    pool.Shutdown();
}

TEST_F(SquareLightingGlTest, ReadbacksThatCannotBeProjectedAndDroppedTasksEndTheRequest)
{
    const SolidReference reference = LoadSolidReference();
    MapSquareRequestQueue& queue = scene->LightingQueue();

    // Five faces side by side: the image is not six square faces, so nothing is projected.
    MapSquare& narrow = LitSquare(0, 0, SphericalHarmonicsLighting::Neutral());
    queue.Request(0, 0);
    // Five faces of side 4 make a 20 by 4 image, whose width is not six times its height.
    const std::vector<std::array<uint8_t, 4>> five(reference.colours.begin(), reference.colours.begin() + 5);
    narrow.terrain->probe = CapturedProbe(5 * kSide, kSide, five);
    TextureReadback* narrowProbe = narrow.terrain->probe.get();

    // A square whose probe is not there yet is kept, ahead of squares captured later.
    LitSquare(0, 1, SphericalHarmonicsLighting::Neutral());
    queue.Request(0, 1);

    queue.faces.clear();
    queue.AppendCaptured(0, 0);
    queue.AppendCaptured(0, 1);
    queue.Process();
    EXPECT_TRUE(queue.tasks.empty());
    EXPECT_FALSE(queue.IsPending(0, 0));
    // The probe goes back to the pool even though its image was of no use; otherwise it would stay
    // tied to the square.
    EXPECT_EQ(probes.returned, (std::vector<TextureReadback*> {narrowProbe}));
    EXPECT_TRUE(queue.IsPending(0, 1));
    queue.AppendCaptured(2, 2);
    // The retained square keeps its place, so (0, 1) comes before the newly captured (2, 2).
    EXPECT_EQ(queue.CapturedSquares(), (std::vector<MapSquareRequestQueue::Square> {{0, 1}, {2, 2}}));

    // A pool that no longer runs jobs drops the task: the request ends without a result.
    MapSquare& late = LitSquare(1, 0, SphericalHarmonicsLighting::Neutral());
    queue.Request(1, 0);
    queue.faces.clear();
    late.terrain->probe = CapturedProbe(6 * kSide, kSide, reference.colours);
    // Clears what the first half left behind. It also ends the request for (1, 0), which is why
    // that square is entered as pending again below.
    queue.Empty();
    ASSERT_TRUE(queue.InsertPending(1, 0));
    queue.AppendCaptured(1, 0);
    ThreadPool stopped;
    stopped.Init(1, "Stopped");
    // Shut down before it is handed to the queue, so the submitted job is never run.
    stopped.Shutdown();
    queue.SetThreadPool(&stopped);
    queue.Process();
    EXPECT_TRUE(queue.tasks.empty());
    EXPECT_FALSE(queue.IsPending(1, 0));
    // Still the 1 ms set by LitSquare, so no ramp was started without a result.
    EXPECT_EQ(late.ambientTransitionEnd, 1u);
    EXPECT_EQ(scene->ActiveLightingCache().Find(environment.Get(), 1, 0), nullptr);
}

TEST_F(SquareLightingGlTest, DestroyingTheSceneWithTasksOutstandingReturns)
{
    const SolidReference reference = LoadSolidReference();
    MapSquare& square = LitSquare(1, 2, SphericalHarmonicsLighting::Neutral());
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(1, 2);
    queue.faces.clear();
    square.terrain->probe = CapturedProbe(6 * kSide, kSide, reference.colours);
    queue.AppendCaptured(1, 2);

    // The only worker is held, so the task is still queued when the scene goes; it is let go from
    // another thread while the destruction waits.
    ThreadPool pool;
    pool.Init(1, "LightingTest");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto blocker = pool.Submit([released] { released.wait(); });
    queue.SetThreadPool(&pool);
    queue.Process();
    ASSERT_EQ(queue.tasks.size(), 1u);
    // The references held by the test and the manager go first, which leaves the fixture's own as
    // the one whose release destroys the scene.
    squares.clear();
    manager.ResetScenes();
    WeakPtr<Scene> watched(scene);
    // This thread will be waiting inside the destruction, so it cannot release the worker itself;
    // doing so from here would leave both waiting for each other.
    std::thread releaser([&release] { release.set_value(); });
    scene = SceneRef();
    releaser.join();
    // An empty lock shows that the scene really was destroyed and that no outstanding task kept it
    // alive.
    EXPECT_FALSE(watched.Lock());
    blocker.wait();
    pool.Shutdown();
}

} // namespace
} // namespace hvn::test
