/*
 * Exercises the per-scene lighting request queue and the cache that holds finished square
 * lighting. A request can sit in three places: a sorted pending list without duplicates, a
 * first-in first-out list of captured squares that uses inline nodes before the heap, and a list
 * of futures for running tasks. A scene reset empties the first two but leaves the futures, and
 * destroying the scene waits for them. Results are stored under a key mixed from the environment's
 * content and the square, so equal environments share an entry. The scene tests use a fixture that
 * acquires the node pools before a scene is made.
 */
#include "scene/MapSquareRequestQueue.h"

#include "core/HeapShared.h"
#include "scene/EnvironmentRecord.h"
#include "scene/SceneManager.h"
#include "scene/SceneNodePools.h"
#include "scene/ZoneSourceMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Square = MapSquareRequestQueue::Square;

class MapSquareRequestQueueTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no scene is created when the
    // pools could not be acquired.
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override { SceneNodePools::Release(); }

    SceneManager manager { SceneManager::Services {} };
};

// The marker goes into one lighting component so that a test can tell which stored result came
// back. The key is not filled in here, so a key read back from the cache can be checked against
// SquareLightingKey.
SquareLightingResult ResultFor(uint8_t x, uint8_t z, SharedPtr<EnvironmentRecord> environment, float marker)
{
    SquareLightingResult result;
    result.squareX = x;
    result.squareZ = z;
    result.environment = std::move(environment);
    result.lighting.vectors[0].x = marker;
    return result;
}

TEST_F(MapSquareRequestQueueTest, EveryNewSceneOwnsAQueueWithItsArraysReserved)
{
    const SceneRef& scene = manager.CreateScene({}, 0, 0, 4, 4);
    ASSERT_TRUE(scene);
    MapSquareRequestQueue& queue = scene->LightingQueue();
    EXPECT_EQ(queue.GetScene(), scene.Get());
    EXPECT_EQ(queue.GetRenderer(), nullptr);
    // Capacity is compared with GE because vector::reserve may allocate more than it was asked
    // for.
    EXPECT_GE(queue.faces.capacity(), MapSquareRequestQueue::kFaceReserve);
    EXPECT_GE(queue.Pending().capacity(), MapSquareRequestQueue::kPendingReserve);
    EXPECT_GE(queue.tasks.capacity(), MapSquareRequestQueue::kTaskReserve);
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_EQ(queue.CapturedCount(), 0u);
    EXPECT_EQ(queue.capturing, 0);
}

TEST_F(MapSquareRequestQueueTest, PendingSquaresStaySortedByXThenZAndAreNeverListedTwice)
{
    // The pending list needs neither a scene nor a renderer, so both are null here.
    MapSquareRequestQueue queue(nullptr, nullptr);
    struct Row {
        uint8_t x, z;
        bool inserted;
    };
    // The rows arrive unsorted and include both ends of the byte range. The second (3,1) and the
    // second (1,5) must be refused and leave the list as it was.
    const Row rows[] = {
        {3, 1, true},
        {1, 5, true},
        {1, 2, true},
        {3, 1, false},
        {255, 0, true},
        {0, 255, true},
        {1, 5, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(queue.InsertPending(row.x, row.z), row.inserted) << int(row.x) << "," << int(row.z);
    // x decides first: (0,255) comes before (1,2) although its z is larger, and z only orders the
    // two squares with x = 1.
    const std::vector<Square> expected {{0, 255}, {1, 2}, {1, 5}, {3, 1}, {255, 0}};
    EXPECT_EQ(queue.Pending(), expected);
    EXPECT_TRUE(queue.IsPending(1, 5));
    // (5,1) is the swapped form of a listed square. Neither the lookup nor the erase may match it,
    // so the erase of (1,5) below is the one that takes the five squares down to four.
    EXPECT_FALSE(queue.IsPending(5, 1));
    EXPECT_FALSE(queue.ErasePending(5, 1));
    EXPECT_TRUE(queue.ErasePending(1, 5));
    EXPECT_FALSE(queue.IsPending(1, 5));
    EXPECT_EQ(queue.Pending().size(), 4u);
}

TEST_F(MapSquareRequestQueueTest, CapturedSquaresKeepTheirOrderAndOnlyNodesPastTheInlineRoomUseTheHeap)
{
    MapSquareRequestQueue queue(nullptr, nullptr);
    // Eight more squares than the inline room holds, so exactly eight nodes must come from the
    // heap. x counts up while z counts down, which makes a swapped pair or a reversed list
    // visible.
    const size_t total = MapSquareRequestQueue::kCapturedInlineNodes + 8;
    for (size_t i = 0; i < total; ++i)
        queue.AppendCaptured(uint8_t(i), uint8_t(200 - i));
    EXPECT_EQ(queue.CapturedCount(), total);
    EXPECT_EQ(queue.CapturedHeapNodes(), 8u);
    const std::vector<Square> listed = queue.CapturedSquares();
    ASSERT_EQ(listed.size(), total);
    for (size_t i = 0; i < total; ++i)
        EXPECT_EQ(listed[i], (Square {uint8_t(i), uint8_t(200 - i)}));

    // Oldest first; a freed heap node goes back to the heap, an inline one to the free list.
    Square front;
    ASSERT_TRUE(queue.PopCaptured(front));
    EXPECT_EQ(front, (Square {0, 200}));
    for (size_t i = 1; i < total; ++i)
        ASSERT_TRUE(queue.PopCaptured(front));
    EXPECT_EQ(front, (Square {uint8_t(total - 1), uint8_t(200 - (total - 1))}));
    // Popping an empty list reports false, and by now the heap nodes have all been given back.
    EXPECT_FALSE(queue.PopCaptured(front));
    EXPECT_EQ(queue.CapturedHeapNodes(), 0u);

    // The inline nodes come back from the free list before the heap is asked again.
    for (size_t i = 0; i < MapSquareRequestQueue::kCapturedInlineNodes; ++i)
        queue.AppendCaptured(uint8_t(i), 0);
    EXPECT_EQ(queue.CapturedHeapNodes(), 0u);
    // The inline room is full again at this point, so one more square takes the first new heap
    // node.
    queue.AppendCaptured(99, 0);
    EXPECT_EQ(queue.CapturedHeapNodes(), 1u);
}

TEST_F(MapSquareRequestQueueTest, AResetForgetsQueuedAndCapturedRequestsButKeepsTheRunningTasks)
{
    // Held by value: this reference keeps the scene, and with it the queue, alive after the
    // manager drops its own in ResetScenes.
    SceneRef kept = manager.CreateScene({}, 0, 0, 4, 4);
    ASSERT_TRUE(kept);
    MapSquareRequestQueue& queue = kept->LightingQueue();
    for (int32_t face = 0; face < ProbeFaceRequest::kFaceCount; ++face)
        queue.faces.push_back(ProbeFaceRequest {2, 3, ProbeFaceRequest::kFirstFace + face});
    ASSERT_TRUE(queue.InsertPending(2, 3));
    ASSERT_TRUE(queue.InsertPending(4, 4));
    for (uint8_t i = 0; i < 40; ++i)
        queue.AppendCaptured(i, i);
    // The promise stays unfulfilled during the reset, so its future stands for a task that is
    // still running.
    std::promise<SquareLightingResult> running;
    queue.tasks.push_back({2, 3, running.get_future()});

    manager.ResetScenes();
    EXPECT_TRUE(queue.faces.empty());
    EXPECT_TRUE(queue.Pending().empty());
    EXPECT_EQ(queue.CapturedCount(), 0u);
    EXPECT_EQ(queue.CapturedHeapNodes(), 0u);
    // The future must survive the reset still valid, because the scene's destruction has to wait
    // on it later.
    ASSERT_EQ(queue.tasks.size(), 1u);
    EXPECT_TRUE(queue.tasks[0].result.valid());
    running.set_value(ResultFor(2, 3, {}, 1.0f));
}

TEST_F(MapSquareRequestQueueTest, DestroyingASceneWaitsForItsLightingTasksInOrder)
{
    // Both variables are declared outside the inner block because the deferred tasks refer to them
    // and run while the scene is being destroyed at the end of that block.
    std::vector<int> finished;
    std::atomic<bool> destroyed {false};
    {
        SceneRef scene = manager.CreateScene({}, 0, 0, 1, 1);
        ASSERT_TRUE(scene);
        MapSquareRequestQueue& queue = scene->LightingQueue();
        // A deferred task runs only when it is waited for: it is done after the scene exactly
        // when the destruction waited for it.
        for (int task = 0; task < 3; ++task) {
            queue.tasks.push_back({uint8_t(task), 0, std::async(std::launch::deferred, [&finished, &destroyed, task] {
                EXPECT_FALSE(destroyed.load(std::memory_order_relaxed));
                finished.push_back(task);
                return ResultFor(uint8_t(task), 0, {}, 0.0f);
            })});
        }
        // A task the pool dropped unrun: its wait returns at once.
        {
            // Destroying a promise without a value stores a broken-promise error and makes the
            // future ready. Waiting on it returns normally; only get() would throw.
            std::promise<SquareLightingResult> dropped;
            queue.tasks.push_back({9, 9, dropped.get_future()});
        }
        // The manager lets go of the scene, but the local reference still holds it, so no task may
        // have run yet. The closing brace below drops that reference and sets off the waiting.
        manager.ResetScenes();
        EXPECT_TRUE(finished.empty());
    }
    destroyed.store(true, std::memory_order_relaxed);
    EXPECT_EQ(finished, (std::vector<int> {0, 1, 2}));
}

TEST(SquareLightingKeyTest, MixesTheEnvironmentHashThenXThenZ)
{
    // combine(s, v) = s ^ (v + 0x9e3779b9 + (s << 6) + (s >> 2)) in 64 bits, computed by hand.
    const auto combine = [](uint64_t s, uint64_t v) { return s ^ (v + 0x9e3779b9u + (s << 6) + (s >> 2)); };
    // With no environment the mix starts from 0 and takes only x and z. For x = 0 the first step
    // gives the constant itself, so the expression is the second step written out. The casts to 64
    // bits keep the bits that a 32-bit shift by 6 would lose.
    EXPECT_EQ(SquareLightingKey(nullptr, 0, 0), 0x9e3779b9u ^ (0x9e3779b9u + (uint64_t(0x9e3779b9u) << 6) +
                                                                (uint64_t(0x9e3779b9u) >> 2)));
    struct Row {
        uint8_t x, z;
    };
    const Row rows[] = {{1, 2}, {2, 1}, {255, 255}, {0, 7}};
    const SharedPtr<EnvironmentRecord> environment = EnvironmentRecord::CreateDefault();
    ASSERT_TRUE(environment);
    const uint64_t hash = EnvironmentRecord::Hash(*environment);
    for (const Row& row : rows) {
        EXPECT_EQ(SquareLightingKey(nullptr, row.x, row.z), combine(combine(0, row.x), row.z));
        EXPECT_EQ(SquareLightingKey(environment.Get(), row.x, row.z),
                  combine(combine(combine(0, hash), row.x), row.z));
    }
    // Each step feeds on the one before it, so swapping x and z gives another key.
    EXPECT_NE(SquareLightingKey(nullptr, 1, 2), SquareLightingKey(nullptr, 2, 1));
}

TEST(SquareLightingCacheTest, AResultReplacesOnlyTheSameSquareUnderAnEqualEnvironment)
{
    SquareLightingCache cache;
    const SharedPtr<EnvironmentRecord> first = EnvironmentRecord::CreateDefault();
    const SharedPtr<EnvironmentRecord> equal = EnvironmentRecord::CreateDefault();
    const SharedPtr<EnvironmentRecord> other = EnvironmentRecord::CreateDefault();
    ASSERT_TRUE(first && equal && other);
    // Flipping bits changes the colour whatever the default is, so this record is sure to differ
    // from the other two.
    other->fogColour ^= 0x00ff00u;
    ASSERT_TRUE(EnvironmentRecord::Equals(*first, *equal));
    ASSERT_FALSE(EnvironmentRecord::Equals(*first, *other));

    EXPECT_EQ(cache.Find(first.Get(), 3, 4), nullptr);
    (void)cache.Store(ResultFor(3, 4, first, 1.0f));
    (void)cache.Store(ResultFor(3, 4, {}, 2.0f));
    (void)cache.Store(ResultFor(3, 4, other, 3.0f));
    (void)cache.Store(ResultFor(4, 3, first, 4.0f));
    EXPECT_EQ(cache.Size(), 4u);
    // One reference is the local variable; the other two belong to the results stored for (3,4)
    // and (4,3).
    EXPECT_EQ(first.UseCount(), 3);

    // An equal record finds the first one's result; the replacement lets the old record go.
    const SquareLightingResult* found = cache.Find(equal.Get(), 3, 4);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lighting.vectors[0].x, 1.0f);
    EXPECT_EQ(found->key, SquareLightingKey(first.Get(), 3, 4));
    // The equal record reaches the same entry, so the size stays 4. The old result lets go of
    // first (3 to 2) and the new one takes hold of equal (1 to 2).
    const SquareLightingResult& replaced = cache.Store(ResultFor(3, 4, equal, 5.0f));
    EXPECT_EQ(replaced.lighting.vectors[0].x, 5.0f);
    EXPECT_EQ(cache.Size(), 4u);
    EXPECT_EQ(first.UseCount(), 2);
    EXPECT_EQ(equal.UseCount(), 2);

    struct Row {
        const EnvironmentRecord* environment;
        uint8_t x, z;
        float expected; // 0: not found
    };
    const Row rows[] = {
        {first.Get(), 3, 4, 5.0f},
        {nullptr, 3, 4, 2.0f},
        {other.Get(), 3, 4, 3.0f},
        {first.Get(), 4, 3, 4.0f},
        {nullptr, 4, 3, 0.0f},
        {other.Get(), 4, 3, 0.0f},
        {first.Get(), 3, 3, 0.0f},
    };
    for (const Row& row : rows) {
        const SquareLightingResult* hit = cache.Find(row.environment, row.x, row.z);
        // Zero can stand for "not found" because the markers stored above are all nonzero.
        if (row.expected == 0.0f) {
            EXPECT_EQ(hit, nullptr) << int(row.x) << "," << int(row.z);
        } else {
            ASSERT_NE(hit, nullptr) << int(row.x) << "," << int(row.z);
            EXPECT_EQ(hit->lighting.vectors[0].x, row.expected);
        }
    }
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(first.UseCount(), 1);
    EXPECT_EQ(other.UseCount(), 1);
}

TEST(SquareLightingCacheTest, ManyResultsGrowTheBucketsAndStayFindable)
{
    SquareLightingCache cache;
    // The markers run from 1 for (0,0) to 63 * 64 + 63 + 1 = 4096 for (63,63). They are distinct
    // and exact as floats, so a mixed-up entry cannot pass.
    for (int x = 0; x < 64; ++x) {
        for (int z = 0; z < 64; ++z)
            (void)cache.Store(ResultFor(uint8_t(x), uint8_t(z), {}, float(x * 64 + z + 1)));
    }
    EXPECT_EQ(cache.Size(), 4096u);
    // At least one bucket per entry means the table grew along with its contents.
    EXPECT_GE(cache.BucketCount(), cache.Size());
    for (int x = 0; x < 64; ++x) {
        for (int z = 0; z < 64; ++z) {
            const SquareLightingResult* hit = cache.Find(nullptr, uint8_t(x), uint8_t(z));
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit->lighting.vectors[0].x, float(x * 64 + z + 1));
        }
    }
}

TEST_F(MapSquareRequestQueueTest, ScenesWithoutARegionGridShareTheManagersCache)
{
    SceneRef plain = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(&plain->ActiveLightingCache(), &manager.lightingCache);
    // A scene given a region grid uses its own cache, so the store below must not show up in the
    // manager's.
    const SceneRef& regional = manager.AddScene(4, {}, 0, 0, 1, 1, MakeHeapShared<RegionZoneGrid>());
    ASSERT_TRUE(regional);
    EXPECT_EQ(&regional->ActiveLightingCache(), &regional->lightingCache);
    (void)regional->ActiveLightingCache().Store(ResultFor(1, 1, {}, 1.0f));
    EXPECT_EQ(manager.lightingCache.Size(), 0u);
    EXPECT_EQ(regional->lightingCache.Size(), 1u);
}

} // namespace
} // namespace hvn
