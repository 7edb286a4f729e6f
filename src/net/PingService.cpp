/*
 * Measures round trips with ICMP echoes on a small pool of threads. An address enters through
 * QueuePing, waits in m_queue until TakeWork moves it into the sorted m_results, and is measured
 * by WorkerMain, which writes the outcome back there for LookupPing and FindResult. RepingRound
 * skips the queue: it clears the taken flags, and TakeWork then hands out the same entries again.
 * The condition lock guards the thread slots and the workers' sleep, and is released while an echo
 * is in flight.
 */
#include "net/PingService.h"

#include "core/Clock.h"
#include "core/Thread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace hvn {

namespace {

// Shared by every echo of the process. The counter is wider than the 16-bit field, and the cast in
// IcmpEcho does the wrapping: 65536 is sent as 0.
std::atomic<uint32_t> g_echoSequence { 0 };

// The Internet checksum: the inverted one's-complement sum of big-endian 16-bit words, an odd last
// byte counting as the high half of a word. The checksum field must be zero while this runs.
uint16_t Checksum(const uint8_t* bytes, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if ((n & 1) != 0)
        sum += uint32_t(bytes[n - 1] << 8);
    // Folding once may carry again, hence the loop: 0x2FFFF gives 0xFFFF + 2 = 0x10001, which then
    // gives 2.
    while ((sum >> 16) != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

int DefaultMeasure(const IpAddress& address, int timeoutMs)
{
    if (address.kind != 0)
        return -1; // IPv6 addresses are not measured
    const uint8_t (&ipv4)[4] = *reinterpret_cast<const uint8_t(*)[4]>(address.bytes);
    return IcmpEcho(ipv4, timeoutMs);
}

} // namespace

bool AddressLess(const IpAddress& a, const IpAddress& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.kind == 0) {
        auto word = [](const IpAddress& x) {
            return uint32_t(x.bytes[0]) | uint32_t(x.bytes[1]) << 8 | uint32_t(x.bytes[2]) << 16 | uint32_t(x.bytes[3]) << 24;
        };
        return word(a) < word(b);
    }
    for (int i = 0; i < 16; i += 2) {
        uint16_t wa = uint16_t(a.bytes[i] | a.bytes[i + 1] << 8);
        uint16_t wb = uint16_t(b.bytes[i] | b.bytes[i + 1] << 8);
        if (wa != wb)
            return wa < wb;
    }
    return false;
}

void SetEchoSequence(uint16_t next)
{
    g_echoSequence.store(next, std::memory_order_relaxed);
}

int IcmpEcho(const uint8_t (&ipv4)[4], int timeoutMs)
{
    int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return -1;
    // Identifier and sequence are copied in host byte order both into the request and out of the
    // reply, so the comparison needs no conversion.
    const uint16_t identifier = uint16_t(getpid());
    const uint16_t sequence = uint16_t(g_echoSequence.fetch_add(1, std::memory_order_relaxed));

    // An eight-byte ICMP header followed by 56 zero bytes. The checksum goes in last because it
    // covers the other fields.
    uint8_t request[64] {};
    request[0] = 8; // echo request
    std::memcpy(request + 4, &identifier, 2);
    std::memcpy(request + 6, &sequence, 2);
    uint16_t sum = Checksum(request, sizeof request);
    request[2] = uint8_t(sum >> 8);
    request[3] = uint8_t(sum);

    sockaddr_in to {};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, ipv4, 4);
    const uint64_t start = MonotonicNanoseconds();
    int result = -1;
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(sizeof request)) {
        const uint64_t deadline = start + uint64_t(timeoutMs) * 1000000u;
        for (;;) {
            uint64_t now = MonotonicNanoseconds();
            if (now >= deadline)
                break;
            // The remaining time, so that replies to others do not stretch the wait.
            pollfd pfd { fd, POLLIN, 0 };
            // Rounded up to whole milliseconds: with 0.4 ms left, rounding down would pass 0 and
            // make the loop spin until the deadline.
            int ready = poll(&pfd, 1, int((deadline - now + 999999) / 1000000));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            uint8_t reply[192];
            ssize_t got = recvfrom(fd, reply, sizeof reply, 0, nullptr, nullptr);
            // The 20-byte IP header and the 8-byte ICMP header must both be present before the
            // fields at offsets 20 to 27 are read.
            if (got < 28)
                break;
            // The datagram starts with a 20-byte IPv4 header.
            uint16_t replyId;
            uint16_t replySequence;
            std::memcpy(&replyId, reply + 24, 2);
            std::memcpy(&replySequence, reply + 26, 2);
            if (reply[20] != 0 || replyId != identifier || replySequence != sequence)
                continue; // another process's echo, an earlier request, or our own request
            // Truncated to whole milliseconds, so a reply after 1.9 ms counts as 1 and a faster
            // one than 1 ms as 0.
            result = int((MonotonicNanoseconds() - start) / 1000000u);
            break;
        }
    }
    close(fd);
    return result;
}

std::shared_ptr<PingService> PingService::Create(int timeoutMs)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<PingService>(new PingService(timeoutMs));
}

PingService::PingService(int timeoutMs)
    : m_timeoutMs(timeoutMs)
    , m_measure(DefaultMeasure)
{
}

PingService::~PingService()
{
    Join();
}

void PingService::Join()
{
    // Stopping comes first: StartWorkers checks the flag again under the condition lock, so no
    // slot gets a new thread once the loop below has emptied them.
    Stop();
    std::thread ending[kMaxWorkers];
    {
        std::lock_guard lock(m_conditionLock);
        for (int i = 0; i < kMaxWorkers; ++i)
            ending[i] = std::move(m_threads[i]);
    }
    // Joined without the condition lock, which each worker needs in order to leave its loop. A
    // repeated call finds nothing joinable, so the destructor may follow an explicit Join.
    for (std::thread& thread : ending) {
        if (thread.joinable())
            thread.join();
    }
}

void PingService::Wake()
{
    // Taking the condition lock orders the change before a worker's look for work.
    std::lock_guard lock(m_conditionLock);
    m_condition.notify_one();
}

void PingService::QueuePing(const IpAddress& address)
{
    {
        std::lock_guard lock(m_queueLock);
        for (const IpAddress& queued : m_queue) {
            if (AddressEqual(queued, address))
                return;
        }
    }
    {
        std::lock_guard lock(m_resultsLock);
        for (const PingResult& r : m_results) {
            if (AddressEqual(r.address, address))
                return;
        }
    }
    {
        std::lock_guard lock(m_queueLock);
        m_queue.push_back(address);
    }
    // With all 16 workers busy StartWorkers does nothing, and the address stays queued until one
    // of them finishes and looks for work again.
    if (m_idle.load(std::memory_order_acquire) < 1)
        StartWorkers(1);
    else
        Wake();
}

bool PingService::FindResult(const IpAddress& address, PingResult& out)
{
    std::lock_guard lock(m_resultsLock);
    for (const PingResult& r : m_results) {
        if (AddressEqual(r.address, address)) {
            out = r;
            return true;
        }
    }
    return false;
}

bool PingService::LookupPing(const IpAddress& address, PingResult& out)
{
    if (Stopping())
        return false;
    PingResult found;
    if (FindResult(address, found) && found.finished) {
        out = found;
        // The failed flag of the previous round stays set while a new measurement has already put
        // milliseconds to 0; without this a failure would read as a 0 ms round trip.
        if (out.failed)
            out.milliseconds = -1;
        return true;
    }
    // An address whose first measurement is still running is already in the results, so asking
    // repeatedly does not queue it again.
    QueuePing(address);
    return false;
}

bool PingService::AllDone()
{
    std::lock_guard lock(m_resultsLock);
    for (const PingResult& r : m_results) {
        if (!r.taken || !r.finished)
            return false;
    }
    return true;
}

size_t PingService::ResultCount()
{
    std::lock_guard lock(m_resultsLock);
    return m_results.size();
}

bool PingService::RepingRound()
{
    size_t count;
    {
        std::lock_guard lock(m_resultsLock);
        count = m_results.size();
        if (count == 0)
            return false;
        // The check and the clearing of the flags share one hold of the lock, so of two
        // simultaneous callers only one starts the round.
        for (const PingResult& r : m_results) {
            if (!r.taken || !r.finished)
                return false;
        }
        for (PingResult& r : m_results)
            r.taken = false;
    }
    // Called after the results lock is released, because StartWorkers takes the condition lock,
    // which comes first in the lock order.
    StartWorkers(int(count));
    // Covers the case where a worker was already idle and StartWorkers therefore started none.
    Wake();
    return true;
}

void PingService::StartWorkers(int n)
{
    // n is a number of attempts, not of threads: a round is skipped while some worker is idle or
    // 16 are running.
    for (int round = 0; round < n; ++round) {
        if (m_running.load(std::memory_order_acquire) >= kMaxWorkers || m_idle.load(std::memory_order_acquire) != 0
            || Stopping())
            continue;
        std::lock_guard lock(m_conditionLock);
        // Checked again under the lock that Stop and Join take, so no worker starts after Join.
        if (Stopping())
            return;
        int slot = -1;
        for (int i = 0; i < kMaxWorkers && slot < 0; ++i) {
            if (!m_slotUsed[i]) {
                m_slotUsed[i] = true;
                slot = i;
            }
        }
        // The count was tested before the lock was taken, so another caller may have claimed the
        // last slot meanwhile.
        if (slot < 0)
            continue;
        // Assigning to a joinable std::thread would terminate the process. The old thread needs no
        // lock after freeing its slot, so joining it with the condition lock held cannot deadlock.
        if (m_threads[slot].joinable())
            m_threads[slot].join();
        // A starting worker counts as running and idle until it looks for work, so one call
        // normally starts one worker.
        m_running.fetch_add(1, std::memory_order_acq_rel);
        m_idle.fetch_add(1, std::memory_order_acq_rel);
        m_threads[slot] = std::thread([this, slot] { WorkerMain(slot); });
    }
}

void PingService::Stop()
{
    // Setting the flag under the lock keeps a worker from testing it, missing the notification and
    // then going to sleep.
    std::lock_guard lock(m_conditionLock);
    m_stop.store(true, std::memory_order_release);
    m_condition.notify_all();
}

size_t PingService::FindOrInsert(const IpAddress& address)
{
    // A linear search for the first entry not less than the address; inserting there keeps the
    // table sorted. The position holds only while the results lock does, since an insertion shifts
    // the later entries.
    size_t i = 0;
    while (i < m_results.size() && AddressLess(m_results[i].address, address))
        ++i;
    if (i == m_results.size() || !AddressEqual(m_results[i].address, address)) {
        PingResult fresh;
        fresh.address = address;
        m_results.insert(m_results.begin() + long(i), fresh);
    }
    return i;
}

bool PingService::TakeWork(IpAddress& address)
{
    {
        std::lock_guard lock(m_queueLock);
        if (!m_queue.empty()) {
            address = m_queue.front();
            m_queue.pop_front();
            // The result entry appears before the queue lock goes, so that QueuePing, which looks
            // at the queue and then at the results, never misses the address in between and
            // queues it a second time.
            std::lock_guard results(m_resultsLock);
            PingResult& r = m_results[FindOrInsert(address)];
            r.taken = true;
            return true;
        }
    }
    // With the queue empty, this pass serves a repeat round, whose entries RepingRound marked as
    // not taken.
    std::lock_guard lock(m_resultsLock);
    for (PingResult& r : m_results) {
        if (!r.taken) {
            r.taken = true;
            address = r.address;
            return true;
        }
    }
    return false;
}

bool PingService::HasWork()
{
    {
        // Claims nothing: it is the wake-up condition of waiting workers, evaluated with the
        // condition lock held, and the worker still has to win the address through TakeWork.
        std::lock_guard lock(m_queueLock);
        if (!m_queue.empty())
            return true;
    }
    std::lock_guard lock(m_resultsLock);
    for (const PingResult& r : m_results) {
        if (!r.taken)
            return true;
    }
    return false;
}

void PingService::WorkerMain(int slot)
{
    char name[16];
    std::snprintf(name, sizeof name, "Ping %d", slot);
    SetThreadName(name);
    // Takes back the idle count that StartWorkers added on this thread's behalf.
    m_idle.fetch_sub(1, std::memory_order_acq_rel);
    uint64_t lastWork = MonotonicMilliseconds();

    std::unique_lock lock(m_conditionLock);
    while (!Stopping()) {
        IpAddress address;
        if (!TakeWork(address)) {
            uint64_t idleFor = MonotonicMilliseconds() - lastWork;
            if (idleFor > kIdleExitMs)
                break;
            m_idle.fetch_add(1, std::memory_order_acq_rel);
            // The extra millisecond carries a timed-out wait past the strict comparison above:
            // after 1200 ms idle it waits 3801 ms, reaching 5001.
            m_condition.wait_for(lock, std::chrono::milliseconds(kIdleExitMs - idleFor + 1),
                                 [this] { return Stopping() || HasWork(); });
            m_idle.fetch_sub(1, std::memory_order_acq_rel);
            continue;
        }
        // Released for the measurement, so that Stop, Wake and the other workers need not wait for
        // a reply.
        lock.unlock();
        {
            std::lock_guard results(m_resultsLock);
            PingResult& r = m_results[FindOrInsert(address)];
            r.milliseconds = 0;
            r.taken = true;
        }
        int measured = m_measure(address, m_timeoutMs);
        lastWork = MonotonicMilliseconds();
        {
            std::lock_guard results(m_resultsLock);
            // Looked up again by address, because other workers may have inserted entries during
            // the measurement.
            PingResult& r = m_results[FindOrInsert(address)];
            r.finished = true;
            r.milliseconds = measured;
            r.failed = measured == -1;
        }
        lock.lock();
    }
    // Freed while the condition lock is held, since StartWorkers searches the slots under it.
    m_slotUsed[slot] = false;
    lock.unlock();
    m_running.fetch_sub(1, std::memory_order_acq_rel);
}

// A function-local static is initialised once even when several threads make the first call
// together.
std::mutex& GlobalPingLock()
{
    static std::mutex lock;
    return lock;
}

// Returns the slot itself, empty at first, so that callers can fill or reset it in place.
std::shared_ptr<PingService>& GlobalPingService()
{
    static std::shared_ptr<PingService> service;
    return service;
}

} // namespace hvn
