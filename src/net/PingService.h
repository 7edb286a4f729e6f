#pragma once

#include "net/IpAddress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {

// Addresses order by kind (IPv4 first), then IPv4 by their bytes read as a little-endian u32,
// IPv6 by their bytes read as eight little-endian u16 words.
[[nodiscard]] bool AddressLess(const IpAddress& a, const IpAddress& b);
[[nodiscard]] inline bool AddressEqual(const IpAddress& a, const IpAddress& b)
{
    return !AddressLess(a, b) && !AddressLess(b, a);
}

// The last measurement of one address.
struct PingResult {
    IpAddress address;
    bool taken = false;    // a worker started measuring it in the current round
    bool finished = false; // at least one measurement completed
    bool failed = false;   // the last measurement failed
    int milliseconds = -1; // the last round trip; 0 while a measurement runs
};

// One ICMP echo to an IPv4 address (network order) through a raw socket: the round trip in whole
// milliseconds, or -1 (no privilege for raw sockets, send failure, no reply within timeoutMs).
// Any thread.
[[nodiscard]] int IcmpEcho(const uint8_t (&ipv4)[4], int timeoutMs);
// The sequence number the next echo request uses; it wraps from 65535 to 0.
void SetEchoSequence(uint16_t next);

// Measures round trips to IP addresses on up to 16 worker threads named "Ping %d" and keeps the
// last result per address in a sorted table, which readers consult without waiting for a
// measurement. Workers start on demand and end after 5 s without work, or when the service is
// stopped. Any thread may call the public operations except Join and the destructor, which are
// the owner's. Workers hold no reference to the service: it is stopped and its workers joined
// before it goes, so it always ends on an owner's thread. Lock order where locks nest: the condition lock, then the queue lock, then
// the results lock; callers outside take one at a time.
class PingService : public std::enable_shared_from_this<PingService> {
public:
    static constexpr int kMaxWorkers = 16;
    static constexpr uint64_t kIdleExitMs = 5000;
    static constexpr int kPooledQueueNodes = 128;

    [[nodiscard]] static std::shared_ptr<PingService> Create(int timeoutMs);
    ~PingService();
    PingService(const PingService&) = delete;
    PingService& operator=(const PingService&) = delete;

    // Queues a measurement unless the address is queued or already has a result; starts a worker
    // when none is idle, else wakes one.
    void QueuePing(const IpAddress& address);
    // A finished result for the address (true); otherwise queues it and answers false. A stopping
    // service answers false at once.
    [[nodiscard]] bool LookupPing(const IpAddress& address, PingResult& out);
    // Under the results lock: whether the address has a result, and a copy of it.
    [[nodiscard]] bool FindResult(const IpAddress& address, PingResult& out);
    // Every result taken and finished (true for an empty table).
    [[nodiscard]] bool AllDone();
    // When every result is done and there are some: measures them all again, keeping the previous
    // values visible until the new ones arrive. Answers whether a round started.
    bool RepingRound();
    void StartWorkers(int n);
    // Sets the stop flag and wakes every waiting worker; they end after their current measurement.
    void Stop();
    // Stops the workers and waits for each to end. Not from a worker.
    void Join();

    [[nodiscard]] bool Stopping() const { return m_stop.load(std::memory_order_acquire); }
    [[nodiscard]] int RunningWorkers() const { return m_running.load(std::memory_order_acquire); }
    [[nodiscard]] size_t ResultCount();

    // Replaces the measurement, for tests that run without the privilege for raw sockets or
    // against addresses that must not be pinged. Set before the first worker starts.
    using Measure = int (*)(const IpAddress& address, int timeoutMs);
    void SetMeasure(Measure measure) { m_measure = measure; }

private:
    explicit PingService(int timeoutMs);
    void WorkerMain(int slot);
    // The next address to measure: the queue's head, else the first result not taken this round.
    [[nodiscard]] bool TakeWork(IpAddress& address);
    [[nodiscard]] bool HasWork();
    // The position of the address in the sorted table, inserting a fresh result when missing.
    // Results lock held.
    size_t FindOrInsert(const IpAddress& address);
    void Wake();

    const int m_timeoutMs;
    Measure m_measure;
    bool m_slotUsed[kMaxWorkers] {};
    // The slots' threads, under the condition lock. A worker frees its slot as its last use of
    // the lock, so a slot's old thread is joined at once before the slot starts another.
    std::thread m_threads[kMaxWorkers];
    std::atomic<int> m_running { 0 };
    std::atomic<int> m_idle { 0 };
    std::atomic<bool> m_stop { false };

    std::mutex m_conditionLock;
    std::condition_variable m_condition;
    std::mutex m_resultsLock;
    std::vector<PingResult> m_results;
    std::mutex m_queueLock;
    std::deque<IpAddress> m_queue;
};

// The process-wide service that measures the peers of connected streams, made on demand.
// Callers hold GlobalPingLock() around every use of the slot.
[[nodiscard]] std::mutex& GlobalPingLock();
[[nodiscard]] std::shared_ptr<PingService>& GlobalPingService();

} // namespace hvn
