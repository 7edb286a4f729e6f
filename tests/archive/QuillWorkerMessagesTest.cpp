// The archive worker's answers that need no server: requests while not connected, malformed
// messages, and the reply checks called directly.

#include "QuillHarness.h"

#include "archive/ArchiveCacheDatabase.h"
#include "archive/Container.h"
#include "archive/QuillHttpList.h"
#include "archive/PngDecode.h"
#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
        { "master index over http", MasterIndexRequest(QuillMasterIndexRoute::Http),
          MasterIndexFailure(QuillMasterIndexRoute::Http, "no connection to the archive server yet") },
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

namespace {

// A gzip container (type 2) of `plain`, compressed by zlib's own gzip writer at `level`.
QBytes GzipContainer(const QBytes& plain, int level)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QBytes payload(deflateBound(&stream, uLong(plain.size())) + 32);
    stream.next_in = const_cast<Bytef*>(plain.data());
    stream.avail_in = uInt(plain.size());
    stream.next_out = payload.data();
    stream.avail_out = uInt(payload.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    payload.resize(stream.total_out);
    deflateEnd(&stream);
    QBytes c = MessageWriter().U8(2).U32(uint32_t(payload.size())).U32(uint32_t(plain.size())).bytes;
    c.insert(c.end(), payload.begin(), payload.end());
    return c;
}

// Half noise, half counting pattern, so that deflate finds both matches and literals.
QBytes MixedBytes(size_t size, uint32_t seed)
{
    QBytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = i % 2 ? uint8_t(seed >> 24) : uint8_t(i / 97);
    }
    return bytes;
}

QuillGroupReply DecodeReply(const QBytes& message)
{
    QuillGroupReply reply;
    PacketBuffer buffer = PacketBuffer::View(message.data(), message.size());
    EXPECT_TRUE(reply.Decode(buffer));
    return reply;
}

// What the disk cache reads back from a zlib row, or nothing when it refuses the row.
std::optional<QBytes> ReadRowBack(std::span<const uint8_t> row)
{
    SqlCacheResult result;
    result.form = RowFormZlib;
    if (!SqlCache::DecodeRow(nullptr, row, result))
        return std::nullopt;
    return QBytes(result.data.Bytes().begin(), result.data.Bytes().end());
}

} // namespace

// A gzip container's deflate data is what a zlib row holds: the row built around it is a valid
// zlib stream of the plain bytes (whatever level made it), byte for byte the container's own
// data, and a block reused for a smaller row holds just that row.
TEST(QuillWorkerMessagesTest, GzipDeflateDataBecomesAZlibRowWithoutCompressingAgain)
{
    DataBlock row;
    const std::pair<QBytes, int> cases[] = {
        { MixedBytes(256 * 1024, 7), 1 }, { MixedBytes(70000, 3), 9 }, { QBytes { 'x' }, 6 }, { QBytes {}, 6 },
    };
    for (const auto& [plain, level] : cases) {
        QBytes container = GzipContainer(plain, level);
        std::span<const uint8_t> deflate;
        ASSERT_TRUE(GzipDeflateData(container, deflate)) << plain.size();
        EXPECT_EQ(deflate.data(), container.data() + CompressedHeaderSize + 10);
        EXPECT_EQ(deflate.size(), container.size() - CompressedHeaderSize - 18);
        ASSERT_TRUE(SqlCache::BuildZlibRowFromDeflate(deflate, plain, row));
        ASSERT_EQ(row.Size(), 8 + 2 + deflate.size() + 4);
        EXPECT_TRUE(std::equal(deflate.begin(), deflate.end(), row.Data() + 10));
        EXPECT_EQ(ReadRowBack(row.Bytes()), plain) << plain.size();
        // zlib itself, Adler-32 check included, takes the stream for the plain bytes.
        QBytes again(plain.size() + 1);
        uLongf length = uLongf(again.size());
        EXPECT_EQ(uncompress(again.data(), &length, row.Data() + 8, uLong(row.Size() - 8)), Z_OK);
        again.resize(length);
        EXPECT_EQ(again, plain);
    }
    // Deflate data that decodes to other bytes fails the stream's check instead of passing.
    QBytes plain = MixedBytes(5000, 11);
    QBytes container = GzipContainer(plain, 6);
    std::span<const uint8_t> deflate;
    ASSERT_TRUE(GzipDeflateData(container, deflate));
    QBytes other = plain;
    other[100] ^= 1;
    ASSERT_TRUE(SqlCache::BuildZlibRowFromDeflate(deflate, other, row));
    EXPECT_EQ(ReadRowBack(row.Bytes()), std::nullopt);
}

TEST(QuillWorkerMessagesTest, OnlyAPlainGzipMemberGivesItsDeflateData)
{
    QBytes good = GzipContainer(MixedBytes(3000, 5), 6);
    QBytes named = good;
    named[CompressedHeaderSize + 3] = 0x08;  // a member that announces a file name
    QBytes cut = good;
    cut.resize(good.size() - 1);             // C runs past the buffer
    QBytes shortPayload = MessageWriter().U8(2).U32(17).U32(1).bytes;
    shortPayload.resize(shortPayload.size() + 17, 0);
    shortPayload[CompressedHeaderSize] = 0x1f;
    shortPayload[CompressedHeaderSize + 1] = 0x8b;
    QBytes notGzip = good;
    notGzip[0] = 1;
    QBytes badMagic = good;
    badMagic[CompressedHeaderSize] = 0x1e;
    for (const QBytes& container : { named, cut, shortPayload, notGzip, badMagic, Stored({ 1, 2, 3 }), QBytes { 2 } }) {
        std::span<const uint8_t> deflate;
        EXPECT_FALSE(GzipDeflateData(container, deflate)) << container.size();
    }
}

// A reply of a single-file gzip group for a zlib-row archive carries the finished row for the disk
// (an urgent one the plain bytes beside it); a group of several files or an archive of other rows
// still carries the plain bytes.
TEST(QuillWorkerMessagesTest, NormalGzipGroupOfAZlibRowArchiveIsPostedAsItsRow)
{
    QBytes plain = MixedBytes(40000, 9);
    QBytes container = GzipContainer(plain, 6);
    QBytes reply = container;
    reply.insert(reply.end(), { 0, 0 });
    struct Case {
        bool zlibRow;
        bool urgent;
        bool row;
    };
    for (Case c : { Case { true, false, true }, Case { false, false, false }, Case { true, true, true },
                    Case { false, true, false } }) {
        QuillHarness q;
        QuillRequestRecord record = GroupRecord(1, 0, Crc(container), false);
        record.zlibRow = c.zlibRow;
        q.worker->ProcessGroupReply(2, 7, reply, record, c.urgent);
        ASSERT_EQ(q.messages.size(), 1u);
        QuillGroupReply posted = DecodeReply(q.messages[0]);
        EXPECT_EQ(posted.storedIsRow, c.row) << c.zlibRow << c.urgent;
        EXPECT_EQ(posted.urgent, c.urgent);
        if (c.row) {
            EXPECT_EQ(ReadRowBack(posted.stored), plain);
        } else {
            EXPECT_EQ(QBytes(posted.stored.begin(), posted.stored.end()), plain);
        }
        if (c.urgent) {
            EXPECT_EQ(QBytes(posted.plain.begin(), posted.plain.end()), plain);
        }
    }
    // Two files: the stored bytes are the unpacked files, which the container's data is not.
    QBytes twoFiles = { 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 2, 0, 0, 0, 1, 1 };
    QBytes packed = GzipContainer(twoFiles, 6);
    QBytes packedReply = packed;
    packedReply.insert(packedReply.end(), { 0, 0 });
    QuillHarness q;
    QuillRequestRecord record = GroupRecord(2, 0, Crc(packed), false);
    record.zlibRow = true;
    q.worker->ProcessGroupReply(2, 7, packedReply, record, false);
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_FALSE(DecodeReply(q.messages[0]).storedIsRow);
}

// A single-file gzip group of a zlib-row archive whose header announces another plain length than
// its deflate data gives, or one past any container's limit, is not decoded, urgent or not: no
// row and no plain bytes of the wrong length reach the main thread.
TEST(QuillWorkerMessagesTest, ZlibRowGroupThatDoesNotInflateToItsAnnouncedLengthIsNotDecoded)
{
    const QBytes plain = MixedBytes(30000, 4);
    const QBytes good = GzipContainer(plain, 6);
    auto withLength = [&](uint32_t length) {
        QBytes container = good;
        container[5] = uint8_t(length >> 24);
        container[6] = uint8_t(length >> 16);
        container[7] = uint8_t(length >> 8);
        container[8] = uint8_t(length);
        return container;
    };
    const QBytes cases[] = { withLength(uint32_t(plain.size()) + 1), withLength(uint32_t(plain.size()) - 1),
                             withLength(0), withLength(MaxContainerBytes + 1) };
    for (bool urgent : { false, true }) {
        for (const QBytes& container : cases) {
            QuillHarness q;
            QBytes reply = container;
            reply.insert(reply.end(), { 0, 0 });
            QuillRequestRecord record = GroupRecord(1, 0, Crc(container), false);
            record.zlibRow = true;
            q.worker->ProcessGroupReply(2, 7, reply, record, urgent);
            ASSERT_EQ(q.messages.size(), 1u);
            EXPECT_EQ(q.messages[0], GroupFailure(2, 7, urgent, QuillGroupNotDecoded)) << urgent;
        }
    }
    // The true length decodes to the row and the plain bytes.
    QuillHarness q;
    QBytes reply = withLength(uint32_t(plain.size()));
    reply.insert(reply.end(), { 0, 0 });
    QuillRequestRecord record = GroupRecord(1, 0, Crc(good), false);
    record.zlibRow = true;
    q.worker->ProcessGroupReply(2, 7, reply, record, true);
    ASSERT_EQ(q.messages.size(), 1u);
    QuillGroupReply posted = DecodeReply(q.messages[0]);
    EXPECT_TRUE(posted.storedIsRow);
    EXPECT_EQ(ReadRowBack(posted.stored), plain);
    EXPECT_EQ(QBytes(posted.plain.begin(), posted.plain.end()), plain);
}
