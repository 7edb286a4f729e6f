/*
 * Checks how subscriptions join and leave a shared AppEventTables, and which handlers a delivered
 * event reaches. The handlers count their calls in variables held by the test, so a test delivers
 * an event and then compares counts and table sizes. The tables are declared before the
 * subscriptions on them, so they are destroyed last and a leaving subscription still has tables to
 * remove its keys from. The last test repeats this with several threads joining and leaving while
 * another delivers.
 */
#include "vars/AppEventSubscription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// A subscription whose handlers count what reaches them.
struct EventSubscriptionCounts {
    int keys = 0;
    int interfaces = 0;
};

// The handlers hold a reference to counts, so counts must outlive the subscription. The key
// handler returns 0, meaning not taken, which lets a key event go on to the next subscription.
std::unique_ptr<AppEventSubscription> MakeCountingEventSubscription(AppEventTables& tables,
                                                                    EventSubscriptionCounts& counts)
{
    return std::make_unique<AppEventSubscription>(
        tables,
        [&counts](int32_t, int32_t) {
            ++counts.keys;
            return 0;
        },
        [&counts](const InterfaceEvent&) { ++counts.interfaces; });
}

TEST(AppEventSubscriptionTest, DestroyingOneRemovesOnlyItsOwnKeys)
{
    AppEventTables tables;
    EventSubscriptionCounts counts[3];
    std::unique_ptr<AppEventSubscription> subs[3];
    for (int i = 0; i < 3; ++i)
        subs[i] = MakeCountingEventSubscription(tables, counts[i]);
    ASSERT_EQ(tables.KeyCount(), 3u);
    ASSERT_EQ(tables.CallbackKeyCount(), 3u);

    // Both keys are read while the subscription is alive. After the reset they are only values to
    // look up and must not be dereferenced.
    const void* goneKey = subs[1]->Key();
    const void* goneCallbackKey = subs[1]->CallbackKey();
    subs[1].reset();

    EXPECT_EQ(tables.KeyCount(), 2u);
    EXPECT_EQ(tables.CallbackKeyCount(), 2u);
    EXPECT_FALSE(tables.HasKey(goneKey));
    EXPECT_FALSE(tables.HasCallbackKey(goneCallbackKey));
    for (int i : {0, 2}) {
        EXPECT_TRUE(tables.HasKey(subs[i]->Key())) << i;
        EXPECT_TRUE(tables.HasCallbackKey(subs[i]->CallbackKey())) << i;
    }

    // No handler takes the event, so the result is false and both remaining subscriptions see it.
    // The counts of the middle one must stay at 0.
    EXPECT_FALSE(tables.DeliverKeyEvent(2, 4));
    tables.DeliverInterfaceEvent(InterfaceEvent {});
    EXPECT_EQ(counts[0].keys, 1);
    EXPECT_EQ(counts[0].interfaces, 1);
    EXPECT_EQ(counts[1].keys, 0);
    EXPECT_EQ(counts[1].interfaces, 0);
    EXPECT_EQ(counts[2].keys, 1);
    EXPECT_EQ(counts[2].interfaces, 1);
}

TEST(AppEventSubscriptionTest, KeyDeliveryStopsAtTheFirstHandlerThatTakesIt)
{
    AppEventTables tables;
    int calls = 0;
    auto taker = [&calls](int32_t first, int32_t second) {
        ++calls;
        return first == 2 && second == 4 ? 1 : 0;
    };
    AppEventSubscription first(tables, taker, nullptr);
    AppEventSubscription second(tables, taker, nullptr);

    // Both handlers would take 2, 4, so a single call shows that delivery ended at the first. With
    // 3, 4 each returns 0, so both are asked and the result is false.
    EXPECT_TRUE(tables.DeliverKeyEvent(2, 4));
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_FALSE(tables.DeliverKeyEvent(3, 4));
    EXPECT_EQ(calls, 2);
    // Empty handlers are skipped, not called.
    tables.DeliverInterfaceEvent(InterfaceEvent {});
}

TEST(AppEventSubscriptionTest, DestructionDestroysBothHandlers)
{
    AppEventTables tables;
    auto keyCapture = std::make_shared<int>(0);
    auto interfaceCapture = std::make_shared<int>(0);
    auto sub = std::make_unique<AppEventSubscription>(
        tables, [keyCapture](int32_t, int32_t) { return *keyCapture; },
        [interfaceCapture](const InterfaceEvent&) { ++*interfaceCapture; });
    // One owner is the local pointer and the other is the copy captured in the stored handler. A
    // count back at 1 therefore proves that the handler itself was destroyed, not just unlisted.
    ASSERT_EQ(keyCapture.use_count(), 2);
    ASSERT_EQ(interfaceCapture.use_count(), 2);

    sub.reset();

    EXPECT_EQ(keyCapture.use_count(), 1);
    EXPECT_EQ(interfaceCapture.use_count(), 1);
    EXPECT_EQ(tables.KeyCount(), 0u);
    EXPECT_EQ(tables.CallbackKeyCount(), 0u);
}

// Threads keep subscribing and leaving while another delivers. Each handler writes a plain field
// of its own heap block, which its thread reads and frees right after the subscription is gone:
// a delivery still running in a handler after its subscription's destructor returned would be a
// race on that field (and a use after free).
TEST(AppEventSubscriptionTest, SubscribingAndLeavingFromThreadsWhileDelivering)
{
    AppEventTables tables;
    std::atomic<bool> stop {false};
    std::thread deliverer([&] {
        InterfaceEvent event;
        // Relaxed order is enough because the flag guards no other data; it only ends the loop,
        // and join orders the rest.
        while (!stop.load(std::memory_order_relaxed)) {
            (void)tables.DeliverKeyEvent(2, 3);
            tables.DeliverInterfaceEvent(event);
        }
    });

    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    std::atomic<int> delivered {0};
    std::vector<std::thread> subscribers;
    for (int t = 0; t < kThreads; ++t) {
        subscribers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto* counts = new EventSubscriptionCounts;
                auto sub = MakeCountingEventSubscription(tables, *counts);
                // Gives the delivering thread a chance to run the handlers. Nothing requires that
                // it does, so no count is checked.
                std::this_thread::yield();
                sub.reset();
                delivered.fetch_add(counts->keys + counts->interfaces, std::memory_order_relaxed);
                counts->keys = -1;
                delete counts;
            }
        });
    }
    for (std::thread& thread : subscribers)
        thread.join();
    // Set only after all subscribers are joined, so deliveries go on for as long as subscriptions
    // come and go.
    stop.store(true, std::memory_order_relaxed);
    deliverer.join();

    EXPECT_EQ(tables.KeyCount(), 0u);
    EXPECT_EQ(tables.CallbackKeyCount(), 0u);
}

} // namespace
} // namespace hvn
