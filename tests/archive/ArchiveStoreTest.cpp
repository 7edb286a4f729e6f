// The archive store's bookkeeping, driven by handing it the worker's messages directly: the
// worker thread runs but is never configured, and its answers are delivered only by tests that
// tick, so every request the pump sends stays in flight until the test answers it.

#include "StoreHarness.h"

#include "archive/Container.h"
#include "archive/GroupCache.h"
#include "archive/MasterIndex.h"
#include "archive/SqlCacheManager.h"
#include "core/Allocator.h"
#include "core/ReportHook.h"
#include "support/TreePaths.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

QBytes TreeBytes(const std::string& tree, int archive, int group)
{
    std::string text = ReadWholeFile(StoreTreePath(tree) + "/" + std::to_string(archive) + "/" + std::to_string(group));
    return QBytes(text.begin(), text.end());
}

QBytes MasterIndexMessage(QuillMasterIndexRoute route, const QBytes& bytes, const char* failure = "")
{
    QuillMasterIndexReply reply;
    reply.route = route;
    reply.bytes = bytes;
    reply.failure = String(failure);
    return Encoded(reply);
}

// Keeps the texts of the reports made while it exists.
class ReportCollector : public ReportHook {
public:
    ReportCollector() : m_previous(PushReportHook(this)) {}
    ~ReportCollector() override { PopReportHook(m_previous); }
    void Report(const char*, const char*, int, const char* format, va_list arguments) override
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format ? format : "", arguments);
        lines.emplace_back(text);
    }
    std::vector<std::string> lines;

private:
    ReportHook* m_previous;
};

// The index message the worker posts: the decompressed index file of the tree's archive, as the
// answer for `replyArchive` (the same archive unless a test says otherwise).
QBytes ArchiveIndexMessage(const std::string& tree, int archive, int replyArchive = -1)
{
    DataBlock file;
    EXPECT_EQ(DecompressContainer(TreeBytes(tree, 255, archive), file), ContainerResult::Ok);
    QuillArchiveIndexReply reply;
    reply.archive = uint8_t(replyArchive < 0 ? archive : replyArchive);
    reply.status = 0;
    reply.file = file.Bytes();
    return Encoded(reply);
}

QBytes GroupReply(int archive, uint32_t group, bool urgent, uint8_t status, const std::string& data = {})
{
    QuillGroupReply reply;
    reply.archive = uint8_t(archive);
    reply.group = group;
    reply.urgent = urgent;
    reply.status = status;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    reply.stored = bytes;
    if (urgent)
        reply.plain = bytes;
    return Encoded(reply);
}

class ArchiveStoreTest : public ::testing::Test {
protected:
    ArchiveStoreTest()
        : h(::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        // The store's clock stands still unless a test moves it, so that refused replies are
        // asked for again exactly when the test says.
        h.clock = [this] { return nowMs; };
        // A port nobody answers on; the worker is never configured anyway.
        h.MakeStore(1);
        // The pump only talks to a worker whose thread has started.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!h.store->Worker()->IsRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(h.store->Worker()->IsRunning());
    }

    void Send(const QBytes& bytes)
    {
        PacketBuffer message = PacketBuffer::FromBytes(bytes.data(), bytes.size());
        h.store->HandleWorkerMessage(message);
    }

    // The base tree's master index and the indexes of archives 0 and 1.
    void InstallBase()
    {
        Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("base", 255, 255)));
        ASSERT_TRUE(h.store->HasMasterIndex());
        Send(ArchiveIndexMessage("base", 0));
        Send(ArchiveIndexMessage("base", 1));
        ASSERT_EQ(h.store->RequireIndex(Handle(0)), ArchiveStatus::Ready);
        ASSERT_EQ(h.store->RequireIndex(Handle(1)), ArchiveStatus::Ready);
    }

    ArchiveHandle& Handle(uint32_t id) { return *h.handles.Find(id); }

    StoreHarness h;
    uint64_t nowMs = 5000000;
};

TEST_F(ArchiveStoreTest, AdmissionKeepsOneRequestPerGroupAndUpgradesItOnlyWhileUnsent)
{
    InstallBase();
    struct Case {
        uint8_t firstClass;
        bool firstUrgent;
        bool firstSent;
        uint8_t secondClass;
        bool secondUrgent;
        uint8_t wantClass;
        bool wantUrgent;
    };
    const Case cases[] = {
        // first         sent    second      kept or replaced
        { 1, false, false, 1, false, 1, false }, // the same request twice
        { 1, false, false, 1, true,  1, true  }, // urgent upgrades normal
        { 1, true,  false, 1, false, 1, true  }, // normal leaves urgent
        { 2, false, false, 1, false, 1, false }, // a higher-priority class replaces
        { 1, false, false, 2, false, 1, false }, // a lower-priority class does not
        { 2, true,  false, 1, false, 1, false }, // ... even when it drops the urgency
        { 3, false, true,  0, true,  3, false }, // a sent request is never replaced
    };
    uint32_t group = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(group);
        h.store->AdmitNetworkRequest(Handle(0), group, c.firstClass, c.firstUrgent);
        if (c.firstSent)
            h.store->Pump();
        h.store->AdmitNetworkRequest(Handle(0), group, c.secondClass, c.secondUrgent);
        const GroupRequest* request = h.store->FindRequest(0, group);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->requestClass, c.wantClass);
        EXPECT_EQ(request->urgent, c.wantUrgent);
        EXPECT_EQ(request->sent, c.firstSent);
        int32_t queued = 0;
        for (uint8_t k = 0; k < RequestClassCount; ++k)
            queued += h.store->QueuedCount(k);
        EXPECT_EQ(queued, int32_t(group - 100 + 1));
        ++group;
    }
}

TEST_F(ArchiveStoreTest, RequestCarriesTheIndexEntryOfItsGroup)
{
    InstallBase();
    h.store->AdmitNetworkRequest(Handle(0), 1, 0, true);
    const GroupRequest* request = h.store->FindRequest(0, 1);
    ASSERT_NE(request, nullptr);
    const ArchiveIndex& index = *h.store->Index(0);
    EXPECT_EQ(request->fileCount, 3u);
    EXPECT_EQ(request->crc, index.CrcOf(1));
    EXPECT_EQ(request->version, 1);
    // Beyond the index: CRC and version -1, no files.
    h.store->AdmitNetworkRequest(Handle(0), 4000, 0, true);
    request = h.store->FindRequest(0, 4000);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->crc, -1);
    EXPECT_EQ(request->version, -1);
    EXPECT_EQ(request->fileCount, 0u);
}

TEST_F(ArchiveStoreTest, UrgentCapStopsAllDispatchAndNormalCapOnlyNormal)
{
    InstallBase();
    for (uint32_t g = 0; g < 600; ++g)
        h.store->AdmitNetworkRequest(Handle(0), 1000 + g, 1, true);
    for (uint32_t g = 0; g < 10; ++g)
        h.store->AdmitNetworkRequest(Handle(0), 3000 + g, 0, false);
    h.store->Pump();
    EXPECT_EQ(h.store->InFlight(true), ArchiveStore::MaxInFlight);
    // Class 0 was walked first, before the urgent requests of class 1 filled their cap.
    EXPECT_EQ(h.store->InFlight(false), 10);
    for (uint32_t g = 0; g < 5; ++g)
        h.store->AdmitNetworkRequest(Handle(0), 4000 + g, 0, false);
    h.store->Pump();
    EXPECT_EQ(h.store->InFlight(false), 10);
    EXPECT_EQ(h.store->TotalSent(true), uint64_t(ArchiveStore::MaxInFlight));

    // One urgent reply makes room: one more urgent request and the waiting normal ones go.
    const GroupRequest* first = h.store->FindRequest(0, 1000);
    ASSERT_TRUE(first && first->sent);
    Send(GroupReply(0, 1000, true, QuillCrcMismatch));
    EXPECT_EQ(h.store->FindRequest(0, 1000), nullptr);
    h.store->Pump();
    EXPECT_EQ(h.store->InFlight(true), ArchiveStore::MaxInFlight);
    EXPECT_EQ(h.store->InFlight(false), 15);
}

TEST_F(ArchiveStoreTest, NormalCapLeavesUrgentRequestsFlowing)
{
    InstallBase();
    for (uint32_t g = 0; g < 520; ++g)
        h.store->AdmitNetworkRequest(Handle(0), 1000 + g, 0, false);
    for (uint32_t g = 0; g < 3; ++g)
        h.store->AdmitNetworkRequest(Handle(0), 3000 + g, 3, true);
    h.store->Pump();
    EXPECT_EQ(h.store->InFlight(false), ArchiveStore::MaxInFlight);
    EXPECT_EQ(h.store->InFlight(true), 3);
}

TEST_F(ArchiveStoreTest, NotSentReplyRequeuesAndOtherFailuresDrop)
{
    InstallBase();
    h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
    h.store->AdmitNetworkRequest(Handle(0), 1, 1, false);
    h.store->Pump();
    ASSERT_EQ(h.store->InFlight(true), 1);
    ASSERT_EQ(h.store->InFlight(false), 1);

    Send(GroupReply(0, 0, true, QuillNotSent));
    const GroupRequest* again = h.store->FindRequest(0, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->sent);
    EXPECT_EQ(h.store->InFlight(true), 0);
    h.store->Pump();
    EXPECT_TRUE(h.store->FindRequest(0, 0)->sent);
    EXPECT_EQ(h.store->TotalSent(true), 2u);

    Send(GroupReply(0, 1, false, QuillDigestMismatch));
    EXPECT_EQ(h.store->FindRequest(0, 1), nullptr);
    EXPECT_EQ(h.store->InFlight(false), 0);
    EXPECT_EQ(h.store->QueuedCount(1), 1);
}

TEST_F(ArchiveStoreTest, ARequestHeldBackByTheInFlightLimitIsSentOnceAReplyMakesRoom)
{
    InstallBase();
    const int32_t limit = ArchiveStore::MaxInFlight;
    for (int32_t g = 0; g <= limit; ++g)
        h.store->AdmitNetworkRequest(Handle(0), uint32_t(g), 1, true);
    h.store->Pump();
    ASSERT_EQ(h.store->InFlight(true), limit);
    ASSERT_FALSE(h.store->FindRequest(0, uint32_t(limit))->sent);
    // Pumps with no room send nothing more.
    h.store->Pump();
    EXPECT_FALSE(h.store->FindRequest(0, uint32_t(limit))->sent);
    EXPECT_EQ(h.store->TotalSent(true), uint64_t(limit));

    Send(GroupReply(0, 0, true, QuillDigestMismatch));
    EXPECT_EQ(h.store->InFlight(true), limit - 1);
    h.store->Pump();
    EXPECT_TRUE(h.store->FindRequest(0, uint32_t(limit))->sent);
    EXPECT_EQ(h.store->InFlight(true), limit);
    EXPECT_EQ(h.store->TotalSent(true), uint64_t(limit) + 1);
}

TEST_F(ArchiveStoreTest, NormalReplyGoesToDiskOnlyAndUrgentAlsoToMemory)
{
    InstallBase();
    std::string single = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-0-0");
    Send(GroupReply(0, 0, false, 0, single));
    EXPECT_FALSE(h.store->Groups()->Contains(0, 0));
    EXPECT_NE(h.store->CacheManager()->StateOf(0, 0), GroupCacheState::Unknown);

    Send(GroupReply(0, 0, true, 0, single));
    ASSERT_TRUE(h.store->Groups()->Contains(0, 0));
    DataBlockRef out;
    ASSERT_EQ(h.store->FetchFile(out, Handle(0), 0, 0, 1, FetchNone), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(out), single);
}

// A steady stream of groups asked of the network, and their replies as the worker posts them,
// costs the main thread no heap block per group once the queues have warmed up: the store's
// request bookkeeping, the registry's delivery, the store's handling of the reply, the disk
// cache's request list and the memory cache all reuse what they took before. Only the main
// thread's allocations count; the worker's encoding and the cache thread's writing are theirs.
TEST_F(ArchiveStoreTest, SteadyGroupsTakeNoHeapMemoryPerGroupOnTheMainThread)
{
    struct Case {
        bool urgent;
        uint64_t blocksPerGroup;
    };
    // An urgent group is also kept in memory: its block, bytes, cache entry and the entry's
    // recency and lookup nodes are those the group it replaces left behind.
    const Case cases[] = { { false, 0 }, { true, 0 } };
    InstallBase();
    SqlCacheManager& cache = *h.store->CacheManager();
    const uint32_t groupsPerTick = std::min<uint32_t>(8, Handle(0).groupIdCount);
    ASSERT_GE(groupsPerTick, 2u);
    std::string bytes = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-0-0");
    ASSERT_FALSE(bytes.empty());
    std::span<const uint8_t> stored(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());

    for (const Case& test : cases) {
        SCOPED_TRACE(test.urgent ? "urgent" : "normal");
        uint64_t counted = 0;
        uint32_t handled = 0;
        // One tick's replies: posted and delivered, then the disk cache has written every one.
        auto streamTick = [&](uint32_t first, uint32_t count) {
            uint64_t before = SystemAllocator::ThreadAllocationCount();
            for (uint32_t i = 0; i < count; ++i) {
                h.store->AdmitNetworkRequest(Handle(0), (first + i) % groupsPerTick, 1, test.urgent);
                ASSERT_NE(h.store->FindRequest(0, (first + i) % groupsPerTick), nullptr);
            }
            counted += SystemAllocator::ThreadAllocationCount() - before;
            for (uint32_t i = 0; i < count; ++i) {
                QuillGroupReply reply;
                reply.archive = 0;
                reply.group = (first + i) % groupsPerTick;
                reply.urgent = test.urgent;
                reply.stored = stored;
                if (test.urgent)
                    reply.plain = stored;
                h.store->Worker()->PostToMain(EncodeQuillMessage(reply));
            }
            before = SystemAllocator::ThreadAllocationCount();
            h.Tick();
            counted += SystemAllocator::ThreadAllocationCount() - before;
            handled += count;
            // Every reply ended its request.
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(h.store->FindRequest(0, (first + i) % groupsPerTick), nullptr);
            // A group asked for twice in one tick is written twice: a state read as current
            // between the two writes is not the end, so the queue is worked off first.
            EXPECT_TRUE(cache.WaitUntilIdle(20000));
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            auto written = [&] {
                for (uint32_t g = 0; g < std::min(count, groupsPerTick); ++g)
                    if (cache.StateOf(0, int32_t(g)) != GroupCacheState::Current)
                        return false;
                return true;
            };
            while (!written() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(written());
        };
        // Warm-up: a burst larger than any later tick, then a few ticks of the steady size.
        streamTick(0, 4 * groupsPerTick);
        for (uint32_t tick = 0; tick < 4; ++tick)
            streamTick(tick * groupsPerTick, groupsPerTick);
        counted = 0;
        handled = 0;
        for (uint32_t group = 0; group < 1000; group += groupsPerTick)
            streamTick(group, std::min(groupsPerTick, 1000 - group));
        EXPECT_EQ(handled, 1000u);
        EXPECT_EQ(counted, 1000u * test.blocksPerGroup) << "heap blocks the main thread took for 1000 groups asked and answered";
        EXPECT_EQ(h.store->Groups()->Contains(0, 0), test.urgent);
    }
    // The kept group is the last reply's; once it is handed over, the disk has the same bytes.
    DataBlockRef out;
    ASSERT_EQ(h.store->TakeGroup(out, Handle(0), 0, 1), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(out), bytes);
    out.Reset();
    ASSERT_TRUE(h.TickUntil([&] {
        return h.store->FetchFile(out, Handle(0), 0, 0, 1, FetchNone) == ArchiveStatus::Ready;
    }));
    EXPECT_EQ(BlockText(out), bytes);
}

namespace {

// An urgent group reply as the worker posts it, carrying `data` as both its stored and plain bytes.
MessageRef PostedGroup(uint32_t group, const std::string& data)
{
    QuillGroupReply reply;
    reply.archive = 0;
    reply.group = group;
    reply.urgent = true;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    reply.stored = bytes;
    reply.plain = bytes;
    return EncodeQuillMessage(reply);
}

bool Inside(const DataBlockRef& block, const uint8_t* begin, size_t length)
{
    return block && block->Data() >= begin && block->Data() + block->Size() <= begin + length;
}

} // namespace

// The plain bytes of an urgent group stay in the message the worker posted: the block handed out
// shows them where they lie, keeps the message alive after everybody else let it go, and the
// memory cache charges the whole message against its budget.
TEST_F(ArchiveStoreTest, UrgentGroupIsHandedOutInTheWorkersMessageWithoutACopy)
{
    InstallBase();
    const std::string data = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-4-0");
    ASSERT_FALSE(data.empty());
    MessageRef message = PostedGroup(4, data);
    const uint8_t* begin = message->Data();
    const size_t length = message->Length();
    std::weak_ptr<PacketBuffer> watch = message;
    h.store->Worker()->PostToMain(message);
    message.reset();
    h.Tick();
    ASSERT_TRUE(h.store->Groups()->Contains(0, 4));
    EXPECT_EQ(h.store->Groups()->RemainingBudget(), h.store->Groups()->BudgetLimit() - int32_t(length));
    // The disk cache has written the row and let its reference go.
    ASSERT_TRUE(h.store->CacheManager()->WaitUntilIdle(20000));
    ASSERT_TRUE(h.TickUntil([&] { return h.store->CacheManager()->StateOf(0, 4) == GroupCacheState::Current; }));

    DataBlockRef out;
    ASSERT_EQ(h.store->TakeGroup(out, Handle(0), 4, 1), ArchiveStatus::Ready);
    EXPECT_TRUE(out->IsHeld());
    EXPECT_TRUE(Inside(out, begin, length));
    EXPECT_EQ(BlockText(out), data);
    EXPECT_FALSE(watch.expired());
    out.Reset();
    EXPECT_TRUE(watch.expired());
}

// A block that held one group's message serves the next group only after letting that message
// go: the next group, held or copied, shows its own bytes alone, and a block still handed out
// keeps showing the bytes it was given.
TEST_F(ArchiveStoreTest, ABlockAHeldGroupLeftNeverShowsItsBytesToTheNextGroup)
{
    InstallBase();
    const std::string first(3000, 'a');
    const std::string second(3000, 'b');
    const std::string third(1200, 'c');
    const std::string copied(2500, 'd');

    // Group 4 arrives twice: the second reply replaces the first, whose block becomes a spare.
    MessageRef firstMessage = PostedGroup(4, first);
    std::weak_ptr<PacketBuffer> firstWatch = firstMessage;
    h.store->Worker()->PostToMain(std::move(firstMessage));
    h.Tick();
    DataBlockRef kept;
    ASSERT_EQ(h.store->FetchFile(kept, Handle(0), 4, 0, 1, FetchNone), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(kept), first);
    // While a caller still has the block, the replaced entry leaves it alone.
    h.store->Worker()->PostToMain(PostedGroup(4, second));
    h.Tick();
    EXPECT_EQ(BlockText(kept), first);
    kept.Reset();
    h.store->Worker()->PostToMain(PostedGroup(4, first));
    h.Tick();
    ASSERT_TRUE(h.store->CacheManager()->WaitUntilIdle(20000));
    ASSERT_TRUE(h.TickUntil([&] { return firstWatch.expired(); }));

    h.store->Worker()->PostToMain(PostedGroup(0, third));
    h.Tick();
    // Without the worker's message reference the bytes are copied into whatever block is spare.
    Send(GroupReply(0, 1, true, 0, copied));

    struct Case {
        uint32_t group;
        const std::string* bytes;
        bool held;
    };
    const Case cases[] = {
        { 4, &first, true },
        { 0, &third, true },
        { 1, &copied, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        DataBlockRef out;
        ASSERT_EQ(h.store->TakeGroup(out, Handle(0), c.group, 1), ArchiveStatus::Ready);
        EXPECT_EQ(out->IsHeld(), c.held);
        EXPECT_EQ(BlockText(out), *c.bytes);
    }
}

// The application stops the disk cache thread early in its shutdown and frees the store much
// later: what arrived before is on disk by then, and the store still answers from memory.
TEST_F(ArchiveStoreTest, StoppedCacheThreadHasWrittenWhatWasQueuedAndTheStoreStillAnswers)
{
    InstallBase();
    std::string single = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-0-0");
    Send(GroupReply(0, 0, true, 0, single));
    h.store->StopCacheThread();
    EXPECT_FALSE(h.store->CacheManager()->IsRunning());
    EXPECT_EQ(h.store->CacheManager()->StateOf(0, 0), GroupCacheState::Current);
    DataBlockRef out;
    ASSERT_EQ(h.store->FetchFile(out, Handle(0), 0, 0, 1, FetchNone), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(out), single);
}

TEST_F(ArchiveStoreTest, DeleteCachesForgetsTheRequestsAndTheCacheFilesAndDropsLateReplies)
{
    InstallBase();
    std::string single = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-0-0");
    Send(GroupReply(0, 0, false, 0, single));
    ASSERT_TRUE(h.store->CacheManager()->WaitUntilIdle(10000));
    ASSERT_EQ(h.store->CacheManager()->StateOf(0, 0), GroupCacheState::Current);
    ASSERT_TRUE(std::filesystem::exists(h.CacheFile(0)));
    h.store->AdmitNetworkRequest(Handle(0), 1, 1, false);
    h.store->AdmitNetworkRequest(Handle(0), 2, 1, false);
    h.store->Pump();
    ASSERT_EQ(h.store->InFlight(false), 2);

    // An urgent reply also leaves its group in the group cache, which the deletion empties.
    std::string other = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-4-0");
    Send(GroupReply(0, 4, true, 0, other));
    ASSERT_TRUE(h.store->Groups()->Contains(0, 4));

    h.store->DeleteCaches();
    EXPECT_EQ(h.store->Groups()->Count(), 0u);
    EXPECT_EQ(h.store->Groups()->RemainingBudget(), h.store->Groups()->BudgetLimit());
    EXPECT_FALSE(std::filesystem::exists(h.CacheFile(0)));
    EXPECT_EQ(h.store->FindRequest(0, 1), nullptr);
    EXPECT_EQ(h.store->FindRequest(0, 2), nullptr);
    EXPECT_EQ(h.store->InFlight(false), 0);
    EXPECT_EQ(h.store->QueuedCount(1), 0);
    EXPECT_TRUE(h.store->CacheManager()->IsRunning()) << "the cache thread starts again";

    // A reply to a forgotten request finds nothing to settle.
    Send(GroupReply(0, 1, false, QuillNotSent));
    EXPECT_EQ(h.store->FindRequest(0, 1), nullptr);
    EXPECT_EQ(h.store->InFlight(false), 0);
    // The index survives: the group can be asked for again.
    h.store->AdmitNetworkRequest(Handle(0), 1, 1, false);
    EXPECT_NE(h.store->FindRequest(0, 1), nullptr);
}

TEST_F(ArchiveStoreTest, TakeGroupHandsTheDataOverOnce)
{
    InstallBase();
    std::string single = ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-4-0");
    Send(GroupReply(0, 4, true, 0, single));
    DataBlockRef out;
    ASSERT_EQ(h.store->TakeGroup(out, Handle(0), 4, 1), ArchiveStatus::Ready);
    EXPECT_EQ(BlockText(out), single);
    EXPECT_FALSE(h.store->Groups()->Contains(0, 4));
    DataBlockRef second;
    EXPECT_EQ(h.store->TakeGroup(second, Handle(0), 4, 1), ArchiveStatus::Pending);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(h.store->TakeGroup(second, Handle(0), 2, 1), ArchiveStatus::NotFound);
}

TEST_F(ArchiveStoreTest, SecondMasterIndexEmptiesOnlyTheChangedArchive)
{
    InstallBase();
    const ArchiveIndex* kept = h.store->Index(0);
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("changed", 255, 255)));
    EXPECT_EQ(h.store->Index(0), kept);
    EXPECT_TRUE(h.store->Index(0)->HasVersions());
    EXPECT_EQ(h.store->GetIndexState(0), IndexState::Installed);
    EXPECT_FALSE(h.store->Index(1)->HasVersions());
    EXPECT_EQ(h.store->GetIndexState(1), IndexState::NothingAsked);
    EXPECT_EQ(Handle(1).groupIdCount, h.store->GetMasterIndex()->Entry(1)->groupIdCount);
}

TEST_F(ArchiveStoreTest, FailedOrEmptyMasterIndexKeepsThePreviousTableAndAsksAgain)
{
    h.store->Pump();
    EXPECT_TRUE(h.store->MasterIndexRequested());
    EXPECT_EQ(h.store->RequireIndex(Handle(0)), ArchiveStatus::Pending);
    EXPECT_EQ(h.store->GetIndexState(0), IndexState::NothingAsked);
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, {}));
    EXPECT_FALSE(h.store->MasterIndexRequested());
    h.store->Pump();
    EXPECT_TRUE(h.store->MasterIndexRequested());

    InstallBase();
    const MasterIndex* installed = h.store->GetMasterIndex();
    h.store->DropMasterIndex();
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("base", 255, 255)));
    installed = h.store->GetMasterIndex();
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("badsig", 255, 255)));
    EXPECT_EQ(h.store->GetMasterIndex(), installed);
    EXPECT_FALSE(h.store->MasterIndexRequested());
    EXPECT_EQ(h.store->RequireIndex(Handle(0)), ArchiveStatus::Ready);
}

TEST_F(ArchiveStoreTest, RefusedMasterIndexIsAskedAgainAfterADoublingWaitAndSurfacesAfterThree)
{
    // The wait after each refusal in a row: it doubles from 1 s and stops at 30 s.
    const uint64_t kWaits[] = { 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
    h.store->Pump();
    ASSERT_TRUE(h.store->MasterIndexRequested());
    for (size_t i = 0; i < std::size(kWaits); ++i) {
        SCOPED_TRACE(i);
        Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("badsig", 255, 255)));
        EXPECT_FALSE(h.store->HasMasterIndex());
        EXPECT_EQ(h.store->DataRefused(), i + 1 >= 3);
        nowMs += kWaits[i] - 1;
        h.store->Pump();
        EXPECT_FALSE(h.store->MasterIndexRequested());
        nowMs += 1;
        h.store->Pump();
        EXPECT_TRUE(h.store->MasterIndexRequested());
    }
    // A server that failed to answer at all is not a refusal: the pump asks again at once.
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, {}));
    h.store->Pump();
    EXPECT_TRUE(h.store->MasterIndexRequested());

    // A table that checks is taken and clears the failure; a later refusal starts at 1 s again.
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("base", 255, 255)));
    EXPECT_TRUE(h.store->HasMasterIndex());
    EXPECT_FALSE(h.store->DataRefused());
    h.store->DropMasterIndex();
    h.store->Pump();
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("badsig", 255, 255)));
    EXPECT_EQ(h.store->MasterIndexRetry().Refusals(), 1u);
    EXPECT_EQ(h.store->MasterIndexRetry().DelayMs(), 1000u);
}

TEST_F(ArchiveStoreTest, RefusedHttpMasterIndexSurfacesAfterThreeAndClearsOnAGoodOne)
{
    InstallBase();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(h.store->DataRefused());
        Send(MasterIndexMessage(QuillMasterIndexRoute::Http, TreeBytes("badsig", 255, 255)));
    }
    EXPECT_TRUE(h.store->DataRefused());
    EXPECT_EQ(h.store->GetHttpMasterIndex(), nullptr);
    Send(MasterIndexMessage(QuillMasterIndexRoute::Http, TreeBytes("base", 255, 255)));
    EXPECT_NE(h.store->GetHttpMasterIndex(), nullptr);
    EXPECT_FALSE(h.store->DataRefused());
}

// A master index over HTTP that cannot be fetched (nothing listens, the server fails) is asked
// for again only after the same doubling wait as a refused one, each failure is logged with its
// address and error, and after 30 s the store says what it is stalled on; a table that arrives
// ends the wait.
TEST_F(ArchiveStoreTest, FailedHttpMasterIndexFetchWaitsSaysWhyAndEndsWhenATableArrives)
{
    h.MakeStore(1, -1, "http://127.0.0.1:9");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!h.store->Worker()->IsRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    InstallBase();
    const uint64_t start = nowMs;
    h.store->Pump();
    ASSERT_TRUE(h.store->HttpMasterIndexRequested());
    EXPECT_TRUE(h.store->StalledOn(1).IsEmpty()) << "the first request is no stall yet";
    EXPECT_FALSE(h.store->StalledOn(0).IsEmpty());

    const char* kFailure = "http://127.0.0.1:9/ms?m=0&a=255&k=921&g=255&c=0&v=0: Couldn't connect to server";
    const uint64_t kWaits[] = { 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
    ReportCollector reports;
    for (size_t i = 0; i < std::size(kWaits); ++i) {
        SCOPED_TRACE(i);
        Send(MasterIndexMessage(QuillMasterIndexRoute::Http, {}, kFailure));
        ASSERT_EQ(reports.lines.size(), i + 1);
        EXPECT_NE(reports.lines.back().find(kFailure), std::string::npos) << reports.lines.back();
        EXPECT_EQ(h.store->DataRefused(), i + 1 >= 3);
        nowMs += kWaits[i] - 1;
        for (int tick = 0; tick < 3; ++tick)
            h.store->Pump();
        EXPECT_FALSE(h.store->HttpMasterIndexRequested());
        nowMs += 1;
        h.store->Pump();
        EXPECT_TRUE(h.store->HttpMasterIndexRequested());
        const String stalled = h.store->StalledOn(30000);
        EXPECT_EQ(stalled.IsEmpty(), nowMs - start < 30000) << stalled.CStr();
        if (!stalled.IsEmpty()) {
            EXPECT_NE(std::string(stalled.CStr()).find("Couldn't connect"), std::string::npos) << stalled.CStr();
        }
    }
    // While the table is missing no group is asked for.
    h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
    h.store->Pump();
    EXPECT_EQ(h.store->TotalSent(true), 0u);

    Send(MasterIndexMessage(QuillMasterIndexRoute::Http, TreeBytes("base", 255, 255)));
    EXPECT_NE(h.store->GetHttpMasterIndex(), nullptr);
    EXPECT_FALSE(h.store->DataRefused());
    EXPECT_TRUE(h.store->StalledOn(0).IsEmpty());
    h.store->Pump();
    EXPECT_EQ(h.store->TotalSent(true), 1u);
}

// A request over HTTP whose answer never comes (the worker dropped it, or the server hangs)
// does not stop the start: after 30 s without an answer it counts as a failure and is asked
// again after the wait.
TEST_F(ArchiveStoreTest, HttpMasterIndexWithoutAnAnswerIsTakenAsFailedAfterThirtySeconds)
{
    h.MakeStore(1, -1, "http://127.0.0.1:9");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!h.store->Worker()->IsRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    InstallBase();
    ReportCollector reports;
    h.store->Pump();
    ASSERT_TRUE(h.store->HttpMasterIndexRequested());
    nowMs += ArchiveStore::kHttpMasterIndexAnswerMs - 1;
    h.store->Pump();
    EXPECT_TRUE(h.store->HttpMasterIndexRequested());
    EXPECT_TRUE(reports.lines.empty());
    nowMs += 1;
    h.store->Pump();
    EXPECT_FALSE(h.store->HttpMasterIndexRequested()) << "waits out its back-off first";
    EXPECT_EQ(h.store->HttpMasterIndexRetry().Refusals(), 1u);
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_NE(reports.lines[0].find("no answer"), std::string::npos) << reports.lines[0];
    EXPECT_FALSE(h.store->StalledOn(30000).IsEmpty());
    nowMs += RetryBackoff::FirstDelayMs;
    h.store->Pump();
    EXPECT_TRUE(h.store->HttpMasterIndexRequested());
}

TEST_F(ArchiveStoreTest, IndexThatFailsItsCrcOrDigestIsAskedAgainOnlyAfterItsWait)
{
    Send(MasterIndexMessage(QuillMasterIndexRoute::Tcp, TreeBytes("base", 255, 255)));
    ASSERT_TRUE(h.store->HasMasterIndex());
    // A failure to send is no refusal; a CRC or digest mismatch is.
    Send(Encoded(QuillArchiveIndexReply { .archive = 0, .status = QuillIndexNotDecoded, .file = {} }));
    EXPECT_EQ(h.store->IndexRetry(0)->Refusals(), 0u);
    for (uint8_t status : { QuillCrcMismatch, QuillDigestMismatch, QuillCrcMismatch }) {
        SCOPED_TRACE(int(status));
        Send(Encoded(QuillArchiveIndexReply { .archive = 0, .status = status, .file = {} }));
        EXPECT_EQ(h.store->GetIndexState(0), IndexState::NothingAsked);
        EXPECT_EQ(h.store->RequireIndex(Handle(0)), ArchiveStatus::Pending);
        EXPECT_EQ(h.store->GetIndexState(0), IndexState::NothingAsked);
        nowMs += h.store->IndexRetry(0)->DelayMs();
        EXPECT_EQ(h.store->RequireIndex(Handle(0)), ArchiveStatus::Pending);
        EXPECT_NE(h.store->GetIndexState(0), IndexState::NothingAsked);
        // The disk cache has no copy: the store asks the network.
        for (int i = 0; i < 5000 && h.store->GetIndexState(0) != IndexState::Requested; ++i) {
            h.store->ProcessCacheResults();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(h.store->GetIndexState(0), IndexState::Requested);
    }
    EXPECT_TRUE(h.store->DataRefused());
    Send(ArchiveIndexMessage("base", 0));
    EXPECT_EQ(h.store->IndexRetry(0)->Refusals(), 0u);
    EXPECT_FALSE(h.store->DataRefused());
}

TEST_F(ArchiveStoreTest, GroupThatFailsItsChecksIsAskedAgainOnlyAfterItsWait)
{
    InstallBase();
    struct Case {
        uint8_t status;
        bool refused;
    };
    const Case kCases[] = {
        { QuillNotSent,         false },
        { QuillCrcMismatch,     true  },
        { QuillDigestMismatch,  true  },
        { QuillGroupNotDecoded, true  },
    };
    uint32_t refusals = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.status));
        h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
        ASSERT_NE(h.store->FindRequest(0, 0), nullptr);
        h.store->Pump();
        Send(GroupReply(0, 0, true, c.status));
        if (!c.refused) {
            // The request stays queued, to be sent again by the next pump.
            EXPECT_EQ(h.store->GroupRetry(0, 0), nullptr);
            EXPECT_NE(h.store->FindRequest(0, 0), nullptr);
            continue;
        }
        ++refusals;
        ASSERT_NE(h.store->GroupRetry(0, 0), nullptr);
        EXPECT_EQ(h.store->GroupRetry(0, 0)->Refusals(), refusals);
        h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
        EXPECT_EQ(h.store->FindRequest(0, 0), nullptr);
        nowMs += h.store->GroupRetry(0, 0)->DelayMs();
    }
    EXPECT_TRUE(h.store->DataRefused());
    h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
    h.store->Pump();
    Send(GroupReply(0, 0, true, 0, "group bytes"));
    EXPECT_EQ(h.store->GroupRetry(0, 0), nullptr);
    EXPECT_FALSE(h.store->DataRefused());
}

TEST_F(ArchiveStoreTest, HttpArchiveIsRequestedOnlyOnceTheHttpMasterIndexConfirmsIt)
{
    Handle(1).http = true;
    Handle(0).http = true;
    InstallBase();
    h.store->AdmitNetworkRequest(Handle(1), 0, 1, true);
    EXPECT_EQ(h.store->FindRequest(1, 0), nullptr);

    // The HTTP table differs from the TCP one for archive 1 only.
    Send(MasterIndexMessage(QuillMasterIndexRoute::Http, TreeBytes("changed", 255, 255)));
    EXPECT_TRUE(Handle(0).httpConfirmed);
    EXPECT_FALSE(Handle(1).httpConfirmed);
    h.store->AdmitNetworkRequest(Handle(1), 0, 1, true);
    EXPECT_EQ(h.store->FindRequest(1, 0), nullptr);
    h.store->AdmitNetworkRequest(Handle(0), 0, 1, true);
    const GroupRequest* request = h.store->FindRequest(0, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->http);
}

TEST_F(ArchiveStoreTest, PrefetchAsksTheDiskFirstAndTheNetworkOnlyOnItsNextCall)
{
    InstallBase();
    ArchiveHandle& archive = Handle(0);
    bool sent = true;
    EXPECT_EQ(h.store->PrefetchGroup(archive, 0, sent), ArchiveStatus::Pending);
    EXPECT_FALSE(sent);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->CacheManager()->StateOf(0, 0) == GroupCacheState::Missing
                                      && h.store->PendingDiskReads(PrefetchRequestClass) == 0; }));
    // The miss of a read without network fallback asks the network for nothing.
    EXPECT_EQ(h.store->FindRequest(0, 0), nullptr);

    EXPECT_EQ(h.store->PrefetchGroup(archive, 0, sent), ArchiveStatus::Pending);
    EXPECT_TRUE(sent);
    const GroupRequest* request = h.store->FindRequest(0, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->requestClass, PrefetchRequestClass);
    EXPECT_FALSE(request->urgent);

    Send(GroupReply(0, 0, false, 0, ReadWholeFile(std::string(KILN_STORE_TREES) + "/expect/base-0-0-0")));
    ASSERT_TRUE(h.TickUntil([&] { return h.store->CacheManager()->StateOf(0, 0) == GroupCacheState::Current; }));
    EXPECT_EQ(h.store->PrefetchGroup(archive, 0, sent), ArchiveStatus::Ready);
    EXPECT_FALSE(sent);
    EXPECT_EQ(h.store->PrefetchGroup(archive, 2, sent), ArchiveStatus::NotFound);
    EXPECT_FALSE(h.store->Groups()->Contains(0, 0));
}

TEST_F(ArchiveStoreTest, LanguageRestartEmptiesMemoryAndAsksForTheMasterIndexAgain)
{
    InstallBase();
    Send(GroupReply(0, 4, true, 0, "data"));
    ASSERT_EQ(h.store->Groups()->Count(), 1u);
    int32_t budget = h.store->Groups()->BudgetLimit();
    h.store->RestartLanguage(String("de"));
    EXPECT_EQ(h.store->Groups()->Count(), 0u);
    EXPECT_EQ(h.store->Groups()->RemainingBudget(), budget);
    EXPECT_FALSE(h.store->HasMasterIndex());
    EXPECT_TRUE(h.store->CacheManager()->IsRunning());
    h.store->Pump();
    EXPECT_TRUE(h.store->MasterIndexRequested());
    // The indexes stay until the new master index says which archives changed.
    EXPECT_TRUE(h.store->Index(0)->HasVersions());
}

TEST_F(ArchiveStoreTest, IndexReplyForUnlistedArchiveOrFailedChangesNothing)
{
    InstallBase();
    Send(ArchiveIndexMessage("base", 0, 5)); // archive 5: registered, not in the master index
    EXPECT_EQ(h.store->Index(5), nullptr);
    EXPECT_EQ(h.store->GetIndexState(5), IndexState::NothingAsked);
    Send(IndexFailure(0, QuillCrcMismatch));
    EXPECT_EQ(h.store->GetIndexState(0), IndexState::NothingAsked);
}

// A handle whose id lies outside the store's per-archive tables stops the process at every entry
// that would index them, instead of answering Pending for ever.
TEST(ArchiveStoreDeathTest, AHandleOutsideTheTablesStopsTheProcess)
{
    ArchiveHandleTable handles;
    ArchiveHandle& outside = handles.Register(ArchiveCount);
    ArchiveStoreSetup setup;
    setup.handles = &handles;
    setup.key = TestKey();
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Create(std::move(setup));
    ASSERT_NE(store, nullptr);
    DataBlockRef out;
    bool sent = false;
    const std::function<void()> entries[] = {
        [&] { (void)store->FetchOrRequestFile(out, outside, 0, 0, 1, FetchNone); },
        [&] { (void)store->RequestArchiveIndex(ArchiveCount, outside); },
        [&] { (void)store->QueueDiskRead(outside, 0, 1, true); },
        [&] { store->AdmitNetworkRequest(outside, 0, 1, true); },
        [&] { (void)store->PrefetchGroup(outside, 0, sent); },
        [&] { (void)store->RequestWholeArchive(outside); },
        [&] { store->InstallCacheResult(ArchiveCount, 0, DataBlock {}, 0, 0, 1, true, false, false); },
    };
    for (const auto& entry : entries)
        EXPECT_DEATH(entry(), "archive < ArchiveCount");
    // An archive the store keeps is asked for as usual: without a master index yet, Pending.
    ArchiveHandle& kept = handles.Register(3);
    EXPECT_EQ(store->RequireIndex(kept), ArchiveStatus::Pending);
    EXPECT_EQ(store->FetchOrRequestFile(out, kept, 0, 0, 1, FetchNone), ArchiveStatus::Pending);
}

} // namespace
