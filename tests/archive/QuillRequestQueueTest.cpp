#include "archive/QuillRequestQueue.h"
#include "core/Allocator.h"
#include "net/TcpStream.h"
#include "support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

using Bytes = std::vector<uint8_t>;

// A queue bound to a loopback stream whose far end the test writes itself.
class QueueWithPeer {
public:
    QueueWithPeer()
    {
        TcpStreamConfig config;
        config.receiveSize = 4194304;
        stream = TcpStream::Open(listener.Address().c_str(), config, 0);
        for (int i = 0; i < 200 && stream->State() == TcpStream::Opening; ++i)
            stream->PollConnect(0, 10);
        peer = listener.Accept();
        queue.Bind(stream, 0);
    }
    ~QueueWithPeer()
    {
        if (peer >= 0)
            close(peer);
    }

    // The tag travels in the record's file count, so a test can tell which request a reply met.
    bool Add(int archive, int group, bool urgent, uint8_t requestClass, uint8_t tag, int extra = 2)
    {
        QuillRequestRecord record;
        record.fileCount = tag;
        return queue.Enqueue(
            archive, group, extra, urgent,
            [this](int32_t a, int32_t g, std::span<const uint8_t> reply, const QuillRequestRecord& rec, bool u) {
                replies.push_back({ a, g, Bytes(reply.begin(), reply.end()), uint8_t(rec.fileCount), u });
            },
            {}, record, requestClass);
    }

    void Write(const Bytes& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(peer, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += size_t(n);
        }
    }

    // Runs the parser until it has taken `count` replies, hit an error or ten seconds passed.
    QuillRequestQueue::ReceiveResult Drain(size_t count)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QuillRequestQueue::ReceiveResult result = QuillRequestQueue::ReceiveResult::Drained;
        while (replies.size() < count && std::chrono::steady_clock::now() < end) {
            result = queue.ReceiveReplies(1);
            if (result == QuillRequestQueue::ReceiveResult::ProtocolError
                || result == QuillRequestQueue::ReceiveResult::Closed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return result;
    }

    struct Reply {
        int32_t archive;
        int32_t group;
        Bytes bytes;
        uint8_t tag;
        bool urgent;
    };

    kiln_test::Listener listener;
    std::shared_ptr<TcpStream> stream;
    int peer = -1;
    QuillRequestQueue queue;
    std::vector<Reply> replies;
};

Bytes Header(int archive, uint32_t group, bool normal)
{
    uint32_t g = group | (normal ? 0x80000000u : 0);
    return { uint8_t(archive), uint8_t(g >> 24), uint8_t(g >> 16), uint8_t(g >> 8), uint8_t(g) };
}

Bytes StoredContainer(size_t payload)
{
    Bytes c = { 0, uint8_t(payload >> 24), uint8_t(payload >> 16), uint8_t(payload >> 8), uint8_t(payload) };
    for (size_t i = 0; i < payload; ++i)
        c.push_back(uint8_t(i * 13 + 1));
    return c;
}

void Append(Bytes& to, const Bytes& from, size_t at = 0, size_t n = SIZE_MAX)
{
    n = std::min(n, from.size() - at);
    to.insert(to.end(), from.begin() + long(at), from.begin() + long(at + n));
}

} // namespace

TEST(QuillRequestQueueTest, AdmissionRules)
{
    // Where a key ends up when a request meets an existing one for the same archive and group.
    struct Case {
        const char* name;
        bool oldUrgent;
        uint8_t oldClass;
        bool oldSent;
        bool newUrgent;
        uint8_t newClass;
        bool inUrgent;  // afterwards
        bool inNormal;
        uint8_t tag;    // 1 the old request survives, 2 the new one took its place
    };
    const Case cases[] = {
        { "urgent moves an unsent normal",     false, 2, false, true,  2, true,  false, 2 },
        { "urgent leaves a sent normal",       false, 2, true,  true,  2, false, true,  1 },
        { "lower class replaces urgent",       true,  2, false, true,  1, true,  false, 2 },
        { "equal class keeps urgent",          true,  2, false, true,  2, true,  false, 1 },
        { "higher class keeps urgent",         true,  2, false, true,  3, true,  false, 1 },
        { "sent urgent is never replaced",     true,  2, true,  true,  0, true,  false, 1 },
        { "normal never touches urgent",       true,  2, false, false, 0, true,  false, 1 },
        { "normal replaces an unsent normal",  false, 2, false, false, 3, false, true,  2 },
        { "normal keeps a sent normal",        false, 2, true,  false, 0, false, true,  1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWithPeer q;
        ASSERT_TRUE(q.Add(2, 40, c.oldUrgent, c.oldClass, 1));
        if (c.oldSent)
            q.queue.SendPending();
        ASSERT_TRUE(q.Add(2, 40, c.newUrgent, c.newClass, 2));
        const auto& urgent = q.queue.UrgentList();
        const auto& normal = q.queue.NormalList();
        EXPECT_EQ(urgent.size(), c.inUrgent ? 1u : 0u);
        EXPECT_EQ(normal.size(), c.inNormal ? 1u : 0u);
        const auto& list = c.inUrgent ? urgent : normal;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].request->record.fileCount, c.tag);
        EXPECT_EQ(list[0].key, QuillRequestQueue::KeyOf(2, 40));
    }
}

TEST(QuillRequestQueueTest, EachListRefusesItsFiveHundredAndFirstRequest)
{
    QuillRequestQueue queue;
    for (int urgent = 0; urgent < 2; ++urgent) {
        for (int group = 0; group < 500; ++group)
            ASSERT_TRUE(queue.Enqueue(2, group + urgent * 1000, 2, urgent != 0, {}, {}, {}, 1));
        EXPECT_FALSE(queue.Enqueue(2, 9999, 2, urgent != 0, {}, {}, {}, 1));
    }
    EXPECT_EQ(queue.Count(), 1000u);
    // Sorted by key for the binary search.
    const auto& list = queue.NormalList();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(QuillRequestQueueTest, FramesCarryClassUrgencyArchiveAndGroupAfterTheFixedFrames)
{
    QueueWithPeer q;
    ASSERT_TRUE(q.Add(7, 0x010203, true, 1, 0));
    ASSERT_TRUE(q.Add(9, 300, false, 3, 0));
    q.queue.SendPending();
    Bytes got(40);
    size_t done = 0;
    while (done < got.size()) {
        pollfd pfd { q.peer, POLLIN, 0 };
        ASSERT_GT(poll(&pfd, 1, 2000), 0);
        ssize_t n = read(q.peer, got.data() + done, got.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
    const Bytes expected = {
        0x06, 0, 0, 5, 0, 0, 0x03, 0x99, 0, 0,           // first fixed frame
        0x03, 0, 0, 5, 0, 0, 0x03, 0x99, 0, 0,           // second: only byte 0 is written
        0x11, 7, 0, 0x01, 0x02, 0x03, 0x03, 0x99, 0, 0,  // urgent first, class 1
        0x30, 9, 0, 0, 0x01, 0x2C, 0x03, 0x99, 0, 0,     // then normal, class 3
    };
    EXPECT_EQ(got, expected);
}

TEST(QuillRequestQueueTest, ReplyOfTwoHundredFiftyThousandBytesArrivesInThreeWindowsAmongAnother)
{
    QueueWithPeer q;
    ASSERT_TRUE(q.Add(2, 5, true, 1, 1));
    ASSERT_TRUE(q.Add(2, 6, false, 1, 2));
    ASSERT_TRUE(q.Add(2, 7, false, 1, 3, 0));
    Bytes big = StoredContainer(250000 - 5);
    Bytes small = StoredContainer(300);
    Bytes empty = StoredContainer(0);
    // Segments of 102,400, 102,400 and 45,215 bytes, each with its 5-byte header; the other
    // replies come between them.
    Bytes wire;
    Append(wire, Header(2, 5, false));
    Append(wire, big, 0, 102395);
    Append(wire, Header(2, 6, true));
    Append(wire, small);
    Append(wire, Header(2, 5, false));
    Append(wire, big, 102395, 102395);
    Append(wire, Header(2, 7, true));
    Append(wire, empty);
    Append(wire, Header(2, 5, false));
    Append(wire, big, 204790);
    ASSERT_EQ(wire.size(), 102400u + 310u + 102400u + 10u + 45215u);
    q.Write(wire);
    ASSERT_EQ(q.Drain(3), QuillRequestQueue::ReceiveResult::Drained);
    ASSERT_EQ(q.replies.size(), 3u);

    Bytes smallReply = small;
    smallReply.insert(smallReply.end(), { 0, 0 });
    EXPECT_EQ(q.replies[0].group, 6);
    EXPECT_EQ(q.replies[0].bytes, smallReply);
    EXPECT_FALSE(q.replies[0].urgent);
    // A type-0 container of length 0 completes at once: its 5 bytes, no extra bytes asked.
    EXPECT_EQ(q.replies[1].group, 7);
    EXPECT_EQ(q.replies[1].bytes, empty);
    Bytes bigReply = big;
    bigReply.insert(bigReply.end(), { 0, 0 });
    EXPECT_EQ(q.replies[2].group, 5);
    EXPECT_EQ(q.replies[2].tag, 1);
    EXPECT_TRUE(q.replies[2].urgent);
    EXPECT_EQ(q.replies[2].bytes, bigReply);
    EXPECT_TRUE(q.queue.IsEmpty());
}

TEST(QuillRequestQueueTest, ReplyHeadersThatNameNoQueuedRequestOrABadContainerCloseTheStream)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    Bytes tooLong = { 0, 0x7F, 0xFF, 0xFF, 0xFF };  // a stored length far beyond any reply
    const Case cases[] = {
        { "top bit looks in the normal list only", Header(2, 5, true) },
        { "never queued", Header(3, 5, false) },
        { "container type 4", [] { Bytes w = Header(2, 5, false); w.insert(w.end(), { 4, 0, 0, 0, 1 }); return w; }() },
        { "negative length", [] { Bytes w = Header(2, 5, false); w.insert(w.end(), { 1, 0xFF, 0xFF, 0xFF, 0xFE }); return w; }() },
        { "length above the cap", [&] { Bytes w = Header(2, 5, false); Append(w, tooLong); return w; }() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWithPeer q;
        ASSERT_TRUE(q.Add(2, 5, true, 1, 1));
        q.Write(c.wire);
        EXPECT_EQ(q.Drain(1), QuillRequestQueue::ReceiveResult::ProtocolError);
        EXPECT_FALSE(q.stream->IsConnected());
        EXPECT_TRUE(q.replies.empty());
        EXPECT_EQ(q.queue.Count(), 1u) << "the request stays queued to be sent again";
    }
}

TEST(QuillRequestQueueTest, RepliesOneAfterAnotherArriveExactWhateverTheBlockBeforeThemHeld)
{
    // Each reply after the first is read into the block its predecessor left behind when that
    // block is large enough: a shorter reply must still end in its own two zero bytes, and a
    // longer one must not keep the old bytes.
    QueueWithPeer q;
    const size_t sizes[] = { 150000, 1000, 3, 150000, 200000 };
    std::vector<Bytes> sent;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        ASSERT_TRUE(q.Add(3, int(10 + i), false, 1, uint8_t(i)));
        Bytes container = StoredContainer(sizes[i]);
        // Every reply gets bytes of its own so that a stale byte cannot match by chance.
        for (size_t b = 5; b < container.size(); ++b)
            container[b] = uint8_t(container[b] ^ (0x55 + i * 31));
        Bytes wire;
        for (size_t at = 0; at < container.size(); at += 102395) {
            Append(wire, Header(3, uint32_t(10 + i), true));
            Append(wire, container, at, 102395);
        }
        q.Write(wire);
        ASSERT_EQ(q.Drain(i + 1), QuillRequestQueue::ReceiveResult::Drained);
        ASSERT_EQ(q.replies.size(), i + 1);
        container.insert(container.end(), { 0, 0 });
        EXPECT_EQ(q.replies[i].group, int(10 + i));
        EXPECT_EQ(q.replies[i].bytes, container) << "reply " << i;
    }
}

// A container whose compressed length is 0 still carries its whole header: type 0 ends after its
// 5 bytes, a compressed type (1 to 3) after its 4-byte uncompressed length too. A parser that
// ended the compressed one after 5 bytes would read that length as the next reply header and
// lose its place in the stream; the reply after each empty one shows it has not.
TEST(QuillRequestQueueTest, EmptyContainersEndAfterTheirWholeHeaderAndTheNextReplyStillParses)
{
    struct Case {
        uint8_t type;
        Bytes container;
    };
    const Case cases[] = {
        { 0, { 0, 0, 0, 0, 0 } },
        { 1, { 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 2, { 2, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { 3, { 3, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        QueueWithPeer q;
        ASSERT_TRUE(q.Add(4, 1, true, 1, 1));
        ASSERT_TRUE(q.Add(4, 2, true, 1, 2));
        Bytes next = StoredContainer(7);
        Bytes wire = Header(4, 1, false);
        Append(wire, c.container);
        Append(wire, Header(4, 2, false));
        Append(wire, next);
        q.Write(wire);
        ASSERT_EQ(q.Drain(2), QuillRequestQueue::ReceiveResult::Drained);
        ASSERT_EQ(q.replies.size(), 2u);
        Bytes empty = c.container;
        empty.insert(empty.end(), { 0, 0 });
        EXPECT_EQ(q.replies[0].bytes, empty);
        next.insert(next.end(), { 0, 0 });
        EXPECT_EQ(q.replies[1].bytes, next);
    }
}

// Requests queued, sent and answered one after another: once the first few have passed, the
// queue serves each one from its spare request and reply block and takes no heap memory.
TEST(QuillRequestQueueTest, SteadyRequestsAndRepliesTakeNoHeapMemoryPerRequest)
{
    QueueWithPeer q;
    struct Seen {
        Bytes container = StoredContainer(6000);
        uint32_t answered = 0;
        bool exact = true;
    } seen;
    const Bytes& container = seen.container;
    uint32_t& answered = seen.answered;
    // Each reply in one write (a second small one would wait for the first one's
    // acknowledgement), built before the count starts.
    std::vector<Bytes> wires;
    for (int group = 0; group < 1008; ++group) {
        wires.push_back(Header(4, uint32_t(group), true));
        Append(wires.back(), container);
    }
    auto oneGroup = [&](int group) {
        QuillRequestRecord record;
        record.fileCount = 1;
        uint32_t before = answered;
        // The handler holds a pointer and the group, which the handler type keeps without
        // memory of its own, as the worker's handlers do.
        bool admitted = q.queue.Enqueue(
            4, group, 2, false,
            [s = &seen, group](int32_t, int32_t g, std::span<const uint8_t> reply, const QuillRequestRecord&, bool) {
                s->exact = s->exact && g == group && reply.size() == s->container.size() + 2
                    && std::equal(s->container.begin(), s->container.end(), reply.begin());
                ++s->answered;
            },
            {}, record, 1);
        if (!admitted)
            return false;
        q.queue.SendPending();
        q.Write(wires[size_t(group)]);
        for (int i = 0; i < 10000 && answered == before; ++i) {
            if (q.queue.ReceiveReplies(1) == QuillRequestQueue::ReceiveResult::Closed)
                return false;
            if (answered == before)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return answered == before + 1;
    };
    for (int group = 0; group < 8; ++group)
        ASSERT_TRUE(oneGroup(group));
    // The queue works on the calling thread alone; other threads of the process (the ping
    // service measuring an earlier test's connection, say) may allocate meanwhile.
    uint64_t allocations = SystemAllocator::ThreadAllocationCount();
    bool allAnswered = true;
    for (int group = 8; group < 1008; ++group)
        allAnswered = allAnswered && oneGroup(group);
    allocations = SystemAllocator::ThreadAllocationCount() - allocations;
    EXPECT_TRUE(allAnswered);
    EXPECT_EQ(answered, 1008u);
    EXPECT_TRUE(seen.exact);
    EXPECT_EQ(allocations, 0u);
}

namespace {

// A queue whose requests go the gathered route: it logs every hand-over, a started reply as S
// with its group, an ended one as E with its group and an inline reply as I. A started reply is
// read when it ends: until then it must stay as it arrived. Asked what has ended, it ends nothing
// unless it must (the oldest, or all), as decoders that are slower than the stream would; with
// `endAtOnce` it ends every started reply as soon as it is asked.
struct GatheringPeer : QueueWithPeer {
    GatheringPeer()
    {
        queue.SetBatchHandler(
            [this](std::span<QuillRequest* const> batch) {
                for (QuillRequest* request : batch) {
                    started.push_back(request);
                    log.push_back({ 'S', request->group });
                }
                EXPECT_LE(started.size(), QuillRequestQueue::kInFlightCount) << "more replies started than allowed";
            },
            [this](QuillCollect wait) {
                size_t count = 0;
                if (wait == QuillCollect::All || endAtOnce)
                    count = started.size();
                else if (wait == QuillCollect::Oldest)
                    count = std::min<size_t>(1, started.size());
                for (size_t i = 0; i < count; ++i) {
                    QuillRequest* request = started.front();
                    endedBytes[request->group] = Bytes(request->reply.Bytes().begin(), request->reply.Bytes().end());
                    log.push_back({ 'E', request->group });
                    started.erase(started.begin());
                }
                if (wait == QuillCollect::Oldest && onOldest)
                    onOldest();
                return count;
            });
    }

    bool AddGathered(int group)
    {
        return queue.Enqueue(4, group, 2, false, {}, {}, QuillRequestRecord(), 1, QuillReplyRoute::Gathered);
    }
    bool AddInline(int group)
    {
        return queue.Enqueue(
            4, group, 2, false,
            [this](int32_t, int32_t g, std::span<const uint8_t>, const QuillRequestRecord&, bool) {
                EXPECT_TRUE(started.empty()) << "an inline reply went ahead of a started one";
                log.push_back({ 'I', g });
            },
            {}, QuillRequestRecord(), 1);
    }

    // Writes the wire bytes and waits (bounded) until all of them can be read in one step.
    bool WriteWhole(const Bytes& wire)
    {
        const uint64_t before = stream->Available();
        Write(wire);
        for (int i = 0; i < 5000; ++i) {
            if (stream->Available() >= before + wire.size())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    struct Handover {
        char what;
        int32_t group;
        bool operator==(const Handover&) const = default;
    };
    std::vector<Handover> log;
    std::vector<QuillRequest*> started;
    std::map<int32_t, Bytes> endedBytes;
    bool endAtOnce = false;
    // Called each time the oldest started reply was asked for, after it ended.
    std::function<void()> onOldest;
};

using Handovers = std::vector<GatheringPeer::Handover>;

// The hand-overs of groups `from` to `to` with the mark `what`, each alone or alternating with
// those of a second range.
Handovers Each(char what, int from, int to)
{
    Handovers out;
    for (int g = from; g <= to; ++g)
        out.push_back({ what, g });
    return out;
}

Handovers Then(Handovers a, const Handovers& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes GroupContainer(int group)
{
    Bytes container = StoredContainer(300);
    container[6] = uint8_t(group);
    return container;
}

} // namespace

// Replies reach the batch handler one by one in wire order as they complete, while the ones
// before them are still being handled; they end oldest first, all of them before an inline reply
// is handed over, and the step ends with every one ended. No more than kInFlightCount are ever
// started and not ended: the next one waits for the oldest.
TEST(QuillRequestQueueTest, RepliesStartAsTheyCompleteAndEndOldestFirstWithinTheBound)
{
    constexpr int kMany = int(QuillRequestQueue::kInFlightCount) + 8;
    struct Case {
        const char* name;
        std::vector<int> wire; // groups in wire order; 100 and up take the inline route
        bool endAtOnce;
        Handovers expected;
    };
    std::vector<int> fiveInlineNineteen = { 1, 2, 3, 4, 5, 100 };
    for (int g = 6; g <= 24; ++g)
        fiveInlineNineteen.push_back(g);
    std::vector<int> many;
    for (int g = 1; g <= kMany; ++g)
        many.push_back(g);
    // Past the bound each new reply waits for the oldest to end.
    Handovers pastTheBound = Each('S', 1, int(QuillRequestQueue::kInFlightCount));
    for (int g = int(QuillRequestQueue::kInFlightCount) + 1; g <= kMany; ++g)
        pastTheBound = Then(pastTheBound, { { 'E', g - int(QuillRequestQueue::kInFlightCount) }, { 'S', g } });
    pastTheBound = Then(pastTheBound, Each('E', 9, kMany));
    const Case cases[] = {
        { "one reply alone", { 1 }, false, { { 'S', 1 }, { 'E', 1 } } },
        { "inline first, then two", { 100, 2, 1 }, false, { { 'I', 100 }, { 'S', 2 }, { 'S', 1 }, { 'E', 2 }, { 'E', 1 } } },
        { "an inline reply between", fiveInlineNineteen, false,
          Then(Then(Then(Each('S', 1, 5), Each('E', 1, 5)), Then({ { 'I', 100 } }, Each('S', 6, 24))), Each('E', 6, 24)) },
        { "more than the bound", many, false, pastTheBound },
        { "each ended as soon as asked", { 1, 2, 3 }, true, { { 'S', 1 }, { 'E', 1 }, { 'S', 2 }, { 'E', 2 }, { 'S', 3 }, { 'E', 3 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatheringPeer q;
        q.endAtOnce = c.endAtOnce;
        Bytes wire;
        for (int group : c.wire) {
            ASSERT_TRUE(group >= 100 ? q.AddInline(group) : q.AddGathered(group));
            Append(wire, Header(4, uint32_t(group), true));
            Append(wire, GroupContainer(group));
        }
        q.queue.SendPending();
        ASSERT_TRUE(q.WriteWhole(wire));
        QuillRequestQueue::ReceiveResult result = QuillRequestQueue::ReceiveResult::ReadLimit;
        for (int step = 0; step < 100 && result == QuillRequestQueue::ReceiveResult::ReadLimit; ++step)
            result = q.queue.ReceiveReplies(1);
        EXPECT_EQ(result, QuillRequestQueue::ReceiveResult::Drained);
        EXPECT_EQ(q.log, c.expected);
        EXPECT_TRUE(q.queue.IsEmpty());
        EXPECT_TRUE(q.started.empty());
        // Every started reply was still whole when it ended: its own container and the two zeros.
        for (int group : c.wire) {
            if (group >= 100)
                continue;
            Bytes expect = GroupContainer(group);
            expect.insert(expect.end(), { 0, 0 });
            EXPECT_EQ(q.endedBytes[group], expect) << "group " << group;
        }
    }
}

// A step whose stream runs dry while replies are still being handled does not wait for all of
// them: it waits for the oldest and reads again, so bytes that arrived meanwhile are read and
// started in the same step, before the replies after the oldest end.
TEST(QuillRequestQueueTest, AStepThatRunsDryWhileRepliesAreHandledReadsWhatArrivesMeanwhile)
{
    GatheringPeer q;
    Bytes first;
    Bytes second;
    for (int group = 1; group <= 4; ++group) {
        ASSERT_TRUE(q.AddGathered(group));
        Append(group <= 2 ? first : second, Header(4, uint32_t(group), true));
        Append(group <= 2 ? first : second, GroupContainer(group));
    }
    q.queue.SendPending();
    // The rest of the replies arrive while the first one is being handled.
    bool written = false;
    q.onOldest = [&] {
        if (!written)
            written = q.WriteWhole(second);
    };
    ASSERT_TRUE(q.WriteWhole(first));
    EXPECT_EQ(q.queue.ReceiveReplies(1), QuillRequestQueue::ReceiveResult::Drained);
    EXPECT_TRUE(written);
    const Handovers expected = { { 'S', 1 }, { 'S', 2 }, { 'E', 1 }, { 'S', 3 }, { 'S', 4 },
                                 { 'E', 2 }, { 'E', 3 }, { 'E', 4 } };
    EXPECT_EQ(q.log, expected);
    EXPECT_TRUE(q.queue.IsEmpty());
}

// Batches of replies, one receive step each: after the first few the queue serves every request
// and every reply block of a batch from its spares and takes no heap memory.
TEST(QuillRequestQueueTest, SteadyGatheredBatchesTakeNoHeapMemoryPerGroup)
{
    QueueWithPeer q;
    constexpr int kPerBatch = 6;
    constexpr int kBatches = 160;
    struct Seen {
        uint32_t answered = 0;
        bool exact = true;
        int nextGroup = 0;
    } seen;
    // Sizes differ within a batch, so each reply needs a spare block of its own size or more.
    auto payloadOf = [](int group) { return size_t(2000 + (group % kPerBatch) * 1500); };
    q.queue.SetBatchHandler([s = &seen, payloadOf](std::span<QuillRequest* const> batch) {
        for (QuillRequest* request : batch) {
            s->exact = s->exact && request->group == s->nextGroup
                && request->reply.Size() == 5 + payloadOf(request->group) + 2;
            ++s->nextGroup;
            ++s->answered;
        }
    });
    std::vector<Bytes> wires;
    for (int batch = 0; batch < kBatches; ++batch) {
        Bytes wire;
        for (int i = 0; i < kPerBatch; ++i) {
            int group = batch * kPerBatch + i;
            Append(wire, Header(4, uint32_t(group), true));
            Append(wire, StoredContainer(payloadOf(group)));
        }
        wires.push_back(std::move(wire));
    }
    auto oneBatch = [&](int batch) {
        for (int i = 0; i < kPerBatch; ++i) {
            if (!q.queue.Enqueue(4, batch * kPerBatch + i, 2, false, {}, {}, QuillRequestRecord(), 1,
                                 QuillReplyRoute::Gathered))
                return false;
        }
        q.queue.SendPending();
        const Bytes& wire = wires[size_t(batch)];
        q.Write(wire);
        for (int i = 0; i < 5000 && q.stream->Available() < wire.size(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        uint32_t before = seen.answered;
        if (q.queue.ReceiveReplies(1) != QuillRequestQueue::ReceiveResult::Drained)
            return false;
        return seen.answered == before + kPerBatch && q.queue.IsEmpty();
    };
    for (int batch = 0; batch < 4; ++batch)
        ASSERT_TRUE(oneBatch(batch));
    uint64_t allocations = SystemAllocator::AllocationCount();
    bool allGathered = true;
    for (int batch = 4; batch < kBatches; ++batch)
        allGathered = allGathered && oneBatch(batch);
    allocations = SystemAllocator::AllocationCount() - allocations;
    EXPECT_TRUE(allGathered);
    EXPECT_EQ(seen.answered, uint32_t(kPerBatch * kBatches));
    EXPECT_TRUE(seen.exact);
    EXPECT_EQ(allocations, 0u);
}
