#include "net/NetStats.h"
#include "net/PingService.h"
#include "net/TcpStream.h"

#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;

using kiln_test::Listener;

namespace {

TcpStreamConfig SmallConfig(int receiveSize = 100, int sendSize = 20)
{
    TcpStreamConfig config;
    config.receiveSize = receiveSize;
    config.sendSize = sendSize;
    return config;
}

// Polls the open to its end; the connect itself runs on the loopback interface.
int Settle(TcpStream& stream, uint64_t now = 0)
{
    for (int i = 0; i < 400 && stream.State() == TcpStream::Opening; ++i)
        stream.PollConnect(now, 10);
    return stream.State();
}

// Waits until the kernel holds at least n bytes for the stream.
bool WaitAvailable(TcpStream& stream, uint64_t n)
{
    for (int i = 0; i < 400; ++i) {
        if (stream.Available() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A stream connected to a listener of the test, with the accepted far end.
struct Connection {
    explicit Connection(const TcpStreamConfig& config)
    {
        stream = TcpStream::Open(listener.Address().c_str(), config, 0);
        if (Settle(*stream) == TcpStream::Connected)
            peer = listener.Accept();
    }
    ~Connection() { ClosePeer(); }
    [[nodiscard]] bool Ready() const { return peer >= 0; }
    void ClosePeer()
    {
        if (peer >= 0)
            close(peer);
        peer = -1;
    }

    Listener listener;
    std::shared_ptr<TcpStream> stream;
    int peer = -1;
};

} // namespace

TEST(TcpStreamTest, ConnectsToANumericAddressAndRecordsThePeer)
{
    Listener listener;
    auto stream = TcpStream::Open(listener.Address().c_str(), SmallConfig(), 0);
    ASSERT_EQ(Settle(*stream), TcpStream::Connected);
    EXPECT_TRUE(stream->IsConnected());
    EXPECT_STREQ(stream->Socket().PeerText().CStr(), "127.0.0.1");
    EXPECT_EQ(stream->Socket().PeerPort(), listener.Port());
    EXPECT_EQ(stream->Socket().Peer().kind, 0);
    EXPECT_EQ(stream->Socket().Peer().bytes[0], 127);
    // A connected stream has its peer measured by the process-wide ping service; until the first
    // measurement is done its ping reads -1.
    std::lock_guard lock(GlobalPingLock());
    EXPECT_TRUE(GlobalPingService());
}

TEST(TcpStreamTest, RefusedPortClosesWithTheConnectError)
{
    Listener listener;
    std::string address = listener.Address();
    listener.Close();
    auto stream = TcpStream::Open(address.c_str(), SmallConfig(), 0);
    EXPECT_EQ(Settle(*stream), TcpStream::Closed);
    EXPECT_EQ(stream->LastError(), ECONNREFUSED);
}

TEST(TcpStreamTest, NameThatDoesNotResolveClosesWithLastErrorZero)
{
#ifdef KILN_TSAN
    // glibc starts the background lookup's thread itself, past ThreadSanitizer's interceptor,
    // and that thread crashes in the sanitizer's allocator.
    GTEST_SKIP() << "background name lookups cannot run under ThreadSanitizer";
#endif
    auto stream = TcpStream::Open("no-such-host.invalid:80", SmallConfig(), 0);
    for (int i = 0; i < 1000 && stream->State() == TcpStream::Opening; ++i) {
        stream->PollConnect(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stream->State(), TcpStream::Closed);
    EXPECT_EQ(stream->LastError(), 0);
}

TEST(TcpStreamTest, ConnectThatHangsTimesOutOnTheCallersClock)
{
    // A listener whose accept queue is full drops further connection requests, so the connect
    // stays in progress until the time-out on the caller's clock ends it.
    Listener listener(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TcpStreamConfig config = SmallConfig();
    config.connectTimeoutMs = 5000;
    auto stream = TcpStream::Open(listener.Address().c_str(), config, 1000);
    stream->PollConnect(1000, 50);
    if (stream->State() != TcpStream::Opening) {
        for (int fd : fillers)
            close(fd);
        GTEST_SKIP() << "the kernel accepted the connection despite the full queue";
    }
    EXPECT_EQ(stream->PollConnect(5999), TcpStream::Opening);
    EXPECT_EQ(stream->PollConnect(6000), TcpStream::Closed);
    EXPECT_EQ(stream->LastError(), ETIMEDOUT);
    for (int fd : fillers)
        close(fd);
}

TEST(TcpStreamTest, BufferedSendTakesExactlyTheFreeSpaceAndNothingMore)
{
    Connection c(SmallConfig(100, 20));
    ASSERT_TRUE(c.Ready());
    auto& stream = c.stream;
    int peer = c.peer;
    uint8_t bytes[21];
    for (int i = 0; i < 21; ++i)
        bytes[i] = uint8_t(i);
    EXPECT_EQ(stream->Send(bytes, 15), 15);
    EXPECT_EQ(stream->Send(bytes + 15, 6), 0);  // one byte too many: nothing is appended
    EXPECT_EQ(stream->Send(bytes + 15, 5), 5);
    stream->Flush();
    uint8_t got[32] = {};
    size_t total = 0;
    while (total < 20) {
        pollfd pfd { peer, POLLIN, 0 };
        ASSERT_GT(poll(&pfd, 1, 2000), 0);
        ssize_t n = read(peer, got + total, sizeof got - total);
        ASSERT_GT(n, 0);
        total += size_t(n);
    }
    EXPECT_EQ(total, 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(got[i], i);
    c.ClosePeer();
}

TEST(TcpStreamTest, ReceiveDeliversAcrossTheRingsWrapAndSkipsTheSocketWhenNearlyFull)
{
    Connection c(SmallConfig(100, 20));
    ASSERT_TRUE(c.Ready());
    auto& stream = c.stream;
    int peer = c.peer;
    std::vector<uint8_t> sent(300);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7);
    ASSERT_EQ(write(peer, sent.data(), sent.size()), ssize_t(sent.size()));
    ASSERT_TRUE(WaitAvailable(*stream, 300));

    std::vector<uint8_t> got;
    uint8_t chunk[64];
    // The first read fills the ring (100 bytes), leaving it with one free byte after 1 is taken.
    ASSERT_EQ(stream->Receive(chunk, 1), 1u);
    got.push_back(chunk[0]);
    // With n bytes buffered and at most a tenth of the ring free, the socket is not looked at.
    NetStats::Instance().lastAvailable.store(12345);
    ASSERT_EQ(stream->Receive(chunk, 5), 5u);
    got.insert(got.end(), chunk, chunk + 5);
    EXPECT_EQ(NetStats::Instance().lastAvailable.load(), 12345u);
    while (got.size() < sent.size()) {
        uint64_t n = stream->Receive(chunk, 37);
        ASSERT_GT(n, 0u);
        got.insert(got.end(), chunk, chunk + n);
    }
    EXPECT_EQ(got, sent);
    // An empty kernel queue and an empty ring: 0 without closing.
    EXPECT_EQ(stream->Receive(chunk, 10), 0u);
    EXPECT_TRUE(stream->IsConnected());
    c.ClosePeer();
}

TEST(TcpStreamTest, LargeReceivesReadPastTheRingAndKeepTheByteOrder)
{
    // A ring of 100 bytes: a large Receive with the ring empty reads straight into the caller's
    // memory, one with bytes in the ring hands those out first.
    Connection c(SmallConfig(100, 20));
    ASSERT_TRUE(c.Ready());
    auto& stream = c.stream;
    std::vector<uint8_t> sent(3 * TcpStream::DirectReadBytes + 77);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(write(c.peer, sent.data(), sent.size()), ssize_t(sent.size()));
    ASSERT_TRUE(WaitAvailable(*stream, sent.size()));

    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(sent.size());
    // A small read fills the ring; the large one after it gets what the ring holds, topped up
    // by one read into its free space, and no more.
    ASSERT_EQ(stream->Receive(chunk.data(), 3), 3u);
    got.insert(got.end(), chunk.begin(), chunk.begin() + 3);
    uint64_t n = stream->Receive(chunk.data(), TcpStream::DirectReadBytes);
    EXPECT_EQ(n, 100u);
    got.insert(got.end(), chunk.begin(), chunk.begin() + long(n));
    EXPECT_EQ(stream->Buffered(), 0u);
    // Now the ring is empty: a large read takes more than the ring could ever hold.
    n = stream->Receive(chunk.data(), 2 * TcpStream::DirectReadBytes);
    EXPECT_GT(n, 100u);
    EXPECT_LE(n, 2 * TcpStream::DirectReadBytes);
    got.insert(got.end(), chunk.begin(), chunk.begin() + long(n));
    EXPECT_EQ(stream->Buffered(), 0u);
    while (got.size() < sent.size()) {
        n = stream->Receive(chunk.data(), TcpStream::DirectReadBytes);
        ASSERT_GT(n, 0u);
        got.insert(got.end(), chunk.begin(), chunk.begin() + long(n));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(stream->Receive(chunk.data(), TcpStream::DirectReadBytes), 0u);
    EXPECT_TRUE(stream->IsConnected());
}

TEST(TcpStreamTest, PeerThatClosesStillLeavesTheBufferedBytesToRead)
{
    Connection c(SmallConfig(100, 20));
    ASSERT_TRUE(c.Ready());
    auto& stream = c.stream;
    int peer = c.peer;
    uint8_t bytes[50];
    for (int i = 0; i < 50; ++i)
        bytes[i] = uint8_t(i);
    ASSERT_EQ(write(peer, bytes, 50), 50);
    ASSERT_TRUE(WaitAvailable(*stream, 50));
    uint8_t chunk[50];
    ASSERT_EQ(stream->Receive(chunk, 10), 10u);
    c.ClosePeer();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Bytes that arrived before the hang-up are still delivered; the hang-up is seen once they
    // have all been taken.
    EXPECT_EQ(stream->Available(), 40u);
    ASSERT_EQ(stream->Receive(chunk, 50), 40u);
    EXPECT_EQ(chunk[0], 10);
    EXPECT_EQ(chunk[39], 49);
    EXPECT_EQ(stream->Available(), 0u);
    EXPECT_EQ(stream->State(), TcpStream::Closed);
}

TEST(TcpStreamTest, AvailableSeesAHangUpWhenNothingIsLeft)
{
    Connection c(SmallConfig());
    ASSERT_TRUE(c.Ready());
    auto& stream = c.stream;
    EXPECT_EQ(stream->Available(), 0u);
    EXPECT_TRUE(stream->IsConnected());
    c.ClosePeer();
    for (int i = 0; i < 200 && stream->IsConnected(); ++i) {
        (void)stream->Available();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stream->State(), TcpStream::Closed);
}

// A peer that stops reading must not hold the thread that flushes: what the kernel does not
// take stays buffered, and flows on, in order, once the peer reads again.
TEST(TcpStreamTest, FlushToAPeerThatStopsReadingNeverWaitsAndKeepsTheRestInOrder)
{
    TcpStreamConfig config = SmallConfig(100, 65536);
    config.sendBufferSize = 4096;
    config.sendWithoutWaiting = true;
    Connection c(config);
    ASSERT_TRUE(c.Ready());
    int small = 4096;
    ASSERT_EQ(setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);

    // Far more than both kernel buffers hold: a blocking send would never return here.
    std::vector<uint8_t> chunk(65536);
    uint32_t next = 0;
    uint64_t queued = 0;
    for (int round = 0; round < 200 && c.stream->PendingSend() == 0; ++round) {
        for (uint8_t& b : chunk)
            b = uint8_t(next++ * 7 / 3);
        ASSERT_EQ(c.stream->Send(chunk.data(), chunk.size()), int64_t(chunk.size()));
        queued += chunk.size();
        c.stream->Flush();
        ASSERT_TRUE(c.stream->IsConnected());
    }
    ASSERT_GT(c.stream->PendingSend(), 0u);

    // The peer reads everything while the stream keeps flushing what it still holds.
    std::vector<uint8_t> got;
    got.reserve(size_t(queued));
    std::vector<uint8_t> buffer(65536);
    for (int i = 0; i < 20000 && got.size() < queued; ++i) {
        c.stream->Flush();
        pollfd pfd { c.peer, POLLIN, 0 };
        if (poll(&pfd, 1, 10) <= 0)
            continue;
        ssize_t n = read(c.peer, buffer.data(), buffer.size());
        ASSERT_GT(n, 0);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_EQ(got.size(), queued);
    EXPECT_EQ(c.stream->PendingSend(), 0u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        if (got[i] != uint8_t(i * 7 / 3)) {
            ADD_FAILURE() << "byte " << i << " out of order";
            break;
        }
    }
}
