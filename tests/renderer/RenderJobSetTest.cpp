// The renderer's staged job set: how many shares and futures a machine gets, the item room, what
// device loss and destruction drop, and how a run splits the items across the worker pool.

#include "renderer/RenderJobSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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

// What a run leaves on an item: how often it was visited and by which thread.
struct Visit {
    std::atomic<int> visits {0};
    std::thread::id thread;
};

std::vector<std::shared_ptr<Visit>> AddTaggedItems(RenderJobSet& jobs, size_t count)
{
    std::vector<std::shared_ptr<Visit>> tags;
    for (size_t i = 0; i < count; ++i) {
        tags.push_back(std::make_shared<Visit>());
        jobs.Add()->result = tags.back();
    }
    return tags;
}

void Record(RenderJobSet::Item& item)
{
    auto* visit = static_cast<Visit*>(const_cast<void*>(item.result.get()));
    visit->thread = std::this_thread::get_id();
    visit->visits.fetch_add(1);
}

TEST_F(RenderJobSetTest, RunVisitsEveryItemOnceInContiguousSharesTheCallerRunningTheFirst)
{
    struct Case {
        size_t items;
        uint32_t threads;
        size_t firstShare; // items the calling thread runs
        size_t shares;
    };
    const Case cases[] = {
        {0, 4, 0, 0}, {1, 4, 1, 1}, {3, 4, 1, 3}, {4, 4, 1, 4}, {9, 4, 3, 4}, {1024, 16, 64, 16}, {7, 2000, 1, 7},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Case& c : cases) {
        RenderJobSet jobs(pool, c.threads);
        const std::vector<std::shared_ptr<Visit>> tags = AddTaggedItems(jobs, c.items);
        jobs.Run(Record);
        size_t onCaller = 0;
        size_t threadChanges = 0;
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i]->visits.load(), 1) << c.items << " items, item " << i;
            onCaller += tags[i]->thread == caller;
            // The caller's items are the leading ones: a share is never split.
            if (i < c.firstShare)
                EXPECT_EQ(tags[i]->thread, caller) << c.items << " items, item " << i;
            else
                EXPECT_NE(tags[i]->thread, caller) << c.items << " items, item " << i;
            threadChanges += i > 0 && tags[i]->thread != tags[i - 1]->thread;
        }
        EXPECT_EQ(onCaller, c.firstShare) << c.items;
        // Neighbouring items on different threads only happen at share borders.
        EXPECT_LE(threadChanges, c.shares > 0 ? c.shares - 1 : 0) << c.items;
        // A second run finds every future slot free again.
        jobs.Run(Record);
        for (const auto& tag : tags)
            EXPECT_EQ(tag->visits.load(), 2);
    }
}

TEST(RenderJobSetRun, APoolWithoutWorkersLeavesEveryShareToTheCaller)
{
    ThreadPool idle;
    RenderJobSet jobs(idle, 8);
    const std::vector<std::shared_ptr<Visit>> tags = AddTaggedItems(jobs, 20);
    jobs.Run(Record);
    for (const auto& tag : tags) {
        EXPECT_EQ(tag->visits.load(), 1);
        EXPECT_EQ(tag->thread, std::this_thread::get_id());
    }
}

TEST_F(RenderJobSetTest, AFailingShareReachesTheCallerOnlyAfterEveryOtherShareHasFinished)
{
    RenderJobSet jobs(pool, 4);
    const std::vector<std::shared_ptr<Visit>> tags = AddTaggedItems(jobs, 8);
    // Shares of two items each; the third share fails on its second item.
    const Visit* failing = tags[5].get();
    EXPECT_THROW(jobs.Run([&](RenderJobSet::Item& item) {
        if (item.result.get() == failing)
            throw std::runtime_error("share failed");
        Record(item);
    }),
                 std::runtime_error);
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i]->visits.load(), i == 5 ? 0 : 1) << i;
    // The set stays usable.
    jobs.Run(Record);
    EXPECT_EQ(tags[5]->visits.load(), 1);
}

} // namespace
} // namespace hvn
