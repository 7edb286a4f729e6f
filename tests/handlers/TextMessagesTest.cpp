/*
 * Plays server messages that carry text into their handlers and checks what they leave behind:
 * filled player option slots, web addresses opened, and texts placed on tiles. Plain bodies go
 * through the fixture's Send, while enciphered addresses go straight to the handler with a client
 * cipher. A server cipher of the same seed builds those bodies, and both must draw the same number
 * of values in the same order, or the text decodes wrongly.
 */
#include "handlers/TextMessages.h"

#include "HandlerFixture.h"

#include "login/WebLinks.h"
#include "net/IsaacCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

std::vector<uint8_t> Option(int slot, const std::string& text, uint16_t value, uint8_t flag)
{
    // The slot travels with 128 added, wrapped to a byte: slot 3 is sent as 131 and slot -128 as
    // 0.
    std::vector<uint8_t> body = {uint8_t(slot + 128)};
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    body.insert(body.end(), {uint8_t(value >> 8), uint8_t(value), flag});
    return body;
}

TEST(TextMessagesTest, PlayerOptionsFillTheirSlotAndFollowTheReferenceText)
{
    HandlerFixture f;
    const PlayerOptions& options = f.context.playerOptions;
    ASSERT_EQ(f.Send(102, Option(3, "Trade with", 7, 0)), HandlerStatus::Handled);
    EXPECT_STREQ(options.entries[2].text.CStr(), "Trade with");
    EXPECT_EQ(options.entries[2].value, 7);
    // The flag byte is inverted on arrival: 0 sets the flag and 1 clears it.
    EXPECT_TRUE(options.entries[2].flag);
    ASSERT_EQ(f.Send(102, Option(3, "null", 0xFFFF, 1)), HandlerStatus::Handled);
    EXPECT_TRUE(options.entries[2].text.IsEmpty());
    EXPECT_EQ(options.entries[2].value, -1);
    EXPECT_FALSE(options.entries[2].flag);
    // Slots outside 1..8 change nothing.
    const std::string before = f.Snapshot();
    // 0 and 9 sit just outside the range; 127 and -128 are sent as bytes 255 and 0, the ends of
    // what a byte can hold.
    for (int slot : {0, 9, 127, -128})
        EXPECT_EQ(f.Send(102, Option(slot, "Attack", 1, 0)), HandlerStatus::Handled);
    for (const PlayerOptions::Entry& e : options.entries)
        EXPECT_NE(e.text, String("Attack"));
    EXPECT_EQ(options.specialIndex, -1);

    struct Step {
        int slot;
        const char* text;
        int32_t special;
    };
    // The index is zero-based and the first "Attack" holds it. Slot 5 gives 4, and slot 2 can't
    // take it over; when slot 5 becomes "Follow" the index drops to -1 although slot 2 still reads
    // "Attack", until slot 2 is sent again.
    const Step steps[] = {
        {5, "Attack", 4}, {2, "Attack", 4}, {5, "Follow", -1}, {2, "Attack", 1}, {2, "Attack", 1}, {2, "null", -1},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(f.Send(102, Option(s.slot, s.text, 1, 1)), HandlerStatus::Handled);
        EXPECT_EQ(options.specialIndex, s.special) << s.slot << ' ' << s.text;
    }
}

// The server's stream and the client's start from the same seed, as after a login.
const uint32_t kSeed[4] = {11, 22, 33, 44};

// The text enciphered with the stream, then its terminator.
std::vector<uint8_t> Encipher(IsaacCipher& stream, const std::string& text, bool terminate = true)
{
    std::vector<uint8_t> out;
    // Each character takes one stream value, added modulo 256.
    for (char c : text)
        out.push_back(uint8_t(uint8_t(c) + uint8_t(stream.Next())));
    if (terminate)
        out.push_back(uint8_t(stream.Next()));
    return out;
}

// Records addresses instead of opening them. The opener captures this object, so the destructor
// must replace it before the list goes away.
class OpenedUrls {
public:
    OpenedUrls()
    {
        SetUrlOpener([this](const String& url) {
            urls.push_back(url.CStr());
            return 0;
        });
    }
    ~OpenedUrls() { SetUrlOpener({}); }
    std::vector<std::string> urls;
};

HandlerStatus SendEnciphered(HandlerFixture& f, int opcode, const std::vector<uint8_t>& body, IsaacCipher& stream)
{
    PacketBuffer in = PacketBuffer::View(body.data(), body.size());
    return f.table.Find(opcode)->handler(in, int(body.size()), &stream);
}

TEST(TextMessagesTest, EncipheredAddressesOpenOnlyWhenTheyAreWebAddresses)
{
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"https://www.velmora.com/news?id=4", true},
        {"http://example.com/a", true},
        {"file:///etc/passwd", false},
        {"https://x.com/\"quoted\"", false},
        {"https://x.com/a;rm -rf", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        OpenedUrls opened;
        HandlerFixture f;
        IsaacCipher server(kSeed);
        IsaacCipher client(kSeed);
        std::vector<uint8_t> body = Encipher(server, c.url);
        // Deciphering this byte too would draw one value too many and fail the stream comparison
        // below.
        body.push_back(0x55); // after the terminator: not read
        ASSERT_EQ(SendEnciphered(f, 180, body, client), HandlerStatus::Handled) << c.url;
        EXPECT_EQ(opened.urls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
        // Holds for refused addresses as well: the whole text must be deciphered before it is
        // judged.
        EXPECT_EQ(client.Next(), server.Next()) << "the streams stay in step";
    }
}

TEST(TextMessagesTest, AnAddressThatEndsAtOnceUsesOneStreamValue)
{
    OpenedUrls opened;
    HandlerFixture f;
    IsaacCipher server(kSeed);
    IsaacCipher client(kSeed);
    // A lone terminator: zero plus the first stream value.
    const std::vector<uint8_t> body = {uint8_t(server.Next())};
    ASSERT_EQ(SendEnciphered(f, 180, body, client), HandlerStatus::Handled);
    EXPECT_TRUE(opened.urls.empty());
    EXPECT_EQ(client.Next(), server.Next());
}

TEST(TextMessagesTest, ThePairOpensTheSecondAddressUnlessItIsEmpty)
{
    struct Case {
        uint8_t mode;
        std::string second;
        std::string expected;
    };
    const Case cases[] = {
        {1, "https://b.example/", "https://b.example/"},
        {1, "", "https://a.example/"},
        {0, "https://b.example/", "https://a.example/"},
    };
    for (const Case& c : cases) {
        OpenedUrls opened;
        HandlerFixture f;
        IsaacCipher server(kSeed);
        IsaacCipher client(kSeed);
        std::vector<uint8_t> body = {c.mode};
        // The mode byte is sent plain. The second address continues the same stream after the
        // first one's terminator, so the order of these calls matters.
        const std::vector<uint8_t> first = Encipher(server, "https://a.example/");
        body.insert(body.end(), first.begin(), first.end());
        if (c.mode == 1) {
            const std::vector<uint8_t> second = Encipher(server, c.second);
            body.insert(body.end(), second.begin(), second.end());
        }
        ASSERT_EQ(SendEnciphered(f, 106, body, client), HandlerStatus::Handled);
        EXPECT_EQ(opened.urls, std::vector<std::string>{c.expected}) << int(c.mode) << ' ' << c.second;
    }
}

TEST(TextMessagesTest, TileTextsArePlacedFromTheZoneBaseAndDroppedWhenTheListIsFull)
{
    HandlerFixture f;
    f.context.zoneBase = ZoneBase {2, 40, 48};
    // 0x73 holds the offsets 7 and 3, giving tiles 40 + 7 = 47 and 48 + 3 = 51; 0x012C is the
    // duration, 300.
    const std::vector<uint8_t> body = {0xEE, 0x73, 0x01, 0x2C, 60, 0x11, 0x22, 0x33, 'a', 0x81, 0x80, 'b', 0};
    ASSERT_EQ(f.Send(194, body), HandlerStatus::Handled);
    ASSERT_EQ(f.context.tileTexts.Texts().size(), 1u);
    const TileText& t = f.context.tileTexts.Texts().front();
    // The literal is split because "b" is a hex digit and would otherwise extend the \xAC escape.
    EXPECT_STREQ(t.text.CStr(), "a\xE2\x82\xAC" "b");
    EXPECT_EQ(t.level, 2);
    EXPECT_EQ(t.x, 47.0f * 512);
    EXPECT_EQ(t.z, 51.0f * 512);
    EXPECT_EQ(t.y, 60.0f);
    EXPECT_EQ(t.duration, 300);
    EXPECT_EQ(t.colour, 0x112233FFu);
    // Starts at 1 because the message already added one entry.
    for (size_t i = 1; i < TileTextList::kCapacity; ++i)
        ASSERT_TRUE(f.context.tileTexts.Append(TileText()));
    EXPECT_EQ(f.Send(194, body), HandlerStatus::Handled);
    EXPECT_EQ(f.context.tileTexts.Texts().size(), TileTextList::kCapacity);
    EXPECT_EQ(f.context.tileTexts.Texts().back().text, String());
}

} // namespace
