// The archive worker's answers that need no server: requests while not connected, malformed
// messages, and the reply checks called directly.

#include "QuillHarness.h"

#include "archive/QuillHttpList.h"
#include "archive/PngDecode.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace hvn;
using namespace hvn::test;

TEST(QuillWorkerMessagesTest, RequestsWhileNotConnectedAreAnsweredAtOnceAndAskForAConnection)
{
    struct Case {
        const char* name;
        QBytes request;
        QBytes answer;
    };
    GroupAsk group;
    group.archive = 4;
    group.group = 0x01020304;
    group.urgent = true;
    GroupAsk http = group;
    http.urgent = false;
    http.http = true;
    const Case cases[] = {
        { "archive index",          IndexMessage(9, 1, QBytes(64)),                   IndexFailure(9, QuillIndexNotDecoded) },
        { "group",                  GroupMessage(group),                              GroupFailure(4, 0x01020304, true, QuillNotSent) },
        { "group over http",        GroupMessage(http),                               GroupFailure(4, 0x01020304, false, QuillNotSent) },
        { "master index",           MasterIndexRequest(QuillMasterIndexRoute::Tcp),   MasterIndexFailure(QuillMasterIndexRoute::Tcp) },
        { "master index over http", MasterIndexRequest(QuillMasterIndexRoute::Http),  MasterIndexFailure(QuillMasterIndexRoute::Http) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuillHarness q;
        q.Send(ConfigureMessage("127.0.0.1:1", "", "127.0.0.1:1"));
        q.worker->Tick(q.now);  // the reconnect is due: an attempt starts, reconnect wanted clears
        EXPECT_FALSE(q.worker->ReconnectWanted());
        q.Send(c.request);
        ASSERT_EQ(q.messages.size(), 1u);
        EXPECT_EQ(q.messages[0], c.answer);
        EXPECT_TRUE(q.worker->ReconnectWanted());
    }
}

TEST(QuillWorkerMessagesTest, ReconfigureBeforeConfigureKeepsTheHandshakeEmptyAndThePeriod)
{
    QuillHarness q;
    q.Send(ReconfigureMessage("10.0.0.1:43594", "http://base", "10.0.0.2:443"));
    EXPECT_STREQ(q.worker->ConnectAddress().CStr(), "10.0.0.1:43594");
    EXPECT_TRUE(q.worker->HandshakeBytes().empty());
    EXPECT_EQ(q.worker->Period(), -1);
    EXPECT_STREQ(q.worker->HttpList().BaseUrl().CStr(), "http://base");
}

TEST(QuillWorkerMessagesTest, MalformedMessagesAreIgnored)
{
    QBytes tooManyKeys = ConfigureMessage("127.0.0.1:1", "", "127.0.0.1:1");
    tooManyKeys[tooManyKeys.size() - 1] = 251;  // 251 key words would not fit the reply buffer
    QBytes shortGroup = GroupMessage(GroupAsk {});
    shortGroup.pop_back();
    GroupAsk withDigest;
    withDigest.digest = QuillDigest {};
    QBytes digestCut = GroupMessage(withDigest);
    digestCut.pop_back();  // 63 digest bytes
    const QBytes cases[] = { tooManyKeys, shortGroup, digestCut, { 20, 1, 2 }, { 99 } };
    for (const QBytes& message : cases) {
        QuillHarness q;
        q.Send(message);
        EXPECT_TRUE(q.messages.empty());
        EXPECT_TRUE(q.worker->HandshakeBytes().empty());
        EXPECT_EQ(q.worker->Period(), -1);
    }
}

namespace {

QBytes Stored(const QBytes& plain)
{
    QBytes c = MessageWriter().U8(0).U32(uint32_t(plain.size())).bytes;
    c.insert(c.end(), plain.begin(), plain.end());
    return c;
}

QuillRequestRecord GroupRecord(uint32_t fileCount, uint8_t kind, uint32_t crc, bool keepRaw)
{
    QuillRequestRecord record;
    record.fileCount = fileCount;
    record.contentKind = kind;
    record.crc = crc;
    record.keepRaw = keepRaw;
    return record;
}

QBytes StoredResult(uint32_t group, std::span<const uint8_t> stored)
{
    QuillGroupReply reply;
    reply.archive = 2;
    reply.group = group;
    reply.stored = stored;
    return Encoded(reply);
}

uint32_t Crc(const QBytes& bytes)
{
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

} // namespace

TEST(QuillWorkerMessagesTest, GroupChecksNeverReadTheTwoAppendedBytes)
{
    QuillHarness q;
    QBytes container = Stored({ 'a', 'b', 'c' });
    QBytes reply = container;
    reply.insert(reply.end(), { 0xAA, 0xBB });
    q.worker->ProcessGroupReply(2, 7, reply, GroupRecord(1, 0, Crc(container), false), false);
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_EQ(q.messages[0], StoredResult(7, QBytes { 'a', 'b', 'c' }));
    EXPECT_EQ(q.worker->GroupBytesReceived(), int32_t(reply.size()));
}

TEST(QuillWorkerMessagesTest, KeptRawGroupIsPostedUndecodedEvenWhenItsContainerIsDamaged)
{
    QuillHarness q;
    QBytes damaged = { 2, 0, 0, 0, 3, 0, 0, 0, 9, 'x', 'y', 'z' };  // gzip that does not inflate
    QBytes reply = damaged;
    reply.insert(reply.end(), { 0, 0 });
    q.worker->ProcessGroupReply(2, 7, reply, GroupRecord(1, 0, Crc(damaged), true), false);
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_EQ(q.messages[0], StoredResult(7, reply));

    // Without the keep flag the same reply must be decoded, and fails.
    q.messages.clear();
    q.worker->ProcessGroupReply(2, 7, reply, GroupRecord(1, 0, Crc(damaged), false), true);
    EXPECT_EQ(q.messages.at(0), GroupFailure(2, 7, true, QuillGroupNotDecoded));
}

TEST(QuillWorkerMessagesTest, RepliesOfTwoBytesOrFewerAreDropped)
{
    QuillHarness q;
    q.worker->ProcessGroupReply(2, 7, QBytes { 0, 0 }, GroupRecord(1, 0, 0, false), false);
    EXPECT_TRUE(q.messages.empty());
    EXPECT_EQ(q.worker->GroupBytesReceived(), 0);
}

TEST(QuillWorkerMessagesTest, PngWhoseHeaderAsksForTooManyPixelsIsRefused)
{
    // A valid signature, a header chunk for a 100,000 x 100,000 picture and an empty data chunk:
    // reading them succeeds, so the decoder must refuse the picture from its header alone (the
    // 40 GB it describes would end the test under the address sanitizer).
    QBytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    QBytes chunk = MessageWriter().U8('I').U8('H').U8('D').U8('R').U32(100000).U32(100000).U8(8).U8(6).U8(0).U8(0).U8(0).bytes;
    QBytes withLength = MessageWriter().U32(13).bytes;
    png.insert(png.end(), withLength.begin(), withLength.end());
    png.insert(png.end(), chunk.begin(), chunk.end());
    QBytes crc = MessageWriter().U32(Crc(chunk)).bytes;
    png.insert(png.end(), crc.begin(), crc.end());
    QBytes data = { 'I', 'D', 'A', 'T' };
    QBytes dataChunk = MessageWriter().U32(0).Raw(data).U32(Crc(data)).bytes;
    png.insert(png.end(), dataChunk.begin(), dataChunk.end());
    RgbaImage image;
    EXPECT_FALSE(DecodePngRgba(png, image));
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_FALSE(DecodePngRgba(QBytes { 1, 2, 3 }, image));
}

TEST(QuillWorkerMessagesTest, HttpUrlFollowsTheServiceForm)
{
    struct Case {
        int32_t archive;
        int32_t group;
        int32_t crc;
        int32_t version;
        const char* url;
    };
    const Case cases[] = {
        { 2, 7, -5, 3, "http://web/base/ms?m=0&a=2&k=921&g=7&c=-5&v=3" },
        { 255, 255, 0, 0, "http://web/base/ms?m=0&a=255&k=921&g=255&c=0&v=0" },
        { 40, -2, 2147483647, -1, "http://web/base/ms?m=0&a=40&k=921&g=4294967294&c=2147483647&v=-1" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(QuillHttpList::FormatUrl("http://web/base", c.archive, c.group, c.crc, c.version).CStr(), c.url);
}
