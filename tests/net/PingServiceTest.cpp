/*
 * Tests the ping service with a fake measurement that the test can hold back, and the real ICMP
 * echo where the process has the privilege for it. A lookup queues an unknown address, a worker
 * measures it, and later lookups answer the stored result. GatedMeasure blocks workers on a shared
 * gate, so the states before, during and after a measurement can be looked at without races. The
 * last tests cover thread clean-up, the echo itself and the service that a connected stream starts
 * and ends.
 */
#include "net/PingService.h"

#include "net/TcpStream.h"

#include "support/LoopbackListener.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace hvn;

namespace {

// The kind keeps its default, which sorts before kind 1.
IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

// A measurement the test releases: it counts calls and blocks until the gate opens.
std::atomic<int> g_measured { 0 };
// Both globals outlive a test, so a test that measures sets the gate first, and one that counts
// also resets the counter.
std::atomic<bool> g_gateOpen { true };
int GatedMeasure(const IpAddress& address, int)
{
    g_measured.fetch_add(1, std::memory_order_acq_rel);
    while (!g_gateOpen.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return address.bytes[3] == 99 ? -1 : 10 + address.bytes[3];
}

// Tries 1000 times, 5 ms apart, so about five seconds, then once more for a condition that came
// true during the last sleep. The condition runs repeatedly and must bear that.
template <typename Condition>
bool WaitFor(Condition condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Raw sockets need a privilege that many test machines withhold, so the tests find out by opening
// one.
bool CanOpenRawSocket()
{
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace

TEST(PingServiceTest, AddressOrderIsByKindThenLittleEndianWords)
{
    IpAddress v6;
    v6.kind = 1;
    EXPECT_TRUE(AddressLess(V4(255, 255, 255, 255), v6));
    // Read little-endian, 1.0.0.2 (0x02000001) sorts after 2.0.0.1 (0x01000002).
    EXPECT_TRUE(AddressLess(V4(2, 0, 0, 1), V4(1, 0, 0, 2)));
    EXPECT_FALSE(AddressLess(V4(1, 0, 0, 2), V4(2, 0, 0, 1)));
    EXPECT_TRUE(AddressEqual(V4(9, 9, 9, 9), V4(9, 9, 9, 9)));
    IpAddress v6b = v6;
    v6b.bytes[1] = 1; // word 0 = 0x0100
    IpAddress v6c = v6;
    v6c.bytes[2] = 1; // word 1 = 0x0001
    // The first word decides, 0 against 0x0100, although v6c has the larger second word.
    EXPECT_TRUE(AddressLess(v6c, v6b));
}

TEST(PingServiceTest, EmptyTableIsAllDoneAndStartsNoRound)
{
    auto service = PingService::Create(1000);
    EXPECT_TRUE(service->AllDone());
    EXPECT_FALSE(service->RepingRound());
    EXPECT_EQ(service->RunningWorkers(), 0);
}

TEST(PingServiceTest, LookupQueuesOnceAndAnswersTheFinishedResult)
{
    // With the gate closed the measurement cannot finish between the lookups below.
    g_gateOpen.store(false);
    g_measured.store(0);
    auto service = PingService::Create(1000);
    service->SetMeasure(GatedMeasure);
    PingResult result;
    IpAddress a = V4(10, 0, 0, 5);
    // The first lookup queues the address; the second and QueuePing find it already known, which
    // the final count of one measurement confirms.
    EXPECT_FALSE(service->LookupPing(a, result));
    EXPECT_FALSE(service->LookupPing(a, result));
    service->QueuePing(a);
    ASSERT_TRUE(WaitFor([] { return g_measured.load() == 1; }));
    // While measured, the entry exists with 0 ms and is not yet finished.
    PingResult running;
    ASSERT_TRUE(service->FindResult(a, running));
    EXPECT_TRUE(running.taken);
    EXPECT_FALSE(running.finished);
    EXPECT_EQ(running.milliseconds, 0);
    g_gateOpen.store(true);
    ASSERT_TRUE(WaitFor([&] { return service->LookupPing(a, result); }));
    EXPECT_EQ(result.milliseconds, 15);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(g_measured.load(), 1);
    EXPECT_EQ(service->ResultCount(), 1u);
    EXPECT_TRUE(service->AllDone());

    // A failed measurement reads as -1.
    IpAddress bad = V4(10, 0, 0, 99);
    EXPECT_FALSE(service->LookupPing(bad, result));
    // A failure is a finished result too: the lookup answers true, with failed set.
    ASSERT_TRUE(WaitFor([&] { return service->LookupPing(bad, result); }));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.milliseconds, -1);
    service->Stop();
    // After Stop even a finished result is no longer answered.
    EXPECT_FALSE(service->LookupPing(a, result));
}

TEST(PingServiceTest, RepingRoundKeepsThePreviousValueVisibleUntilTheNewOne)
{
    g_gateOpen.store(true);
    g_measured.store(0);
    auto service = PingService::Create(1000);
    service->SetMeasure(GatedMeasure);
    IpAddress a = V4(10, 0, 0, 7);
    PingResult result;
    (void)service->LookupPing(a, result);
    ASSERT_TRUE(WaitFor([&] { return service->AllDone() && service->ResultCount() == 1; }));
    g_gateOpen.store(false);
    ASSERT_TRUE(service->RepingRound());
    // The second measurement has begun and waits at the gate, so the lookup below meets an entry
    // in the middle of its new round.
    ASSERT_TRUE(WaitFor([] { return g_measured.load() == 2; }));
    // Being measured again: finished stays, the time reads 0 until the new result.
    ASSERT_TRUE(service->LookupPing(a, result));
    EXPECT_EQ(result.milliseconds, 0);
    EXPECT_FALSE(result.failed);
    g_gateOpen.store(true);
    EXPECT_TRUE(WaitFor([&] { return service->LookupPing(a, result) && result.milliseconds == 17; }));
    // Polling during the round queued nothing more: one measurement at first and one for the
    // round.
    EXPECT_EQ(g_measured.load(), 2);
    service->Stop();
}

TEST(PingServiceTest, StoppedWorkersEndAndNoThreadsGrowOverCycles)
{
    g_gateOpen.store(true);
    // Taken before the first service exists. The check at the end waits, since a stopped worker
    // may need a moment to end.
    const int before = kiln_test::BaselineThreadCount();
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto service = PingService::Create(1000);
        service->SetMeasure(GatedMeasure);
        service->QueuePing(V4(10, 1, uint8_t(cycle), 1));
        PingResult result;
        ASSERT_TRUE(WaitFor([&] { return service->LookupPing(V4(10, 1, uint8_t(cycle), 1), result); }));
        service->Stop();
    }
    EXPECT_TRUE(kiln_test::WaitForThreadsAtMost(before)) << kiln_test::ThreadCount() << " threads, " << before << " before";
}

TEST(PingServiceTest, EchoOfLoopbackGivesATimeWithTheRawSocketPrivilege)
{
    if (!CanOpenRawSocket())
        GTEST_SKIP() << "no privilege for raw sockets here";
    const uint8_t loopback[4] = { 127, 0, 0, 1 };
    int ms = IcmpEcho(loopback, 1000);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
    // Across the sequence wrap the replies still match their requests.
    SetEchoSequence(65535);
    // ICMP sequence numbers have 16 bits, so two echoes starting at 65535 pass through the wrap to
    // 0.
    EXPECT_GE(IcmpEcho(loopback, 1000), 0);
    EXPECT_GE(IcmpEcho(loopback, 1000), 0);
}

TEST(PingServiceTest, EchoWithoutTheRawSocketPrivilegeIsMinusOne)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    // The privileges are dropped in a child, as the test process could not get root back
    // afterwards.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group goes first, because setgid would fail once the user is no longer root. The child
    // leaves through _exit so that it does not run the parent's exit handlers. Code 0 means the
    // echo gave -1, 1 that it gave something else, 2 that the drop failed.
    if (child == 0) {
        // An unprivileged user cannot open a raw socket.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const uint8_t loopback[4] = { 127, 0, 0, 1 };
        _exit(IcmpEcho(loopback, 200) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PingServiceTest, ConnectedStreamGetsItsPeersPingAndDestroyingItEndsTheService)
{
    if (!CanOpenRawSocket())
        GTEST_SKIP() << "no privilege for raw sockets here";
    kiln_test::Listener listener;
    TcpStreamConfig config;
    config.receiveSize = 100;
    config.sendSize = 20;
    auto stream = TcpStream::Open(listener.Address().c_str(), config, 0);
    for (int i = 0; i < 400 && stream->State() == TcpStream::Opening; ++i)
        stream->PollConnect(0, 10);
    ASSERT_EQ(stream->State(), TcpStream::Connected);
    int ping = -1;
    // The assignment inside the condition keeps the value that ended the wait.
    ASSERT_TRUE(WaitFor([&] { return (ping = stream->GetPing()) >= 0; }));
    EXPECT_LT(ping, 1000);
    // Flush takes the latest value too.
    stream->Flush();
    EXPECT_GE(stream->GetPing(), 0);
    std::shared_ptr<PingService> service;
    {
        // The lock is released before the stream is destroyed. The local pointer keeps the service
        // alive, so Stopping can still be asked once the global pointer is empty.
        std::lock_guard lock(GlobalPingLock());
        service = GlobalPingService();
    }
    ASSERT_TRUE(service);
    stream.reset();
    EXPECT_TRUE(service->Stopping());
    std::lock_guard lock(GlobalPingLock());
    EXPECT_FALSE(GlobalPingService());
}
