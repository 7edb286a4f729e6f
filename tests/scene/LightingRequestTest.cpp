/*
 * Drives a scene's lighting request queue by hand and reads back its lists of faces to capture,
 * pending squares and captured squares. A request for a fitting square queues six faces and marks
 * it pending, unless a current environment lets a cached result start an ambient blend instead.
 * Processing then goes through the captured squares, and a reset starts over from the squares of
 * the grid. Tests that check blend times set the global frame clock before they request, since the
 * blend starts at that time.
 */
#include "GroundSceneFixture.h"

#include "core/FrameClock.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquareRequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hvn {
namespace {

using LightingRequestSquare = MapSquareRequestQueue::Square;

class LightingRequestTest : public OneSceneFixture {
protected:
    // A square in cell (x, z) whose terrain has bounds (or none when `bounded` is false).
    MapSquare& TerrainSquare(int32_t x, int32_t z, bool bounded = true)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.terrain = MakeTerrainEntity(Node(), scene, {});
        // Without bounds the terrain exists, but a request for its square is refused.
        if (bounded) {
            BoundingBox box;
            box.min = {0.0f, 0.0f, 0.0f, 0.0f};
            box.max = {100.0f, 100.0f, 100.0f, 0.0f};
            square.terrain->Node()->SetLocalBounds(box);
        }
        return square;
    }
    // The squares of the queued faces, one entry per run of equal squares.
    std::vector<LightingRequestSquare> FaceOrder() const
    {
        // Only neighbouring repeats are merged, so a square whose faces were split up by another
        // square's would appear twice and fail the comparison.
        std::vector<LightingRequestSquare> order;
        for (const ProbeFaceRequest& face : scene->LightingQueue().faces) {
            const LightingRequestSquare square {face.squareX, face.squareZ};
            if (order.empty() || !(order.back() == square))
                order.push_back(square);
        }
        return order;
    }
};

TEST_F(LightingRequestTest, FacesAreQueuedNearestSquareFirstAndSquaresOutsideTheWindowLast)
{
    TerrainSquare(0, 0);
    TerrainSquare(1, 1);
    TerrainSquare(2, 2);
    // The window names (2, 2) and (0, 0) but not (1, 1), which is requested first, so request
    // order cannot pass for the expected order.
    scene->window = {{2, 2, 0, 0}, {0, 0, 1, 0}};
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(1, 1);
    queue.Request(0, 0);
    queue.Request(2, 2);
    EXPECT_EQ(FaceOrder(), (std::vector<LightingRequestSquare> {{2, 2}, {0, 0}, {1, 1}}));
    ASSERT_EQ(queue.faces.size(), 18u);
    std::vector<int32_t> facesOfOne;
    for (const ProbeFaceRequest& face : queue.faces)
        if (face.squareX == 1)
            facesOfOne.push_back(face.face);
    std::sort(facesOfOne.begin(), facesOfOne.end());
    EXPECT_EQ(facesOfOne, (std::vector<int32_t> {34069, 34070, 34071, 34072, 34073, 34074}));
    // Pending squares come back in coordinate order, unlike both the requests and the faces.
    EXPECT_EQ(queue.Pending(), (std::vector<LightingRequestSquare> {{0, 0}, {1, 1}, {2, 2}}));
}

TEST_F(LightingRequestTest, OnlySquaresWithBoundedTerrainAndNoRequestInFlightAreQueued)
{
    TerrainSquare(0, 0, false);
    PlaceSquare(scene, 1, 0);
    TerrainSquare(2, 0);
    MapSquareRequestQueue& queue = scene->LightingQueue();
    // Three refusals: terrain without bounds, a square without terrain, and a cell without a
    // square.
    queue.Request(0, 0);
    queue.Request(1, 0);
    queue.Request(2, 2);
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_TRUE(queue.Pending().empty());
    queue.Request(2, 0);
    // The repeat adds nothing while the first is pending: 6 faces, not 12.
    queue.Request(2, 0);
    EXPECT_EQ(queue.faces.size(), 6u);
}

TEST_F(LightingRequestTest, ACachedResultBlendsTheSquareAtOnceOnlyUnderACurrentEnvironment)
{
    MapSquare& square = TerrainSquare(1, 2);
    SquareLightingResult result;
    result.squareX = 1;
    result.squareZ = 2;
    // This environment is a separate object from the one made current below, and the result is
    // still used.
    result.environment = MakeHeapShared<EnvironmentRecord>();
    result.lighting.vectors[0].x = 3.0f;
    scene->ActiveLightingCache().Store(result);
    // The clock takes nanoseconds and blends count milliseconds: 50000 * 1000000 ns is 50000 ms,
    // and the blend ends 750 ms later.
    FrameClock::Global().TickAt(uint64_t(50000) * 1000000);
    MapSquareRequestQueue& queue = scene->LightingQueue();

    // No current environment: the cached result is not looked at and the square is captured.
    queue.Request(1, 2);
    EXPECT_EQ(queue.faces.size(), 6u);
    // Clears the pending entry too; otherwise the next request would be ignored as a repeat.
    queue.Empty();

    scene->currentEnvironment = MakeHeapShared<EnvironmentRecord>();
    queue.Request(1, 2);
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_FALSE(queue.IsPending(1, 2));
    EXPECT_EQ(square.ambientTransitionStart, 50000u);
    EXPECT_EQ(square.ambientTransitionEnd, 50750u);
    EXPECT_EQ(square.ambientTo.vectors[0].x, 3.0f);
}

TEST_F(LightingRequestTest, ACachedResultArrivingMidBlendStartsFromTheLightingShownThen)
{
    MapSquare& square = TerrainSquare(0, 2);
    SquareLightingResult result;
    result.squareX = 0;
    result.squareZ = 2;
    result.environment = MakeHeapShared<EnvironmentRecord>();
    result.lighting.vectors[0].x = 8.0f;
    scene->ActiveLightingCache().Store(result);
    scene->currentEnvironment = MakeHeapShared<EnvironmentRecord>();
    // A blend from 2 to 6 over 1000 ms, a quarter done.
    square.ambientFrom.vectors[0].x = 2.0f;
    square.ambientTo.vectors[0].x = 6.0f;
    square.ambientTransitionStart = 40000;
    square.ambientTransitionEnd = 41000;
    FrameClock::Global().TickAt(uint64_t(40250) * 1000000);
    scene->LightingQueue().Request(0, 2);
    // 2 + (6 - 2) * 0.25 = 3: the blend shown at 40250 becomes the new start, so the light does
    // not jump.
    EXPECT_FLOAT_EQ(square.ambientFrom.vectors[0].x, 3.0f);
    EXPECT_EQ(square.ambientTransitionStart, 40250u);
    EXPECT_EQ(square.ambientTransitionEnd, 41000u);
    EXPECT_EQ(square.ambientTo.vectors[0].x, 8.0f);
    // 375 of 750 ms is half way: 3 + (8 - 3) * 0.5 = 5.5.
    EXPECT_FLOAT_EQ(square.AmbientAt(40625).vectors[0].x, 5.5f);
}

TEST_F(LightingRequestTest, AResetRequestsEverySquareOfTheGridUnlessCapturing)
{
    TerrainSquare(0, 1);
    TerrainSquare(1, 0);
    TerrainSquare(2, 2);
    MapSquareRequestQueue& queue = scene->LightingQueue();
    // (7, 7) was never placed; it is there so that the clearing can be seen even when capturing
    // stops new requests.
    queue.AppendCaptured(7, 7);
    ASSERT_TRUE(queue.InsertPending(7, 7));
    queue.capturing = 1;
    queue.Reset();
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_TRUE(queue.Pending().empty());
    EXPECT_EQ(queue.CapturedCount(), 0u);

    queue.capturing = 0;
    queue.Reset();
    EXPECT_EQ(queue.Pending(), (std::vector<LightingRequestSquare> {{0, 1}, {1, 0}, {2, 2}}));
    EXPECT_EQ(queue.faces.size(), 18u);
}

TEST_F(LightingRequestTest, AResetReachesTheLastSquareThatHasAByteCoordinate)
{
    // A grid over squares 254..256 on x: 255 is the last square a byte can name; 256 is none.
    scene = SceneRef();
    // The fixture's reference is let go first, so it does not hold the old scene while the manager
    // drops it.
    manager.ResetScenes();
    scene = manager.CreateScene({}, 254, 0, 256, 0);
    ASSERT_TRUE(scene);
    TerrainSquare(254, 0);
    TerrainSquare(255, 0);
    // Bounded like its neighbours, so only its coordinate keeps it out; two squares give 12 faces.
    TerrainSquare(256, 0);
    scene->LightingQueue().Reset();
    EXPECT_EQ(scene->LightingQueue().Pending(), (std::vector<LightingRequestSquare> {{254, 0}, {255, 0}}));
    EXPECT_EQ(scene->LightingQueue().faces.size(), 12u);
}

TEST_F(LightingRequestTest, ProcessDropsCapturedSquaresThatLeftAndKeepsThoseWithoutAProbeInFront)
{
    TerrainSquare(0, 0);
    TerrainSquare(1, 0);
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(0, 0);
    queue.Request(1, 0);
    // Inserted by hand, since a request for a cell without a square is refused.
    ASSERT_TRUE(queue.InsertPending(2, 2));
    queue.faces.clear();
    queue.AppendCaptured(2, 2);
    queue.AppendCaptured(0, 0);
    queue.AppendCaptured(1, 0);
    // (2, 2) has no map square: dropped with its pending entry. The other two have no probe yet:
    // kept, in their order, ahead of a square captured later.
    queue.Process();
    EXPECT_FALSE(queue.IsPending(2, 2));
    EXPECT_TRUE(queue.tasks.empty());
    EXPECT_EQ(queue.CapturedSquares(), (std::vector<LightingRequestSquare> {{0, 0}, {1, 0}}));
    // No map square here either: the second pass drops it and leaves the two waiting ones alone.
    queue.AppendCaptured(2, 1);
    queue.Process();
    EXPECT_EQ(queue.CapturedSquares(), (std::vector<LightingRequestSquare> {{0, 0}, {1, 0}}));
    EXPECT_EQ(queue.Pending(), (std::vector<LightingRequestSquare> {{0, 0}, {1, 0}}));
}

} // namespace
} // namespace hvn
