#include "core/TaskQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace hvn {
namespace {

struct Owner {
    std::vector<int> ran;
};

TEST(TaskQueueTest, MainThreadRunsAtOnceOtherThreadsWaitForRunAll)
{
    ASSERT_TRUE(IsMainThread());
    Owner owner;
    TaskQueue<Owner> queue;
    queue.RunOnMainThread(owner, [](Owner& o) { o.ran.push_back(1); });
    EXPECT_EQ(owner.ran, std::vector<int>{1});

    // More posts than the inline nodes, so heap nodes are used and given back as well.
    std::thread poster([&] {
        for (int n = 2; n <= 8; ++n)
            queue.RunOnMainThread(owner, [n](Owner& o) { o.ran.push_back(n); });
    });
    poster.join();
    EXPECT_EQ(owner.ran, std::vector<int>{1});
    EXPECT_FALSE(queue.Empty());

    queue.RunAll(owner);
    EXPECT_EQ(owner.ran, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(queue.Empty());
}

TEST(TaskQueueTest, CallablePostedDuringRunAllRunsInTheSamePass)
{
    Owner owner;
    TaskQueue<Owner> queue;
    std::thread poster([&] {
        queue.RunOnMainThread(owner, [&queue](Owner& o) {
            o.ran.push_back(1);
            // Posted from a worker while the pass runs: simulate with a thread.
            std::thread late([&queue, &o] { queue.RunOnMainThread(o, [](Owner& p) { p.ran.push_back(2); }); });
            late.join();
        });
    });
    poster.join();
    queue.RunAll(owner);
    EXPECT_EQ(owner.ran, (std::vector<int>{1, 2}));
}

TEST(TaskQueueTest, EmptyCallableOnMainThreadRaisesBadFunctionCall)
{
    Owner owner;
    TaskQueue<Owner> queue;
    EXPECT_THROW(queue.RunOnMainThread(owner, nullptr), std::bad_function_call);
}

} // namespace
} // namespace hvn
