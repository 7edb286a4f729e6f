// The renderer's staged job set: how many shares and futures a machine gets, the item room, and
// what device loss and destruction drop.

#include "renderer/RenderJobSet.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

TEST(RenderJobSetShares, FollowTheHardwareThreads)
{
    struct Case {
        uint32_t threads;
        uint32_t shares;
        size_t futures;
    };
    const Case cases[] = {
        {0, 4, 3}, {1, 4, 3}, {2, 4, 3}, {3, 4, 3}, {16, 16, 15}, {1024, 1024, 1023}, {2000, 2000, 1023},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderJobSet::WorkerCountFor(c.threads), c.shares) << c.threads;
        EXPECT_EQ(RenderJobSet::FutureSlotsFor(RenderJobSet::WorkerCountFor(c.threads)), c.futures) << c.threads;
    }
}

class RenderJobSetTest : public ::testing::Test {
protected:
    void SetUp() override { pool.Init(2, "JobSetTest"); }
    void TearDown() override { pool.Shutdown(); }

    ThreadPool pool;
};

TEST_F(RenderJobSetTest, ReservesItsItemsAndRefusesTheOneBeyondTheRoom)
{
    RenderJobSet jobs(pool, 16);
    EXPECT_EQ(jobs.WorkerCount(), 16u);
    EXPECT_EQ(jobs.FutureSlots(), 15u);
    EXPECT_GE(jobs.ItemRoom(), RenderJobSet::kItemCapacity);
    for (size_t i = 0; i < RenderJobSet::kItemCapacity; ++i)
        ASSERT_NE(jobs.Add(), nullptr) << i;
    EXPECT_EQ(jobs.Add(), nullptr);
    EXPECT_EQ(jobs.ItemCount(), RenderJobSet::kItemCapacity);
    EXPECT_EQ(&jobs.Pool(), &pool);
}

TEST_F(RenderJobSetTest, DeviceLossDropsEveryBindingAndResultButKeepsTheItems)
{
    RenderJobSet jobs(pool, 4);
    auto texture = std::make_shared<int>(7);
    for (int i = 0; i < 3; ++i) {
        RenderJobSet::Item* item = jobs.Add();
        ASSERT_NE(item, nullptr);
        for (auto& binding : item->bindings)
            binding = texture;
        item->result = texture;
    }
    EXPECT_EQ(texture.use_count(), 1 + 3 * 11);

    jobs.ClearItems();
    EXPECT_EQ(texture.use_count(), 1);
    EXPECT_EQ(jobs.ItemCount(), 3u);
    for (size_t i = 0; i < jobs.ItemCount(); ++i) {
        EXPECT_EQ(jobs.ItemAt(i).result, nullptr);
        for (const auto& binding : jobs.ItemAt(i).bindings)
            EXPECT_EQ(binding, nullptr);
    }
}

TEST_F(RenderJobSetTest, ReleaseDropsTheItemsAndTheirReferences)
{
    auto texture = std::make_shared<int>(1);
    {
        RenderJobSet jobs(pool, 4);
        jobs.Add()->bindings[9] = texture;
        jobs.Release();
        EXPECT_EQ(jobs.ItemCount(), 0u);
        EXPECT_EQ(texture.use_count(), 1);
        jobs.Add()->result = texture;
        EXPECT_EQ(texture.use_count(), 2);
    }
    // The destructor releases what was added after an explicit release.
    EXPECT_EQ(texture.use_count(), 1);
}

} // namespace
} // namespace hvn
