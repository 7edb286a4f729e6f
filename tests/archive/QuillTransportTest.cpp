// The archive worker against the stand-in archive server over loopback.

#include "QuillHarness.h"

#include "archive/QuillRequestQueue.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/LoopbackListener.h"
#include "support/TreePaths.h"

using namespace hvn;
using namespace hvn::test;

namespace {

// The process id in the name keeps test processes that run at the same time apart. An existing
// file is deleted first, so lines left by an earlier run with the same id cannot enter the counts
// that tests take from the log.
std::string LogPath(const char* name)
{
    std::string path = hvn::test::BinaryDir() + "/quill-" + name + "-" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    return path;
}

// A file that cannot be opened gives an empty string, not a failure, so a test can poll the log
// before the server has created it.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Each test gets its own server, log and harness. StartServer has to come first, because it fills
// in address_. Members are destroyed in reverse order, so q_ goes while server_ still exists.
class QuillTransportTest : public ::testing::Test {
protected:
    // A failed ASSERT returns from this helper only and not from the test that called it; address_
    // then stays empty.
    void StartServer(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = { "--root", KILN_QUILL_TREE, "--log", log_, "--lifetime", "120" };
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.Start("archive_server.py", args));
        // The port can be asked for only once the server has started, so the address is built
        // last.
        address_ = "127.0.0.1:" + std::to_string(server_.Port());
    }

    void ConfigureAndConnect()
    {
        // The third argument is the alternate address. With the same server in both places, a
        // worker that changes address after a lost connection still reaches it.
        q_.Send(ConfigureMessage(address_, "", address_));
        ASSERT_TRUE(q_.Connect());
    }

    // Asks for a group and waits for its result message.
    const QBytes* AskGroup(GroupAsk ask)
    {
        // The manifest is keyed by archive and group; at() throws if the tree has no such entry,
        // so a wrong number in a test shows at once.
        const ServedFile& file = files_.at({ ask.archive, int(ask.group) });
        // Zero stands for "use the manifest's checksum". A test that wants a mismatch passes its
        // own non-zero value, which is kept.
        if (ask.crc == 0)
            ask.crc = file.crc;
        q_.Send(GroupMessage(ask));
        // Only archive and group are matched, so a test that asks for the same group twice clears
        // q_.messages in between; otherwise the earlier reply would match as well.
        if (!q_.WaitFor([&](const QBytes& m) { return QuillHarness::IsGroupResult(m, ask.archive, ask.group); }))
            return nullptr;
        return q_.Find([&](const QBytes& m) { return QuillHarness::IsGroupResult(m, ask.archive, ask.group); });
    }

    // The fixture is constructed for one test at a time, so the current test's name is already
    // known when this initializer runs.
    std::string log_ = LogPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    kiln_test::StandIn server_;
    std::string address_;
    QuillHarness q_;
    // Archive 255 holds the indexes: { 255, 2 } is the index of archive 2 and { 255, 255 } the
    // master index. In an entry, container is the packed form that is served and expect the
    // decoded result.
    std::map<std::pair<int, int>, ServedFile> files_ = ReadManifest();
};

// Payload n (0 stored, 1 plain) of a group success message.
QBytes Payload(const QBytes& message, int n)
{
    QuillGroupReply reply = GroupResultOf(message);
    // Any n other than 0 selects the plain payload. The bytes are copied out, so the result does
    // not depend on the local reply object.
    std::span<const uint8_t> payload = n == 0 ? reply.stored : reply.plain;
    return QBytes(payload.begin(), payload.end());
}

} // namespace

TEST_F(QuillTransportTest, HandshakeCarriesBuildLocaleAndTextThenTheMasterIndexArrivesByteExact)
{
    StartServer();
    ConfigureAndConnect();
    EXPECT_TRUE(q_.HasStatus(0, 0));
    // Once connected, the worker must ask to be run at its regular tick period.
    EXPECT_EQ(q_.worker->Period(), QuillWorker::TickPeriodMs);

    q_.Send(MasterIndexRequest(QuillMasterIndexRoute::Tcp));
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::MasterIndex); }));
    const QBytes& master = files_.at({ 255, 255 }).container;
    const QBytes* reply = q_.Find([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::MasterIndex); });
    QuillMasterIndexReply decoded;
    ASSERT_TRUE(DecodeAs(*reply, decoded));
    EXPECT_EQ(decoded.route, QuillMasterIndexRoute::Tcp);
    // The size check has to be fatal: std::equal below reads master.size() bytes from the reply
    // and would run past the end of a shorter one.
    ASSERT_EQ(decoded.bytes.size(), master.size());
    EXPECT_TRUE(std::equal(master.begin(), master.end(), decoded.bytes.begin()));

    // The master index has already come back, so the server has been through the handshake and the
    // request, and the log is read once without polling.
    std::string log = ReadText(log_);
    EXPECT_NE(log.find("\"build\": 921, \"sub_build\": 1, \"text\": \"kiln-test\", \"locale\": 2"), std::string::npos) << log;
    // The two fixed frames follow the key block; the second keeps the first's tail bytes.
    EXPECT_NE(log.find("06000005000003990000"), std::string::npos);
    // Of the ten bytes, only the first differs from the frame before: 03 in place of 06.
    EXPECT_NE(log.find("03000005000003990000"), std::string::npos);
    // The master index goes over the wire as an ordinary request for group 255 of archive 255,
    // marked urgent.
    EXPECT_NE(log.find("\"archive\": 255, \"group\": 255, \"urgent\": 1, \"class\": 2"), std::string::npos);
}

TEST_F(QuillTransportTest, IndexAndGroupsArriveDecodedWhileRepliesInterleave)
{
    StartServer({ "--interleave" });
    ConfigureAndConnect();

    const ServedFile& index = files_.at({ 255, 2 });
    q_.Send(IndexMessage(2, index.crc, index.digest));

    // Normal and urgent requests for groups of every container type, all queued in one tick so
    // that the server interleaves their windows; 2/8 is a reply of exactly 250,000 bytes.
    struct Case {
        uint32_t group;
        uint32_t fileCount;
        bool urgent;
    };
    // Urgent and normal requests alternate, so both kinds are under way together. Group 11 covers
    // a reply whose content is empty.
    const Case cases[] = {
        { 7, 1, false },  // gzip
        { 8, 1, true },   // stored, three windows
        { 9, 3, false },  // bzip2, three files
        { 10, 1, true },  // lzma, four windows
        { 11, 1, false }, // stored, empty
    };
    for (const Case& c : cases) {
        GroupAsk ask;
        ask.group = c.group;
        ask.fileCount = c.fileCount;
        ask.crc = files_.at({ 2, int(c.group) }).crc;
        ask.urgent = c.urgent;
        q_.Send(GroupMessage(ask));
    }
    // With interleaving the order of completion is not fixed, so the wait ends only when all five
    // groups and the index are there, whichever comes last.
    ASSERT_TRUE(q_.TickUntil([&] {
        for (const Case& c : cases) {
            if (!q_.Find([&](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, c.group); }))
                return false;
        }
        return q_.Find([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::ArchiveIndex); }) != nullptr;
    }));

    const QBytes* indexMessage = q_.Find([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::ArchiveIndex); });
    QuillArchiveIndexReply indexReply;
    ASSERT_TRUE(DecodeAs(*indexMessage, indexReply));
    EXPECT_EQ(indexReply.status, 0);
    // The index message carries the decoded file, so it is compared with expect and not with the
    // container.
    EXPECT_EQ(QBytes(indexReply.file.begin(), indexReply.file.end()), index.expect);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const QBytes* m = q_.Find([&](const QBytes& msg) { return QuillHarness::IsGroupResult(msg, 2, c.group); });
        EXPECT_EQ(GroupResultOf(*m).urgent, c.urgent);
        EXPECT_EQ(GroupResultOf(*m).status, 0);
        const QBytes& expect = files_.at({ 2, int(c.group) }).expect;
        EXPECT_EQ(Payload(*m, 0), expect);
        // The second payload is checked for urgent requests only; the first has to hold the
        // decoded bytes in both cases.
        if (c.urgent) {
            EXPECT_EQ(Payload(*m, 1), expect);
        }
    }
    // Verified replies count with their two appended bytes.
    int32_t groupBytes = 0;
    // Five groups add 5 * 2 = 10 bytes to the sum of their container sizes. The index counter
    // below is compared with the bare container size, without such an addition.
    for (const Case& c : cases)
        groupBytes += int32_t(files_.at({ 2, int(c.group) }).container.size() + 2);
    EXPECT_EQ(q_.worker->GroupBytesReceived(), groupBytes);
    EXPECT_EQ(q_.worker->IndexBytesReceived(), int32_t(index.container.size()));
}

// After the last reply the memory kept for further replies (spare reply blocks, the decoding
// scratch) stays while the queue might refill, and goes once the queue has been empty for the
// worker's idle release time; the next group still arrives whole.
TEST_F(QuillTransportTest, ReplyMemoryKeptForMoreRepliesGoesOnceTheQueueHasBeenEmptyAWhile)
{
    StartServer();
    ConfigureAndConnect();
    // Unlike AskGroup this only queues the request, so several can be outstanding at once.
    auto ask = [&](uint32_t group) {
        GroupAsk request;
        request.group = group;
        request.crc = files_.at({ 2, int(group) }).crc;
        q_.Send(GroupMessage(request));
    };
    for (uint32_t group : { 7u, 8u, 10u })
        ask(group);
    ASSERT_TRUE(q_.TickUntil([&] {
        for (uint32_t group : { 7u, 8u, 10u }) {
            if (!q_.Find([&](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, group); }))
                return false;
        }
        return true;
    }));
    // The idle time is measured from the queue's last activity and matters only while the queue is
    // empty, so both are settled before the clock is moved.
    ASSERT_TRUE(q_.worker->Queue().IsEmpty());
    const uint64_t last = q_.worker->Queue().LastActivity();
    // Without kept memory at this point, the later check for zero would pass without showing any
    // release.
    ASSERT_GT(q_.worker->KeptReplyBytes(), 0u);

    // Just short of the idle time nothing goes; at it, everything does.
    q_.worker->Tick(last + QuillWorker::kIdleReleaseMs - 1);
    EXPECT_GT(q_.worker->KeptReplyBytes(), 0u);
    q_.worker->Tick(last + QuillWorker::kIdleReleaseMs);
    EXPECT_EQ(q_.worker->KeptReplyBytes(), 0u);
    EXPECT_EQ(q_.worker->Queue().SpareReplyBytesKept(), 0u);

    // The ticks above were given their times directly. The harness clock has to be moved past
    // them, or its next tick would take the worker back in time.
    q_.now = last + QuillWorker::kIdleReleaseMs + 5;
    // The first round already left a reply for group 8, which would satisfy the wait below.
    q_.messages.clear();
    ask(8);
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, 8); }));
    const QBytes* m = q_.Find([](const QBytes& msg) { return QuillHarness::IsGroupResult(msg, 2, 8); });
    EXPECT_EQ(GroupResultOf(*m).status, 0);
    EXPECT_EQ(Payload(*m, 0), files_.at({ 2, 8 }).expect);
}

// Group 7 is gzip, so its container differs from its decoded content, and a worker that unpacked
// it despite keepRaw would fail the comparison.
TEST_F(QuillTransportTest, KeepRawPostsTheContainerAsReceived)
{
    StartServer();
    ConfigureAndConnect();
    GroupAsk ask;
    ask.group = 7;
    ask.keepRaw = true;
    const QBytes* m = AskGroup(ask);
    ASSERT_NE(m, nullptr);
    QBytes raw = files_.at({ 2, 7 }).container;
    // The raw payload includes the two bytes appended after the container, both zero here; they
    // are the same two that the received byte count includes.
    raw.push_back(0);
    raw.push_back(0);
    EXPECT_EQ(Payload(*m, 0), raw);
}

// The fault breaks the first connection in the middle of the reply. The worker must keep the
// request, connect again and repeat it, without the test asking a second time.
TEST_F(QuillTransportTest, DropMidReplySendsTheRequestAgainOnANewConnection)
{
    StartServer({ "--fault", "close_mid_reply" });
    ConfigureAndConnect();
    GroupAsk ask;
    ask.group = 8;
    const QBytes* m = AskGroup(ask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GroupResultOf(*m).status, 0);
    EXPECT_EQ(Payload(*m, 0), files_.at({ 2, 8 }).expect);
    std::string log = ReadText(log_);
    EXPECT_EQ(CountOf(log, "\"event\": \"handshake\""), 2u);
    // The comma after the 8 keeps a group such as 80 from being counted. Exactly two requests
    // means one broken attempt and one repeat.
    EXPECT_EQ(CountOf(log, "\"request\", \"archive\": 2, \"group\": 8,"), 2u);
}

// Each fault gets its own server, log and harness instead of the fixture's, so the handshake count
// starts from zero every time.
TEST_F(QuillTransportTest, ProtocolFaultsCloseTheConnectionAndTheRequestIsServedAfterReconnecting)
{
    for (const char* fault : { "unknown_key", "bad_type", "negative_length" }) {
        SCOPED_TRACE(fault);
        kiln_test::StandIn server;
        std::string log = LogPath(fault);
        ASSERT_TRUE(server.Start("archive_server.py",
                                 { "--root", KILN_QUILL_TREE, "--log", log, "--fault", fault, "--lifetime", "60" }));
        QuillHarness q;
        std::string address = "127.0.0.1:" + std::to_string(server.Port());
        q.Send(ConfigureMessage(address, "", address));
        ASSERT_TRUE(q.Connect());
        GroupAsk ask;
        // The ask keeps its default archive and group, which are 2 and 7, so the checksum has to
        // come from that entry.
        ask.crc = files_.at({ 2, 7 }).crc;
        q.Send(GroupMessage(ask));
        ASSERT_TRUE(q.WaitFor([](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, 7); }));
        const QBytes* m = q.Find([](const QBytes& msg) { return QuillHarness::IsGroupResult(msg, 2, 7); });
        EXPECT_EQ(GroupResultOf(*m).status, 0);
        EXPECT_EQ(Payload(*m, 0), files_.at({ 2, 7 }).expect);
        // One handshake belongs to the connection that met the fault and one to the connection
        // that served the request.
        EXPECT_EQ(CountOf(ReadText(log), "\"event\": \"handshake\""), 2u);
    }
}

// The primary is a local port on which nothing listens, so the attempt fails at the connection
// itself, before any handshake.
TEST_F(QuillTransportTest, AlternateAddressIsUsedWhenThePrimaryRefuses)
{
    StartServer();
    std::string refused = "127.0.0.1:" + std::to_string(kiln_test::ClosedPort());
    q_.Send(ConfigureMessage(refused, "", address_));
    ASSERT_TRUE(q_.Connect());
    // The failed attempt is reported as (1, -1) and the successful one as (0, 0); both messages
    // must be there, so the failure is not hidden by the later success.
    EXPECT_TRUE(q_.HasStatus(1, -1));
    EXPECT_TRUE(q_.HasStatus(0, 0));
    EXPECT_STREQ(q_.worker->ConnectAddress().CStr(), address_.c_str());
}

// A server that answers with a refusal was still reached, so the worker stays with its address,
// unlike after a refused connection. The alternate differs from the primary here, so a switch
// would show.
TEST_F(QuillTransportTest, RejectedHandshakeReportsTheServersCodeAndKeepsTheAddress)
{
    StartServer({ "--handshake-code", "6" });
    q_.Send(ConfigureMessage(address_, "", "127.0.0.1:1"));
    // The server's code 6 arrives as the second number of the status, where a connection that
    // could not be made has -1.
    ASSERT_TRUE(q_.TickUntil([&] { return q_.HasStatus(1, 6); }));
    EXPECT_FALSE(q_.worker->UsesAlternate());
    // The refusal does not end the attempts: the worker has no connection but still wants one.
    EXPECT_TRUE(q_.worker->ReconnectWanted());
    EXPECT_EQ(q_.worker->State(), QuillWorker::NoConnection);
}

// A server answers the handshake and sends its key words at once: the worker that reads the answer
// takes the words in the same step and reports the connection, instead of a period later.
TEST_F(QuillTransportTest, AnswerAndKeyWordsArrivingTogetherConnectInOneStep)
{
    kiln_test::Listener listener;
    q_.Send(ConfigureMessage(listener.Address(), "", listener.Address()));
    ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->State() == QuillWorker::HandshakeSent; }));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    const QBytes handshake = HandshakeBytes();
    QBytes seen(handshake.size());
    size_t got = 0;
    // TCP may deliver the handshake in pieces, so reading goes on until its full length is there.
    // The poll limits each wait to two seconds, and a closed connection, where recv returns 0,
    // fails the test.
    while (got < seen.size()) {
        pollfd readable { peer, POLLIN, 0 };
        ASSERT_GT(poll(&readable, 1, 2000), 0);
        ssize_t n = recv(peer, seen.data() + got, seen.size() - got, 0);
        ASSERT_GT(n, 0);
        got += size_t(n);
    }
    EXPECT_EQ(seen, handshake);
    // One result byte, zero for success, and 31 key words of four bytes make 125 bytes. Sending
    // them in one call lets a single tick find them all.
    QBytes answer(1 + 31 * 4, 0x5A);
    answer[0] = 0;
    ASSERT_EQ(send(peer, answer.data(), answer.size(), 0), ssize_t(answer.size()));

    // Loopback has queued the bytes at the worker's socket once send returns.
    q_.worker->Tick(q_.now);
    // Exactly one tick lies between the answer and this check; TickUntil would hide a worker that
    // needed a second one.
    EXPECT_EQ(q_.worker->State(), QuillWorker::Connected);
    EXPECT_TRUE(q_.HasStatus(0, 0));
    close(peer);
}

TEST_F(QuillTransportTest, IdleConnectionClosesAfterThirtySecondsOfTestClock)
{
    StartServer();
    ConfigureAndConnect();
    // The test keeps its own reference, so the stream can still be asked for its state after the
    // worker has let go of it.
    std::shared_ptr<TcpStream> stream = q_.worker->Stream();
    q_.now += QuillWorker::IdleTimeoutMs;
    q_.worker->Tick(q_.now);
    EXPECT_TRUE(stream->IsConnected()) << "exactly 30 seconds is not yet idle";
    // The limit is exclusive: at exactly the timeout the connection stays, and 6 ms later it is
    // closed.
    q_.now += 6;
    q_.worker->Tick(q_.now);
    EXPECT_FALSE(stream->IsConnected());
    // Nothing is queued, so no new connection is made.
    EXPECT_FALSE(q_.worker->ReconnectWanted());
    // Two seconds later the worker holds no stream at all, neither the closed one nor a new one.
    q_.worker->Tick(q_.now + 2000);
    EXPECT_EQ(q_.worker->Stream(), nullptr);
}

TEST_F(QuillTransportTest, StalledReplyTimesOutAndIsServedAgain)
{
    StartServer({ "--fault", "stall", "--stall", "60" });
    ConfigureAndConnect();
    GroupAsk ask;
    ask.crc = files_.at({ 2, 7 }).crc;
    q_.Send(GroupMessage(ask));
    // The clock may jump only after the server has begun to stall; moved earlier, the time would
    // not pass during a reply that is under way.
    ASSERT_TRUE(q_.TickUntil([&] { return ReadText(log_).find("\"event\": \"stall\"") != std::string::npos; }));
    // The jump replaces half a minute of real waiting, and the extra 10 ms goes past the limit, at
    // which a connection does not yet count as idle.
    q_.now += QuillWorker::IdleTimeoutMs + 10;
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, 7); }));
    const QBytes* m = q_.Find([](const QBytes& msg) { return QuillHarness::IsGroupResult(msg, 2, 7); });
    EXPECT_EQ(Payload(*m, 0), files_.at({ 2, 7 }).expect);
}

TEST_F(QuillTransportTest, ChecksFailWithTheirCodes)
{
    StartServer();
    ConfigureAndConnect();
    const ServedFile& file = files_.at({ 2, 7 });
    QBytes wrongDigest = file.digest;
    // Flipping a single bit is enough to make the digest wrong while it keeps its length.
    wrongDigest[10] ^= 1;
    struct Case {
        const char* name;
        uint32_t group;
        int32_t crc;
        bool urgent;
        std::optional<QuillDigest> digest;
        uint8_t code;
    };
    // Each failing row breaks one thing. The wrong digest comes with the right checksum, so the
    // checksum cannot be what fails, and the row with the right digest shows that the same group
    // passes when both are correct. The bad png has a valid checksum, so it fails only at
    // decoding.
    const Case cases[] = {
        { "crc",       7, file.crc ^ 4,               false, {},                     QuillCrcMismatch },
        { "digest",    7, file.crc,                   true,  DigestOf(wrongDigest),  QuillDigestMismatch },
        { "digest ok", 7, file.crc,                   false, DigestOf(file.digest),  0 },
        { "bad png",   2, files_.at({ 3, 2 }).crc,    false, {},                     QuillGroupNotDecoded },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three of the rows ask for group 7 of archive 2, so an earlier row's reply must not be
        // taken for this one's.
        q_.messages.clear();
        GroupAsk ask;
        // Group 2 occurs only in the bad png row and so selects archive 3 and, below, the texture
        // set kind.
        ask.archive = c.group == 2 ? 3 : 2;
        ask.group = c.group;
        ask.crc = c.crc;
        ask.urgent = c.urgent;
        ask.digest = c.digest;
        ask.contentKind = c.group == 2 ? QuillTextureSetKind : 0;
        const QBytes* m = AskGroup(ask);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(GroupResultOf(*m).urgent, c.urgent);
        EXPECT_EQ(GroupResultOf(*m).status, c.code);
        if (c.code != 0) {
            // Comparing the whole message also shows that a failure carries nothing beyond what
            // GroupFailure builds.
            EXPECT_EQ(*m, GroupFailure(ask.archive, c.group, c.urgent, c.code));
        }
    }

    q_.messages.clear();
    const ServedFile& index = files_.at({ 255, 2 });
    // The digest is correct and only the checksum is off by one, so the code can come only from
    // the checksum.
    q_.Send(IndexMessage(2, index.crc + 1, index.digest));
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::ArchiveIndex); }));
    EXPECT_EQ(q_.messages.back(), IndexFailure(2, QuillCrcMismatch));
}

TEST_F(QuillTransportTest, TextureSetsArriveAsPixels)
{
    StartServer();
    ConfigureAndConnect();
    // Group 1: two images of two mips. Group 3: the second image has another mip count, so only
    // the first image's pixels are there and the rest is zero. Group 4: no images at all.
    for (uint32_t group : { 1u, 3u, 4u }) {
        for (bool urgent : { false, true }) {
            SCOPED_TRACE(testing::Message() << "group " << group << (urgent ? " urgent" : ""));
            q_.messages.clear();
            GroupAsk ask;
            ask.archive = 3;
            ask.group = group;
            ask.contentKind = QuillTextureSetKind;
            // Kept raw or not, the cached payload of an urgent texture set is the decoded one.
            ask.urgent = urgent;
            ask.keepRaw = urgent;
            const QBytes* m = AskGroup(ask);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(GroupResultOf(*m).status, 0);
            const QBytes& expect = files_.at({ 3, int(group) }).expect;
            // The urgent round also sets keepRaw, yet the first payload is the pixels: for a
            // texture set the flag does not bring back the container.
            EXPECT_EQ(Payload(*m, 0), expect);
            if (urgent) {
                EXPECT_EQ(Payload(*m, 1), expect);
            }
        }
    }
}

// No request gets a reply, so all of them are still open when the new configuration arrives. Each
// must then be answered with a failure, or whoever asked would wait for ever.
TEST_F(QuillTransportTest, ReconfigureAnswersEveryOutstandingRequest)
{
    StartServer({ "--fault", "stall", "--stall", "60", "--fault-all" });
    ConfigureAndConnect();
    for (uint32_t group : { 7u, 8u, 9u }) {
        GroupAsk ask;
        ask.group = group;
        ask.urgent = group == 8;
        q_.Send(GroupMessage(ask));
    }
    q_.Send(MasterIndexRequest(QuillMasterIndexRoute::Tcp));
    // Four entries are the three groups and the master index. The single message is the connection
    // status, which shows that no request has been answered yet.
    ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->Queue().Count() == 4 && q_.messages.size() == 1; }));
    q_.Send(ReconfigureMessage(address_, "", address_));
    for (uint32_t group : { 7u, 8u, 9u }) {
        SCOPED_TRACE(group);
        const QBytes* m = q_.Find([&](const QBytes& msg) { return QuillHarness::IsGroupResult(msg, 2, group); });
        ASSERT_NE(m, nullptr);
        // The failure repeats the request's own urgent flag, which only group 8 has set.
        EXPECT_EQ(*m, GroupFailure(2, group, group == 8, QuillNotSent));
    }
    EXPECT_NE(q_.Find([](const QBytes& m) { return m == MasterIndexFailure(QuillMasterIndexRoute::Tcp); }), nullptr);
    EXPECT_EQ(q_.worker->Queue().Count(), 0u);
    EXPECT_EQ(q_.worker->State(), QuillWorker::NoConnection);
}

// A new configuration while connected (the client's language changed) closes the connection
// and makes a new one that begins with the new handshake; sending that handshake into the old
// session instead would leave the worker waiting for an answer that never comes.
TEST_F(QuillTransportTest, ConfigureWhileConnectedReconnectsWithTheNewHandshake)
{
    StartServer();
    ConfigureAndConnect();
    // The message is put together by hand because its handshake must differ from the usual one.
    QuillConfigureMessage again;
    again.addresses = Addresses(address_, "", address_);
    again.handshake = HandshakeBytes();
    // The last byte of the handshake is the locale, so this changes the language and nothing else.
    again.handshake.back() = uint8_t(HandshakeLocale + 1);
    again.keyCount = 31;
    q_.Send(Encoded(again));
    // The old connection is given up while the message is handled, before the test ticks the
    // worker again.
    EXPECT_EQ(q_.worker->State(), QuillWorker::NoConnection);
    ASSERT_TRUE(q_.Connect());

    // A reply to a real request shows that the new session works beyond its handshake.
    q_.Send(MasterIndexRequest(QuillMasterIndexRoute::Tcp));
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::MasterIndex); }));
    std::string log = ReadText(log_);
    // The comma ends the number, so one locale cannot match as the beginning of a longer one.
    const std::string first = "\"locale\": " + std::to_string(HandshakeLocale) + ",";
    const std::string second = "\"locale\": " + std::to_string(HandshakeLocale + 1) + ",";
    ASSERT_NE(log.find(first), std::string::npos) << log;
    ASSERT_NE(log.find(second), std::string::npos) << log;
    EXPECT_LT(log.find(first), log.find(second));
    EXPECT_EQ(log.find("bad_handshake"), std::string::npos) << log;
}

// Here the worker runs on a real thread with real time, so the harness and its test clock are not
// used.
TEST_F(QuillTransportTest, WorkerThreadAnswersThroughTheRegistry)
{
    StartServer();
    ThreadRegistry registry;
    std::vector<QBytes> received;
    auto worker = QuillWorker::Create([&](PacketBuffer& message) {
        // The bytes are copied, so received does not depend on the buffer passed to the callback.
        received.emplace_back(message.Data(), message.Data() + message.Length());
    });
    ASSERT_TRUE(registry.StartThread("QuillWorkerThread", worker));
    auto post = [&](const QBytes& bytes) {
        worker->PostMessage(std::make_shared<PacketBuffer>(PacketBuffer::FromBytes(bytes.data(), bytes.size())));
    };
    // Messages are delivered before each look at received, so an answer is found in the same round
    // that brings it. After ten seconds without a match the result is false.
    auto waitFor = [&](const std::function<bool(const QBytes&)>& accept) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            registry.DeliverMessages();
            for (const QBytes& m : received) {
                if (accept(m))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    post(ConfigureMessage(address_, "", address_));
    // The group is asked for only after the status for a successful connection has arrived.
    ASSERT_TRUE(waitFor([](const QBytes& m) { return m == Encoded(QuillStatusMessage { 0, 0 }); }));
    GroupAsk ask;
    ask.crc = files_.at({ 2, 7 }).crc;
    post(GroupMessage(ask));
    ASSERT_TRUE(waitFor([](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, 7); }));
    for (const QBytes& m : received) {
        if (QuillHarness::IsGroupResult(m, 2, 7)) {
            EXPECT_EQ(Payload(m, 0), files_.at({ 2, 7 }).expect);
        }
    }
    // The callback refers to received, which is destroyed before registry because it was declared
    // later. Stopping the thread here ends its work while received still exists.
    registry.StopAll();
}

// The game server's orders for the archive connection arrive as messages and are carried out on
// the worker: the probe reaches the server, a disconnect closes and stays closed, a reconnect
// connects again with a new handshake.
TEST_F(QuillTransportTest, TheServersOrdersReachTheConnectionOnTheWorker)
{
    StartServer();
    ConfigureAndConnect();
    q_.Send(Encoded(QuillControlMessage {QuillControl::SendProbe}));
    ASSERT_TRUE(q_.TickUntil([&] { return ReadText(log_).find("\"probe\"") != std::string::npos; }));
    // The probe is six bytes, 07 followed by five zeros.
    EXPECT_NE(ReadText(log_).find("\"event\": \"probe\", \"bytes\": \"070000000000\""), std::string::npos);

    q_.Send(Encoded(QuillControlMessage {QuillControl::Disconnect}));
    ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->State() == QuillWorker::NoConnection; }));
    // Five seconds of test clock give the worker the chance to reconnect by itself, which after an
    // ordered disconnect it must not do.
    q_.now += 5000;
    q_.worker->Tick(q_.now);
    EXPECT_EQ(q_.worker->Stream(), nullptr);
    EXPECT_FALSE(q_.worker->ReconnectWanted());
    // Without a connection the probe is not sent anywhere.
    q_.Send(Encoded(QuillControlMessage {QuillControl::SendProbe}));

    q_.Send(Encoded(QuillControlMessage {QuillControl::Reconnect}));
    q_.now += 5000;
    ASSERT_TRUE(q_.Connect());
    // The server writes its log on its own time, so the second handshake is waited for instead of
    // being read once.
    ASSERT_TRUE(q_.TickUntil([&] { return CountOf(ReadText(log_), "\"event\": \"handshake\"") == 2; }));
    // The count stays at one although two probes were ordered: the one sent while disconnected was
    // dropped and not kept for the new connection.
    EXPECT_EQ(CountOf(ReadText(log_), "\"event\": \"probe\""), 1u);
}
