#pragma once

#include "core/String.h"
#include "net/IpAddress.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {

// Turns host texts ("name" or "name:port") into addresses on up to eight worker threads named
// "Host Resolver %d", so that the main thread never waits for a name lookup. Each text asked for
// gets one entry, resolved once and never again while the resolver lives. Workers hold no
// reference to the resolver: its owner stops and joins them (Join, or the destructor, which
// waits for a lookup in progress), so the resolver always ends on its owner's thread. Lookup,
// Request, Join and the destructor: the owner's thread; the rest is the workers'.
class HostResolver : public std::enable_shared_from_this<HostResolver> {
public:
    static constexpr int kMaxWorkers = 8;
    // Idle workers look for work this often even without being woken.
    static constexpr int kIdleWakeMs = 5000;
    // A text with a port is cut in a working buffer of this size; longer ones fail.
    static constexpr size_t kHostBufferBytes = 512;

    struct Entry {
        String host;
        bool taken = false;
        bool finished = false;
        bool failed = false;
        std::vector<IpAddress> addresses;
    };

    [[nodiscard]] static std::shared_ptr<HostResolver> Create();
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // True when the text's entry is finished; failed and addresses are then copied out.
    [[nodiscard]] bool Lookup(const char* host, bool& failed, std::vector<IpAddress>& addresses);
    // Inserts an entry for the text if it has none and wakes a worker; starts one when none is
    // idle and fewer than eight run.
    void Request(const char* host);
    // Sets the stop flag and wakes every worker; they end after their current lookup.
    void Stop();
    // Stops the workers and waits for each to end.
    void Join();

    [[nodiscard]] int RunningWorkers() const { return m_running.load(std::memory_order_acquire); }
    [[nodiscard]] int IdleWorkers() const { return m_idle.load(std::memory_order_acquire); }
    [[nodiscard]] size_t EntryCount();

private:
    HostResolver() = default;
    void WorkerMain(int slot);
    // Resolves the first untaken entry; false when there was none.
    bool ServeOne();
    // Position of the text in the sorted table, or where it would go. Entries lock held.
    size_t LowerBound(const char* host) const;

    bool m_slotUsed[kMaxWorkers] {};
    // The slots' threads, under the condition lock. A thread whose worker freed its slot has
    // ended its work and is joined before the slot starts another.
    std::thread m_threads[kMaxWorkers];
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_running { 0 };
    std::atomic<int> m_idle { 0 };
    std::mutex m_entriesLock;
    std::vector<Entry> m_entries;
    std::mutex m_conditionLock;
    std::condition_variable m_condition;
};

} // namespace hvn
