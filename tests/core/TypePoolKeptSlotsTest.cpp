#include "core/PooledObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {
namespace {

struct KeptSlotsItem {
    explicit KeptSlotsItem(int v) : value(v) {}
    int value;
    uint8_t payload[24] {};
};

// A pool of 256 slots: each thread keeps up to 4 of the slots it gives back.
struct KeptSlotsTag { };
using KeptSlotsPooled = PooledObject<KeptSlotsItem, 256, KeptSlotsTag>;
using KeptSlotsPool = KeptSlotsPooled::Pool;

// A thread that makes and drops `made` objects, then waits (its kept slots with it) until told
// to end, within a deadline.
class KeptSlotsHolder {
public:
    explicit KeptSlotsHolder(int made)
        : m_thread([this, made] {
            {
                std::vector<KeptSlotsPooled> handles;
                for (int i = 0; i < made; ++i)
                    handles.push_back(KeptSlotsPooled::Create(i));
            }
            std::unique_lock lock(m_mutex);
            m_dropped = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_end; });
        })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_dropped; });
    }
    ~KeptSlotsHolder() { End(); }

    bool Dropped()
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }

    void End()
    {
        {
            std::lock_guard lock(m_mutex);
            m_end = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_dropped = false;
    bool m_end = false;
    std::thread m_thread;
};

// Slots another thread keeps are free: Count leaves them out, and filling the pool while that
// thread still lives takes them instead of going to the heap.
TEST(TypePoolKeptSlots, SlotsKeptByALiveThreadStillServeOtherThreads)
{
    static_assert(KeptSlotsPool::kThreadKept == 4);
    ASSERT_EQ(KeptSlotsPool::Count(), 0);
    KeptSlotsHolder holder(8);
    ASSERT_TRUE(holder.Dropped());
    EXPECT_EQ(KeptSlotsPool::Count(), 0) << "kept slots are not live elements";

    std::vector<KeptSlotsPooled> filled;
    while (KeptSlotsPool::Count() < 256 && filled.size() < 300)
        filled.push_back(KeptSlotsPooled::Create(int(filled.size())));
    ASSERT_EQ(filled.size(), 256u) << "every slot, the held thread's kept ones too, came from the pool";
    for (const KeptSlotsPooled& handle : filled)
        EXPECT_FALSE(handle.IsFromHeap());
    KeptSlotsPooled overflow = KeptSlotsPooled::Create(-1);
    EXPECT_TRUE(overflow.IsFromHeap()) << "only a full pool overflows";
    for (size_t i = 0; i < filled.size(); ++i)
        EXPECT_EQ(filled[i]->value, int(i));
    filled.clear();
    overflow.Destroy();
    holder.End();
    EXPECT_EQ(KeptSlotsPool::Count(), 0);
}

// A thread's kept slots go back to the pool when it ends: the pool's own count of taken slots
// falls back to the live elements.
TEST(TypePoolKeptSlots, AnEndingThreadGivesItsKeptSlotsBack)
{
    // Slots taken from the pool and not live: the kept ones of every thread.
    auto kept = [] { return KeptSlotsPool::Instance().Count() - KeptSlotsPool::Count(); };
    // The calling thread may keep slots from the tests before.
    const int before = kept();
    {
        KeptSlotsHolder holder(3);
        EXPECT_EQ(kept(), before + 3) << "three kept while the thread lives";
    }
    EXPECT_EQ(kept(), before);
    std::vector<KeptSlotsPooled> own;
    for (int i = 0; i < 10; ++i)
        own.push_back(KeptSlotsPooled::Create(i));
    own.clear();
    EXPECT_EQ(kept(), KeptSlotsPool::kThreadKept) << "this thread keeps at most its share";
    std::thread([] {
        std::vector<KeptSlotsPooled> made;
        for (int i = 0; i < 6; ++i)
            made.push_back(KeptSlotsPooled::Create(i));
    }).join();
    EXPECT_EQ(kept(), KeptSlotsPool::kThreadKept) << "the ended thread's kept slots are back in the pool";
}

// Releasing a slot twice ends the process, whether the slot was kept by the thread or not.
TEST(TypePoolKeptSlotsDeathTest, ReleasingAKeptSlotAgainEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KeptSlotsItem* slot = KeptSlotsPool::TryAcquire();
            new (slot) KeptSlotsItem(1);
            KeptSlotsPooled::ReturnToPool(slot);
            KeptSlotsPool::Release(slot);
        },
        "not a live element");
}

// Many threads making and dropping objects at once, each dropping some made by another: the pool
// ends empty and every object held its own value throughout.
TEST(TypePoolKeptSlots, ThreadsMakingAndDroppingAtOnceKeepEveryObjectApart)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::vector<KeptSlotsPooled>> handed(kThreads);
    std::vector<std::mutex> locks(kThreads);
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<KeptSlotsPooled> mine;
            for (int i = 0; i < kRounds; ++i) {
                mine.push_back(KeptSlotsPooled::Create(t * kRounds + i));
                if (mine.size() > 12) {
                    for (const KeptSlotsPooled& handle : mine)
                        wrong += handle->value / kRounds != t;
                    std::lock_guard lock(locks[(t + 1) % kThreads]);
                    handed[(t + 1) % kThreads].push_back(std::move(mine.back()));
                    mine.pop_back();
                    mine.erase(mine.begin(), mine.begin() + 6);
                }
                std::lock_guard lock(locks[t]);
                handed[t].clear();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    handed.clear();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(KeptSlotsPool::Count(), 0);
}

} // namespace
} // namespace hvn
