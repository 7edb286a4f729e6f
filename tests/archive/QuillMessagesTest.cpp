// The messages between the archive store and its worker: every kind survives its round trip with
// every field, a message cut anywhere never decodes, and an encoder that misstates its size stops
// the process before the other thread sees the message.

#include "QuillHarness.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace hvn;
using namespace hvn::test;

namespace {

// Neighbouring bytes differ, so a digest shifted by a byte in transit does not compare equal. A
// start of 9 gives 9, 10, 11 and so on; past 255 the byte wraps to 0.
QuillDigest CountingDigest(uint8_t start)
{
    QuillDigest digest;
    std::iota(digest.begin(), digest.end(), start);
    return digest;
}

// Every prefix shorter than the message fails to decode as the message's struct.
template<typename Message>
void ExpectEveryCutFails(const QBytes& bytes)
{
    // Starts at the empty message and ends one byte short of the whole, which shows whether the
    // last byte is missed.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A copy rather than a shorter view of `bytes`, so the missing tail does not lie right
        // behind the cut.
        QBytes cut(bytes.begin(), bytes.begin() + long(length));
        Message decoded;
        EXPECT_FALSE(DecodeAs(cut, decoded)) << "cut to " << length << " of " << bytes.size() << " bytes";
    }
}

// Encodes, checks the size and every cut, and decodes. The bytes are gone on return: the decoded
// struct's spans must not be read, only their sizes.
template<typename Message>
Message RoundTrip(const Message& message)
{
    QBytes bytes = Encoded(message);
    EXPECT_EQ(bytes.size(), message.EncodedSize());
    Message decoded;
    EXPECT_TRUE(DecodeAs(bytes, decoded));
    ExpectEveryCutFails<Message>(bytes);
    return decoded;
}

} // namespace

// One case has no flag, four have a single one and the last has all: a flag written to another's
// place shows in the single cases, one that overwrites a neighbour in the last.
TEST(QuillMessagesTest, GroupRequestsKeepEveryFieldAndFlag)
{
    struct Case {
        bool http;
        bool urgent;
        bool keepRaw;
        bool digest;
    };
    const Case cases[] = {
        // http  urgent keepRaw digest
        { false, false, false, false },
        { true,  false, false, false },
        { false, true,  false, false },
        { false, false, true,  false },
        { false, false, false, true  },
        { true,  true,  true,  true  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.http << c.urgent << c.keepRaw << c.digest);
        QuillGroupRequest request;
        request.archive = 61;
        // Four different bytes with the top bit set, so a swapped byte order or a lost high bit
        // shows.
        request.group = 0x89ABCDEFu;
        // Above 65535: a 16-bit field would bring back 4464.
        request.fileCount = 70000;
        request.contentKind = QuillTextureSetKind;
        request.http = c.http;
        request.urgent = c.urgent;
        request.keepRaw = c.keepRaw;
        request.crc = -5;
        request.version = 0x7FFFFFFF;
        request.requestClass = 3;
        // Without a digest the field keeps its default, which must come back as well.
        if (c.digest)
            request.digest = CountingDigest(9);
        QuillGroupRequest decoded = RoundTrip(request);
        EXPECT_EQ(decoded.archive, request.archive);
        EXPECT_EQ(decoded.group, request.group);
        EXPECT_EQ(decoded.fileCount, request.fileCount);
        EXPECT_EQ(decoded.contentKind, request.contentKind);
        EXPECT_EQ(decoded.http, c.http);
        EXPECT_EQ(decoded.urgent, c.urgent);
        EXPECT_EQ(decoded.keepRaw, c.keepRaw);
        EXPECT_EQ(decoded.crc, request.crc);
        EXPECT_EQ(decoded.version, request.version);
        EXPECT_EQ(decoded.requestClass, request.requestClass);
        EXPECT_EQ(decoded.digest, request.digest);
    }
}

// Each case hands the encoder both payloads; status and urgency decide what is written. Status 0
// sends the stored bytes, and the plain ones too when the reply is urgent: 5 and 2 for the urgent
// success, 5 and 0 for the other. A non-zero status sends neither.
TEST(QuillMessagesTest, GroupRepliesCarryTheirPayloadsOnlyWhenTheStatusSaysSo)
{
    const QBytes stored = { 1, 2, 3, 4, 5 };
    const QBytes plain = { 9, 8 };
    struct Case {
        bool urgent;
        uint8_t status;
        size_t storedSize;
        size_t plainSize;
    };
    const Case cases[] = {
        // urgent status              stored plain
        { false, 0,                   5,     0 },
        { true,  0,                   5,     2 },
        { false, QuillGroupNotDecoded, 0,    0 },
        { true,  QuillNotSent,        0,     0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.urgent << " " << int(c.status));
        QuillGroupReply reply;
        reply.archive = 7;
        reply.group = 123456;
        reply.urgent = c.urgent;
        reply.status = c.status;
        reply.stored = stored;
        reply.plain = plain;
        // Encoded here as well because RoundTrip's own buffer is gone when it returns, and
        // `viewed` below needs bytes that are still alive.
        QBytes bytes = Encoded(reply);
        QuillGroupReply decoded = RoundTrip(reply);
        EXPECT_EQ(decoded.archive, 7);
        EXPECT_EQ(decoded.group, 123456u);
        EXPECT_EQ(decoded.urgent, c.urgent);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_EQ(decoded.stored.size(), c.storedSize);
        EXPECT_EQ(decoded.plain.size(), c.plainSize);
        // The decoded spans are the message's own bytes.
        QuillGroupReply viewed;
        ASSERT_TRUE(DecodeAs(bytes, viewed));
        if (c.storedSize > 0) {
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), viewed.stored.begin()));
            // Both ends of the span must lie within `bytes`, which a decoder that copied the
            // payload would fail.
            EXPECT_GE(viewed.stored.data(), bytes.data());
            EXPECT_LE(viewed.stored.data() + viewed.stored.size(), bytes.data() + bytes.size());
        }
        if (c.plainSize > 0) {
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), viewed.plain.begin()));
        }
    }
}

// The strings, the handshake and the digest are read after RoundTrip's buffer is gone, so the
// decoded structs must hold them themselves. Payloads are compared by size or decoded again from
// living bytes.
TEST(QuillMessagesTest, ConfigurationIndexAndStatusMessagesRoundTrip)
{
    QuillConfigureMessage configure;
    configure.addresses = Addresses("10.0.0.1:43594", "http://base/x", "");
    configure.gameId = 3;
    configure.handshake = HandshakeBytes();
    configure.keyCount = 31;
    QuillConfigureMessage configured = RoundTrip(configure);
    EXPECT_STREQ(configured.addresses.primary.CStr(), "10.0.0.1:43594");
    EXPECT_STREQ(configured.addresses.base.CStr(), "http://base/x");
    EXPECT_STREQ(configured.addresses.alternate.CStr(), "");
    EXPECT_EQ(configured.gameId, 3);
    EXPECT_EQ(configured.handshake, HandshakeBytes());
    EXPECT_EQ(configured.keyCount, 31);

    QuillReconfigureMessage reconfigure;
    reconfigure.addresses = Addresses("a:1", "", "b:2");
    QuillReconfigureMessage reconfigured = RoundTrip(reconfigure);
    EXPECT_STREQ(reconfigured.addresses.primary.CStr(), "a:1");
    EXPECT_STREQ(reconfigured.addresses.alternate.CStr(), "b:2");

    QuillArchiveIndexRequest index;
    index.archive = 40;
    index.crc = 0xFEDCBA98u;
    index.digest = CountingDigest(200);
    QuillArchiveIndexRequest indexed = RoundTrip(index);
    EXPECT_EQ(indexed.archive, 40);
    EXPECT_EQ(indexed.crc, 0xFEDCBA98u);
    EXPECT_EQ(indexed.digest, index.digest);

    const QBytes file = { 7, 0, 0, 0, 1 };
    // The same file is given both times; with a non-zero status it must be left out, so the
    // decoded size is 0 instead of 5.
    for (uint8_t status : { uint8_t(0), uint8_t(QuillCrcMismatch) }) {
        QuillArchiveIndexReply reply;
        reply.archive = 12;
        reply.status = status;
        reply.file = file;
        QuillArchiveIndexReply replied = RoundTrip(reply);
        EXPECT_EQ(replied.archive, 12);
        EXPECT_EQ(replied.status, status);
        EXPECT_EQ(replied.file.size(), status == 0 ? file.size() : 0u);
    }

    // A negative attempt, and a code that would come back as -1 if it were read as a signed byte.
    QuillStatusMessage status { -1, 255 };
    QuillStatusMessage statused = RoundTrip(status);
    EXPECT_EQ(statused.attempt, -1);
    EXPECT_EQ(statused.code, 255);

    const QBytes master = { 1, 2, 3 };
    for (QuillMasterIndexRoute route : { QuillMasterIndexRoute::Tcp, QuillMasterIndexRoute::Http }) {
        EXPECT_EQ(RoundTrip(QuillMasterIndexRequest { route }).route, route);
        QuillMasterIndexReply reply;
        reply.route = route;
        reply.bytes = master;
        // Just the route is read from this result; the payload is checked on a second decode, from
        // bytes that outlive it.
        EXPECT_EQ(RoundTrip(reply).route, route);
        QBytes bytes = Encoded(reply);
        QuillMasterIndexReply replied;
        ASSERT_TRUE(DecodeAs(bytes, replied));
        // With both ends given, std::equal compares the lengths too.
        EXPECT_TRUE(std::equal(master.begin(), master.end(), replied.bytes.begin(), replied.bytes.end()));
    }
}

TEST(QuillMessagesTest, AMessageOfAnotherKindDoesNotDecode)
{
    // Group requests and replies share their kind byte, so only kinds that differ are refused here.
    QBytes status = Encoded(QuillStatusMessage { 1, 2 });
    QBytes group = GroupMessage(GroupAsk {});
    QuillGroupRequest request;
    EXPECT_FALSE(DecodeAs(status, request));
    QuillStatusMessage decoded;
    EXPECT_FALSE(DecodeAs(group, decoded));
    QuillMasterIndexRequest master;
    EXPECT_FALSE(DecodeAs(group, master));
    EXPECT_EQ(PeekQuillMessageKind(PacketBuffer::View(group.data(), group.size())), QuillMessageKind::Group);
    // An empty buffer has no kind byte to read, and the answer for it is kind 0.
    EXPECT_EQ(PeekQuillMessageKind(PacketBuffer::View(nullptr, 0)), QuillMessageKind(0));
}

namespace {

// An encoder whose stated size disagrees with what it writes.
struct MisstatedMessage {
    // Kept apart so that a test can make them disagree: { 4, 5 } states 4 bytes and writes 5.
    size_t stated = 0;
    size_t written = 0;
    [[nodiscard]] size_t EncodedSize() const { return stated; }
    void Encode(PacketBuffer& out) const
    {
        for (size_t i = 0; i < written; ++i)
            out.WriteU8(uint32_t(i));
    }
};

} // namespace

// GoogleTest runs suites whose names end in DeathTest before the others, so the child processes
// start before those tests have made threads.
TEST(QuillMessagesDeathTest, AnEncoderThatMisstatesItsSizeStopsTheProcess)
{
    // The statement runs in a child process, so this test goes on after the assertion. One byte
    // too many and one too few must both be refused.
    EXPECT_DEATH((void)EncodeQuillMessage(MisstatedMessage { 4, 5 }), "Assertion failed");
    EXPECT_DEATH((void)EncodeQuillMessage(MisstatedMessage { 4, 3 }), "Assertion failed");
    MessageRef exact = EncodeQuillMessage(MisstatedMessage { 4, 4 });
    EXPECT_EQ(exact->Length(), 4u);
}

// The payload of 0x10000 bytes is one more than 16 bits can count; its low 16 bits are 0, so it
// would arrive as empty.
TEST(QuillMessagesDeathTest, OversizedPayloadsStopTheProcessInsteadOfBeingCut)
{
    // The length fields have 16 bits: a longer payload would arrive cut to its low bits.
    QBytes big(0x10000);
    QuillMasterIndexReply reply;
    reply.bytes = big;
    EXPECT_DEATH((void)EncodeQuillMessage(reply), "Assertion failed");
    // The handshake is a separate payload in another message, so its limit is tried separately.
    QuillConfigureMessage configure;
    configure.handshake = big;
    EXPECT_DEATH((void)EncodeQuillMessage(configure), "Assertion failed");
}
