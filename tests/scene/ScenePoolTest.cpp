// The scene's pooled objects on core's pools: a full pool hands out heap blocks, concurrent takes
// and releases keep the pool's slot order consistent, and a heap object never lands in a pool.
#include "core/Allocator.h"
#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "core/PooledShared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Something of a map square's weight, in the map-square pool's place.
struct SquareLike {
    explicit SquareLike(int32_t x) : squareX(x) {}
    int32_t squareX;
    std::array<uint64_t, 40> body {};
};
struct MapSquareTag {};
struct OwnedTag {};
struct ThreadTag {};

using SquareBlock = PoolControlBlock<SquareLike, PoolCapacity::kMapSquare, MapSquareTag>;
using SquarePool = SquareBlock::Pool;

// Whether the reference's block is a slot of the map-square pool (an address test only).
bool InPool(const SharedPtr<SquareLike>& square)
{
    return SquarePool::Owns(static_cast<const SquareBlock*>(static_cast<const void*>(square.Block())));
}

TEST(ScenePools, TheThirtyThirdMapSquareIsAHeapBlock)
{
    std::vector<SharedPtr<SquareLike>> squares;
    for (int32_t i = 0; i <= PoolCapacity::kMapSquare; ++i)
        squares.push_back(MakePooledShared<SquareLike, PoolCapacity::kMapSquare, MapSquareTag>(i));
    ASSERT_EQ(SquarePool::Count(), PoolCapacity::kMapSquare);
    for (int32_t i = 0; i < PoolCapacity::kMapSquare; ++i)
        EXPECT_TRUE(InPool(squares[size_t(i)])) << i;
    const SharedPtr<SquareLike>& extra = squares.back();
    EXPECT_FALSE(InPool(extra));
    EXPECT_EQ(extra->squareX, PoolCapacity::kMapSquare);
    // The heap block goes back to the heap and leaves the pool full; a pooled one frees a slot.
    const uint64_t frees = SystemAllocator::FreeCount();
    squares.pop_back();
    EXPECT_EQ(SystemAllocator::FreeCount(), frees + 1);
    EXPECT_EQ(SquarePool::Count(), PoolCapacity::kMapSquare);
    squares.erase(squares.begin() + 5);
    EXPECT_EQ(SquarePool::Count(), PoolCapacity::kMapSquare - 1);
    squares.clear();
    EXPECT_EQ(SquarePool::Count(), 0);
}

TEST(ScenePools, AHeapFlaggedOwnedObjectNeverEntersThePool)
{
    using Owned = PooledObject<SquareLike, 2, OwnedTag>;
    std::vector<Owned> owned;
    for (int32_t i = 0; i < 3; ++i)
        owned.push_back(Owned::Create(i));
    ASSERT_TRUE(owned[2].IsFromHeap());
    SquareLike* heapAddress = owned[2].Get();
    // A holder with a current and a previous object swaps them, flags and all.
    std::swap(owned[0], owned[2]);
    ASSERT_TRUE(owned[0].IsFromHeap());
    EXPECT_FALSE(owned[2].IsFromHeap());
    owned[0].Destroy();
    EXPECT_EQ(Owned::Pool::Count(), 2);
    // Free a pool slot: whatever comes next is that slot or the heap, never the old heap block.
    owned[1].Destroy();
    Owned next = Owned::Create(7);
    EXPECT_FALSE(next.IsFromHeap());
    EXPECT_TRUE(Owned::Pool::Owns(next.Get()));
    EXPECT_NE(next.Get(), heapAddress);
    owned.clear();
    next.Destroy();
    EXPECT_EQ(Owned::Pool::Count(), 0);
}

// Four threads take and release at random; afterwards the pool's order lists every slot once
// and its live part is exactly the objects still held.
TEST(ScenePools, RandomTakesAndReleasesOnFourThreadsKeepTheOrderAPermutation)
{
    constexpr int32_t kCapacity = PoolCapacity::kPlacementRecord;
    using Owned = PooledObject<SquareLike, kCapacity, ThreadTag>;
    constexpr int kThreads = 4;
    std::array<std::vector<Owned>, kThreads> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&held, t] {
            std::mt19937 random(uint32_t(100 + t));
            std::vector<Owned>& mine = held[size_t(t)];
            for (int i = 0; i < 20000; ++i) {
                if (mine.empty() || random() % 5 < 3) {
                    mine.push_back(Owned::Create(t));
                } else {
                    std::swap(mine[random() % mine.size()], mine.back());
                    mine.pop_back();
                }
                if (mine.size() > 60)
                    mine.erase(mine.begin(), mine.begin() + 20);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    IndexPool<SquareLike>& pool = Owned::Pool::Instance();
    std::vector<int32_t> order(size_t(pool.Capacity()));
    for (int32_t p = 0; p < pool.Capacity(); ++p)
        order[size_t(p)] = pool.DenseAt(p);
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(static_cast<size_t>(kCapacity));
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);

    std::set<const SquareLike*> live;
    int32_t pooled = 0;
    for (const std::vector<Owned>& mine : held) {
        for (const Owned& object : mine) {
            EXPECT_TRUE(live.insert(object.Get()).second);
            if (!object.IsFromHeap()) {
                ++pooled;
                EXPECT_GE(pool.SlotOf(object.Get()), 0);
            }
        }
    }
    EXPECT_EQ(pool.Count(), pooled);
    std::set<const SquareLike*> livePart;
    for (int32_t p = 0; p < pool.Count(); ++p)
        livePart.insert(pool.SlotAddress(order[size_t(p)]));
    for (const SquareLike* address : livePart)
        EXPECT_EQ(live.count(address), 1u);
    for (std::vector<Owned>& mine : held)
        mine.clear();
    EXPECT_EQ(Owned::Pool::Count(), 0);
}

} // namespace
} // namespace hvn
