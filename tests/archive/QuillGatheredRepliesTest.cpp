// Group replies that complete together are checked and decoded side by side; what the main
// thread receives must not differ in any byte or in order from handling them one by one.

#include "QuillHarness.h"

#include "archive/Container.h"
#include "archive/QuillRequestQueue.h"
#include "core/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace hvn;
using namespace hvn::test;

namespace {

uint32_t Crc32Of(const QBytes& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct Case {
    const char* name;
    int archive;
    int served;         // the served group whose container is the reply
    bool urgent;
    uint8_t contentKind;
    uint32_t fileCount;
    bool keepRaw;
    bool zlibRow;
    enum Fault : uint8_t { None, WrongCrc, WrongDigest, GoodDigest, BrokenDeflate, Empty } fault;
    int status;         // of the posted message; -1 when nothing is posted
};

std::vector<std::unique_ptr<QuillRequest>> MakeReplies(const std::vector<Case>& cases,
                                                       const std::map<std::pair<int, int>, ServedFile>& files,
                                                       int32_t& countedBytes)
{
    std::vector<std::unique_ptr<QuillRequest>> replies;
    countedBytes = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const ServedFile& file = files.at({ c.archive, c.served });
        QBytes container = file.container;
        if (c.fault == Case::BrokenDeflate)
            container[19] = 0xFF;  // a deflate block of the reserved type
        if (c.fault == Case::Empty)
            container.clear();
        auto request = std::make_unique<QuillRequest>();
        request->archive = c.archive;
        request->group = int32_t(i);  // tells the messages apart
        request->urgent = c.urgent;
        request->record.fileCount = c.fileCount;
        request->record.contentKind = c.contentKind;
        request->record.keepRaw = c.keepRaw;
        request->record.zlibRow = c.zlibRow;
        request->record.crc = Crc32Of(container) ^ (c.fault == Case::WrongCrc ? 1u : 0u);
        if (c.fault == Case::WrongDigest || c.fault == Case::GoodDigest) {
            QuillDigest digest = DigestOf(file.digest);
            digest[63] ^= c.fault == Case::WrongDigest ? 1 : 0;
            request->record.digest = digest;
        }
        QBytes reply = container;
        reply.insert(reply.end(), { 0, 0 });
        EXPECT_TRUE(request->reply.Assign(reply));
        if (c.fault != Case::WrongCrc && c.fault != Case::Empty)
            countedBytes += int32_t(reply.size());
        replies.push_back(std::move(request));
    }
    return replies;
}

} // namespace

// Every kind of outcome in one batch: the batch posts the same messages in the same order and
// counts the same bytes as the replies handled one at a time, also when the batch comes again in
// another order (the decode slots hold nothing over from the batch before).
// The helpers are counted from the cores the process may use: one is the worker's own, and from
// two cores on there is always a helper, so that the worker goes on reading while replies
// inflate.
TEST(QuillGatheredRepliesTest, DecodeHelpersLeaveTheWorkerOneCoreAndAreNeverNoneFromTwoCores)
{
    struct Case {
        uint32_t cores;
        uint32_t helpers;
    };
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 }, { 5, 4 }, { 7, 6 }, { 8, 6 }, { 64, 6 } };
    for (const Case& c : cases)
        EXPECT_EQ(QuillWorker::DecodeHelperCountFor(c.cores), c.helpers) << c.cores << " cores";
}

TEST(QuillGatheredRepliesTest, ABatchPostsExactlyWhatTheRepliesOneByOnePost)
{
    const auto files = ReadManifest();
    constexpr uint8_t kTex = QuillTextureSetKind;
    // archive, served group, urgent, kind, files, keep raw, zlib row, fault, status
    const std::vector<Case> cases = {
        { "gzip row",               2, 7,  false, 0,    1, false, true,  Case::None,          0 },
        { "gzip row urgent",        2, 7,  true,  0,    1, false, true,  Case::None,          0 },
        { "crc mismatch urgent",    2, 7,  true,  0,    1, false, true,  Case::WrongCrc,      QuillCrcMismatch },
        { "digest mismatch",        2, 8,  false, 0,    1, false, false, Case::WrongDigest,   QuillDigestMismatch },
        { "digest matches urgent",  2, 8,  true,  0,    1, true,  false, Case::GoodDigest,    0 },
        { "not decoded",            2, 7,  false, 0,    1, false, true,  Case::BrokenDeflate, QuillGroupNotDecoded },
        { "not decoded urgent",     2, 7,  true,  0,    1, false, false, Case::BrokenDeflate, QuillGroupNotDecoded },
        { "stored",                 2, 8,  false, 0,    1, false, true,  Case::None,          0 },
        { "multi-file urgent",      2, 9,  true,  0,    3, false, false, Case::None,          0 },
        { "multi-file kept raw",    2, 9,  false, 0,    3, true,  false, Case::None,          0 },
        { "lzma",                   2, 10, false, 0,    1, false, true,  Case::None,          0 },
        { "texture set",            3, 1,  false, kTex, 1, false, true,  Case::None,          0 },
        { "texture set urgent raw", 3, 1,  true,  kTex, 1, true,  false, Case::None,          0 },
        { "texture set bad png",    3, 2,  false, kTex, 1, false, false, Case::None,          QuillGroupNotDecoded },
        { "empty stored urgent",    2, 11, true,  0,    1, false, false, Case::None,          0 },
        { "two bytes only",         2, 7,  false, 0,    1, false, false, Case::Empty,         -1 },
    };
    ASSERT_LE(cases.size(), QuillRequestQueue::kInFlightCount);

    for (bool reversed : { false, true }) {
        SCOPED_TRACE(reversed ? "reversed" : "in table order");
        std::vector<Case> order = cases;
        if (reversed)
            std::reverse(order.begin(), order.end());
        int32_t counted = 0;
        auto replies = MakeReplies(order, files, counted);

        QuillHarness serial;
        for (const auto& request : replies)
            serial.worker->ProcessGroupReply(request->archive, request->group, request->reply.Bytes(),
                                             request->record, request->urgent);

        QuillHarness gathered;
        gathered.worker->SetDecodeHelperCount(3);
        std::vector<QuillRequest*> batch;
        for (const auto& request : replies)
            batch.push_back(request.get());
        // The first batch makes the helpers; the second finds the slots the first one used.
        gathered.worker->ProcessGatheredReplies(batch);
        gathered.messages.clear();
        gathered.worker->ProcessGatheredReplies(batch);

        std::vector<int> statuses;
        for (const QBytes& message : gathered.messages)
            statuses.push_back(GroupResultOf(message).status);
        std::vector<int> expected;
        for (const Case& c : order) {
            if (c.status >= 0)
                expected.push_back(c.status);
        }
        EXPECT_EQ(statuses, expected);
        ASSERT_EQ(gathered.messages.size(), serial.messages.size());
        for (size_t i = 0; i < serial.messages.size(); ++i)
            EXPECT_EQ(gathered.messages[i], serial.messages[i]) << "message " << i;
        EXPECT_EQ(serial.worker->GroupBytesReceived(), counted);
        EXPECT_EQ(gathered.worker->GroupBytesReceived(), 2 * counted);
    }
}

// Replies started one at a time while the ones before them decode (the receive path hands each
// over as it completes), more of them than the worker has slots, with results collected now and
// then without waiting: the helpers finish them in any order, the worker posts exactly what one
// ProcessGroupReply call each would post and in the order they were started, and every reply is
// counted as ended exactly once. Then all of them handed over at once, more than the slots hold,
// so that the oldest must end to make room; the batch opens again after the one before closed.
// Also without helpers.
TEST(QuillGatheredRepliesTest, RepliesStartedWhileOthersDecodeArePostedInTheirOrder)
{
    const auto files = ReadManifest();
    // archive, served group, urgent, kind, files, keep raw, zlib row, fault, status
    const std::vector<Case> kinds = {
        { "lzma",               2, 10, false, 0, 1, false, true,  Case::None,          0 },
        { "gzip row",           2, 7,  false, 0, 1, false, true,  Case::None,          0 },
        { "stored",             2, 8,  false, 0, 1, false, true,  Case::None,          0 },
        { "crc mismatch",       2, 7,  true,  0, 1, false, true,  Case::WrongCrc,      QuillCrcMismatch },
        { "multi-file urgent",  2, 9,  true,  0, 3, false, false, Case::None,          0 },
        { "gzip row urgent",    2, 7,  true,  0, 1, false, true,  Case::None,          0 },
        { "not decoded",        2, 7,  false, 0, 1, false, true,  Case::BrokenDeflate, QuillGroupNotDecoded },
        { "two bytes only",     2, 7,  false, 0, 1, false, false, Case::Empty,         -1 },
    };
    std::vector<Case> order;
    while (order.size() < 2 * QuillRequestQueue::kInFlightCount + 5)
        order.push_back(kinds[order.size() % kinds.size()]);
    int32_t counted = 0;
    auto replies = MakeReplies(order, files, counted);

    QuillHarness serial;
    for (const auto& request : replies)
        serial.worker->ProcessGroupReply(request->archive, request->group, request->reply.Bytes(), request->record,
                                         request->urgent);

    for (uint32_t helpers : { 3u, 0u }) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        QuillHarness gathered;
        gathered.worker->SetDecodeHelperCount(helpers);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            gathered.messages.clear();
            size_t ended = 0;
            size_t started = 0;
            // What has been posted so far is what the replies one by one posted first.
            auto postedSoFarLeadTheSerialOnes = [&] {
                if (gathered.messages.size() > serial.messages.size())
                    return false;
                return std::equal(gathered.messages.begin(), gathered.messages.end(), serial.messages.begin());
            };
            if (round == 1) {
                std::vector<QuillRequest*> all;
                for (const auto& request : replies)
                    all.push_back(request.get());
                gathered.worker->StartGatheredReplies(all);
                started = all.size();
                EXPECT_TRUE(postedSoFarLeadTheSerialOnes());
            } else {
                for (const auto& request : replies) {
                    QuillRequest* one = request.get();
                    gathered.worker->StartGatheredReplies(std::span<QuillRequest* const>(&one, 1));
                    ++started;
                    ended += gathered.worker->CollectGatheredReplies(QuillCollect::Ready);
                    EXPECT_LE(ended, started);
                    if (started % 7 == 0) {
                        const size_t before = ended;
                        ended += gathered.worker->CollectGatheredReplies(QuillCollect::Oldest);
                        if (before < started) {
                            EXPECT_GT(ended, before) << "asked for the oldest, nothing ended";
                        }
                    }
                    EXPECT_TRUE(postedSoFarLeadTheSerialOnes()) << "after " << started << " started";
                }
            }
            ended += gathered.worker->CollectGatheredReplies(QuillCollect::All);
            EXPECT_EQ(ended, replies.size());
            ASSERT_EQ(gathered.messages.size(), serial.messages.size());
            for (size_t i = 0; i < serial.messages.size(); ++i)
                EXPECT_EQ(gathered.messages[i], serial.messages[i]) << "message " << i;
            EXPECT_EQ(gathered.worker->GroupBytesReceived(), (round + 1) * counted);
        }
    }
}

// A worker that goes away while started replies are still decoding (nobody collected them) waits
// for its helpers before its memory goes and posts nothing more.
TEST(QuillGatheredRepliesTest, AWorkerDestroyedWithRepliesDecodingPostsNothingAndWaitsForItsHelpers)
{
    const auto files = ReadManifest();
    // archive, served group, urgent, kind, files, keep raw, zlib row, fault, status
    const std::vector<Case> order(QuillRequestQueue::kInFlightCount / 2,
                                  { "lzma", 2, 10, false, 0, 1, false, true, Case::None, 0 });
    int32_t counted = 0;
    auto replies = MakeReplies(order, files, counted);
    size_t posted = 0;
    {
        auto worker = QuillWorker::Create([&](PacketBuffer&) { ++posted; });
        worker->SetDecodeHelperCount(3);
        std::vector<QuillRequest*> batch;
        for (const auto& request : replies)
            batch.push_back(request.get());
        worker->StartGatheredReplies(batch);
    }
    EXPECT_EQ(posted, 0u);
}

// Group after group decoded on the worker itself (the background classes' path): once warmed up,
// the worker takes no heap memory per group. The decompressed bytes, the zlib row and the posted
// message all reuse memory from the group before. LZMA is the exception: liblzma sets up its
// decoder's state afresh for every stream, so there the worker may take what the container
// decoder alone takes for the same container, counted in the same process state (the allocator
// an earlier test left current serves some of liblzma's blocks itself), and nothing more.
TEST(QuillWorkerAllocationTest, GroupAfterGroupTakesNoHeapMemoryOnTheWorker)
{
    const auto files = ReadManifest();
    struct Allocating {
        Case reply;
        bool decoderAllocates;
    };
    // archive, served group, urgent, kind, files, keep raw, zlib row, fault, status
    const std::vector<Allocating> cases = {
        { { "gzip row",        2, 7,  false, 0, 1, false, true,  Case::None, 0 }, false },
        { { "gzip row urgent", 2, 7,  true,  0, 1, false, true,  Case::None, 0 }, false },
        { { "gzip urgent",     2, 7,  true,  0, 1, false, false, Case::None, 0 }, false },
        { { "stored",          2, 8,  false, 0, 1, false, true,  Case::None, 0 }, false },
        { { "lzma",            2, 10, false, 0, 1, false, true,  Case::None, 0 }, true },
    };
    for (const Allocating& test : cases) {
        const Case& c = test.reply;
        SCOPED_TRACE(c.name);
        int32_t counted = 0;
        auto replies = MakeReplies({ c }, files, counted);
        const QuillRequest& request = *replies.front();
        size_t posted = 0;
        auto worker = QuillWorker::Create([&](PacketBuffer&) { ++posted; });
        auto one = [&] {
            worker->ProcessGroupReply(request.archive, request.group, request.reply.Bytes(), request.record,
                                      request.urgent);
        };
        for (int i = 0; i < 20; ++i)
            one();
        uint64_t before = SystemAllocator::ThreadAllocationCount();
        for (int i = 0; i < 200; ++i)
            one();
        const uint64_t blocks = SystemAllocator::ThreadAllocationCount() - before;

        // The container decoder's own blocks for this group, into a block that is already large
        // enough.
        const std::span<const uint8_t> reply = request.reply.Bytes();
        DataBlock plain;
        ASSERT_EQ(DecompressContainer(reply.first(reply.size() - 2), plain), ContainerResult::Ok);
        before = SystemAllocator::ThreadAllocationCount();
        for (int i = 0; i < 200; ++i)
            (void)DecompressContainer(reply.first(reply.size() - 2), plain);
        const uint64_t decoderBlocks = SystemAllocator::ThreadAllocationCount() - before;
        EXPECT_EQ(decoderBlocks > 0, test.decoderAllocates) << decoderBlocks << " decoder blocks for 200 groups";
        EXPECT_EQ(blocks, decoderBlocks) << "heap blocks for 200 groups";
        EXPECT_EQ(posted, 220u);
        EXPECT_EQ(worker->GroupBytesReceived(), 220 * counted);
    }
}
