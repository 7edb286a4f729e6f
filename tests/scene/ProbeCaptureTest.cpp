/*
 * Drives a scene's lighting queue through a fake drawing side and checks how requested map squares
 * become probe captures. A request is expanded into six faces; RenderCaptures draws up to a limit
 * of them per call, all of a square's faces going into one probe kept in its terrain, and the
 * sixth starts the read-back. The fake host records draws and read-backs, and its pool, unusable
 * list and sceneReady flag let a test make a step fail. Separate tests cover the view flags and
 * the position a probe is captured from.
 */
#include "GroundSceneFixture.h"

#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "scene/MapSquareRequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace hvn {
namespace {

// Records what the face walk asks of the drawing side; hands out the probes it is given.
class ProbeCaptureRecordingHost final : public ProbeCaptureHost {
public:
    void BeginCaptures() override { ++begun; }
    void EndCaptures() override { ++ended; }
    [[nodiscard]] bool IsProbeUsable(const TextureReadback& probe) const override
    {
        // Probes are told apart by address, and one is usable unless a test has listed it.
        return std::find(unusable.begin(), unusable.end(), &probe) == unusable.end();
    }
    [[nodiscard]] std::shared_ptr<TextureReadback> TakeProbe() override
    {
        // Counts requests, including those an empty pool cannot meet. Probes leave from the back,
        // so pool.back() is the next one handed out.
        ++taken;
        if (pool.empty())
            return {};
        std::shared_ptr<TextureReadback> probe = pool.back();
        pool.pop_back();
        return probe;
    }
    [[nodiscard]] bool RenderFace(const ProbeFaceCapture& capture) override
    {
        // A refused face is not recorded, so drawn holds successful draws only.
        if (!sceneReady)
            return false;
        drawn.push_back(capture);
        return true;
    }
    // Storing the number of faces drawn so far lets a test prove that the read-back came after the
    // sixth face and not before it.
    void StartReadback(TextureReadback& probe) override { readbacks.push_back({&probe, drawn.size()}); }

    struct Readback {
        TextureReadback* probe;
        size_t afterFaces;
    };
    std::vector<std::shared_ptr<TextureReadback>> pool;
    std::vector<const TextureReadback*> unusable;
    std::vector<ProbeFaceCapture> drawn;
    std::vector<Readback> readbacks;
    bool sceneReady = true;
    int32_t begun = 0;
    int32_t ended = 0;
    int32_t taken = 0;
};

// The probes handed back by the walk.
class ProbeCaptureReturnPool final : public LightProbePool {
public:
    // Keeps a reference for comparison and empties the caller's slot, which is how the terrain
    // ends up without a probe after a refused draw.
    void Remove(std::shared_ptr<TextureReadback>& slot) override
    {
        returned.push_back(slot);
        slot.reset();
    }
    std::vector<std::shared_ptr<TextureReadback>> returned;
};

std::shared_ptr<TextureReadback> MakeCaptureProbe()
{
    // 96 by 16 leaves room for six faces of 16 by 16 side by side.
    return std::make_shared<TextureReadback>(1, 6 * 16, 16, TextureFormatId::kRgba8);
}

class ProbeCaptureTest : public OneSceneFixture {
protected:
    // Places a square, gives it a terrain with known bounds and requests its lighting. The terrain
    // matters twice: it holds the probe between calls, and its box is what the capture position is
    // worked out from. Coordinates are narrowed to a byte for the request, so they have to stay
    // within 0 to 255.
    MapSquare& QueuedSquare(int32_t x, int32_t z)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.terrain = MakeTerrainEntity(Node(), scene, {});
        BoundingBox box;
        box.min = {0.0f, 0.0f, 0.0f, 0.0f};
        box.max = {100.0f, 40.0f, 60.0f, 0.0f};
        square.terrain->Node()->SetLocalBounds(box);
        scene->LightingQueue().Request(uint8_t(x), uint8_t(z));
        return square;
    }
    MapSquareRequestQueue& Queue() { return scene->LightingQueue(); }

    ProbeCaptureRecordingHost host;
    ProbeCaptureReturnPool returns;
};

TEST_F(ProbeCaptureTest, WithLimitOneTheSixFacesGoIntoOneProbeOverSixCallsAndTheReadBackStartsOnTheSixth)
{
    MapSquare& square = QueuedSquare(1, 2);
    host.pool = {MakeCaptureProbe(), MakeCaptureProbe()};
    TextureReadback* first = host.pool.back().get();
    std::set<int32_t> faceIndices;
    for (int32_t call = 1; call <= 6; ++call) {
        EXPECT_EQ(Queue().RenderCaptures(1, false, 1, host), 1) << call;
        ASSERT_EQ(host.drawn.size(), size_t(call));
        const ProbeFaceCapture& face = host.drawn.back();
        EXPECT_EQ(face.probe, first) << "every face goes into the probe of the first";
        // A face carries two numbers: its own, counted from kFirstFace, and an index from 0 within
        // the probe.
        EXPECT_EQ(face.faceIndex, face.face - ProbeFaceRequest::kFirstFace);
        EXPECT_EQ(face.viewFlags, 57u);
        EXPECT_EQ(Queue().capturing, 0) << "the walk is over";
        // A set leaves the drawing order open; six calls filling it with 0 to 5 show that no face
        // is drawn twice or left out.
        faceIndices.insert(face.faceIndex);
        if (call < 6) {
            EXPECT_TRUE(host.readbacks.empty()) << call;
            EXPECT_EQ(Queue().CapturedCount(), 0u) << call;
        }
    }
    EXPECT_EQ(faceIndices, (std::set<int32_t> {0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(host.readbacks.size(), 1u);
    EXPECT_EQ(host.readbacks[0].probe, first);
    EXPECT_EQ(host.readbacks[0].afterFaces, 6u);
    EXPECT_EQ(host.taken, 1) << "the probe is kept in the square's terrain from the first face";
    EXPECT_EQ(square.terrain->probe.get(), first);
    EXPECT_EQ(Queue().CapturedSquares(), (std::vector<MapSquareRequestQueue::Square> {{1, 2}}));
    EXPECT_TRUE(Queue().faces.empty());
    EXPECT_TRUE(Queue().IsPending(1, 2)) << "the square stays requested until the next reset";
    EXPECT_EQ(host.begun, 6);
    EXPECT_EQ(host.ended, 6);
    // Nothing is left to draw.
    EXPECT_EQ(Queue().RenderCaptures(1, false, 1, host), 0);
    EXPECT_EQ(host.drawn.size(), 6u);
}

TEST_F(ProbeCaptureTest, ALimitDrawsThatManyFacesAndZeroDrawsNone)
{
    QueuedSquare(0, 0);
    QueuedSquare(1, 0);
    host.pool = {MakeCaptureProbe(), MakeCaptureProbe()};
    // Even a limit of 0 expands the requests: two squares leave 2 x 6 = 12 faces queued.
    EXPECT_EQ(Queue().RenderCaptures(0, false, 1, host), 0);
    EXPECT_TRUE(host.drawn.empty());
    EXPECT_EQ(Queue().faces.size(), 12u);
    EXPECT_EQ(Queue().RenderCaptures(8, false, 1, host), 8);
    EXPECT_EQ(Queue().faces.size(), 4u);
    // After 8 of the 12 faces only one square is complete, so only its probe is read back; the
    // remaining 4 finish the other.
    EXPECT_EQ(host.readbacks.size(), 1u) << "one square's six faces are drawn, two of the other's";
    EXPECT_EQ(Queue().RenderCaptures(8, false, 1, host), 4);
    EXPECT_EQ(host.readbacks.size(), 2u);
    EXPECT_NE(host.readbacks[0].probe, host.readbacks[1].probe);
    EXPECT_EQ(Queue().CapturedCount(), 2u);
}

TEST_F(ProbeCaptureTest, ASquareGoneWhileQueuedLosesItsFacesAndRequestWithoutADraw)
{
    QueuedSquare(0, 0);
    QueuedSquare(2, 2);
    // The cell stays and only its square goes, as if it had been unloaded between the request and
    // the walk.
    scene->FindMapSquareCell(0, 0)->square = nullptr;
    host.pool = {MakeCaptureProbe()};
    // The limit has room for all 12 queued faces, but only the 6 that were really drawn are
    // returned.
    EXPECT_EQ(Queue().RenderCaptures(12, false, 1, host), 6) << "the gone square's faces are not counted";
    for (const ProbeFaceCapture& face : host.drawn)
        EXPECT_EQ(face.squareX, 2);
    EXPECT_TRUE(Queue().faces.empty());
    EXPECT_FALSE(Queue().IsPending(0, 0));
    EXPECT_TRUE(Queue().IsPending(2, 2));
    EXPECT_EQ(Queue().CapturedSquares(), (std::vector<MapSquareRequestQueue::Square> {{2, 2}}));
}

TEST_F(ProbeCaptureTest, WithoutAProbeOrWithTheSceneNotReadyEveryFaceStaysQueued)
{
    MapSquare& square = QueuedSquare(1, 1);
    // The walk hands a probe back through this pool, so it has to be set before the refused draw
    // below.
    Queue().SetProbePool(&returns);
    // An empty pool: nothing is drawn.
    EXPECT_EQ(Queue().RenderCaptures(6, false, 1, host), 0);
    EXPECT_TRUE(host.drawn.empty());
    EXPECT_EQ(Queue().faces.size(), 6u);
    EXPECT_FALSE(square.terrain->probe);
    // A probe, but the scene cannot be drawn yet: the probe goes back to the pool each time.
    host.pool = {MakeCaptureProbe()};
    // TakeProbe removes the probe from the host's pool, so a copy is kept to recognise it when it
    // comes back.
    std::shared_ptr<TextureReadback> probe = host.pool.back();
    host.sceneReady = false;
    EXPECT_EQ(Queue().RenderCaptures(1, false, 1, host), 0);
    EXPECT_EQ(Queue().faces.size(), 6u);
    EXPECT_FALSE(square.terrain->probe);
    ASSERT_FALSE(returns.returned.empty());
    EXPECT_EQ(returns.returned.back(), probe);
    EXPECT_TRUE(host.readbacks.empty());
    EXPECT_EQ(Queue().CapturedCount(), 0u);
    EXPECT_TRUE(Queue().IsPending(1, 1));
}

TEST_F(ProbeCaptureTest, AProbeWhoseObjectsWentIsReplacedByOneFromThePool)
{
    MapSquare& square = QueuedSquare(0, 1);
    host.pool = {MakeCaptureProbe(), MakeCaptureProbe()};
    ASSERT_EQ(Queue().RenderCaptures(1, false, 1, host), 1);
    TextureReadback* lost = square.terrain->probe.get();
    // From here on the host calls the terrain's first probe unusable, so the next face has to take
    // another: two taken in all, and the read-back uses the one the terrain then holds.
    host.unusable = {lost};
    ASSERT_EQ(Queue().RenderCaptures(5, false, 1, host), 5);
    EXPECT_EQ(host.taken, 2);
    EXPECT_NE(square.terrain->probe.get(), lost);
    ASSERT_EQ(host.readbacks.size(), 1u);
    EXPECT_EQ(host.readbacks[0].probe, square.terrain->probe.get());
}

TEST(ProbeViewFlagsTest, AReducedViewDropsThePointLightShadowBitUnlessTheDeviceIsOfKindFour)
{
    struct Row {
        bool reduced;
        int32_t deviceKind;
        uint32_t flags;
    };
    // 57 is 32 + 16 + 8 + 1 and 49 lacks the 8, so that is the one bit a reduced view loses. Kind
    // 4 keeps it even when reduced.
    for (const Row& row : {Row {false, 1, 57}, Row {false, 4, 57}, Row {true, 4, 57}, Row {true, 1, 49},
                           Row {true, 0, 49}})
        EXPECT_EQ(ProbeViewFlags(row.reduced, row.deviceKind), row.flags) << row.reduced << " " << row.deviceKind;
}

TEST_F(ProbeCaptureTest, TheProbeSitsAboveTheTerrainUnlessTheSquareReachesThatHigh)
{
    MapSquare& square = QueuedSquare(1, 1);
    SceneNode& terrainNode = *square.terrain->Node();
    terrainNode.SetLocalPosition({1000.0f, 20.0f, 3000.0f});
    const Vector3f above = MapSquareRequestQueue::CapturePosition(terrainNode, square.Node());
    // The terrain's box has its middle at (50, 20, 30), which the node's position moves to (1050,
    // 40, 3030). Half the height, 20, and 5000 more give y = 5060.
    EXPECT_EQ(above, (Vector3f {1050.0f, 5060.0f, 3030.0f}));
    EXPECT_EQ(MapSquareRequestQueue::CapturePosition(terrainNode, nullptr), above);

    // The square's own box, open to box queries, reaches past that point: the probe goes 5000
    // over half the box's height above its middle.
    SceneNode& squareNode = *square.Node();
    // With its box 8000 high the square's top lies above 5060, the height found from the terrain
    // alone.
    squareNode.SetLocalPosition({1000.0f, 0.0f, 3000.0f});
    BoundingBox tall;
    tall.min = {0.0f, 0.0f, 0.0f, 0.0f};
    tall.max = {512.0f, 8000.0f, 512.0f, 0.0f};
    squareNode.SetLocalBounds(tall);
    // The scene's build makes each square the owner of its node.
    squareNode.owner = &square;
    square.boxQueryFlag = 1;
    const Vector3f over = MapSquareRequestQueue::CapturePosition(terrainNode, &squareNode);
    // The same sum as for the terrain: middle 4000, half height 4000, then 5000, so y = 13000,
    // while x and z move to the middle of the square's box.
    EXPECT_EQ(over, (Vector3f {1256.0f, 4000.0f + 4000.0f + 5000.0f, 3256.0f}));
    // Closed to box queries, it is not asked.
    square.boxQueryFlag = 0;
    EXPECT_EQ(MapSquareRequestQueue::CapturePosition(terrainNode, &squareNode), above);
}

} // namespace
} // namespace hvn
