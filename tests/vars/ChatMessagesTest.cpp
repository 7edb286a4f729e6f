/*
 * Feeds encoded chat bodies to HuffmanChatMessage and compares the lines that reach the log, then
 * tests the markup escaping on its own. Body encodes with the same flat code that the handler
 * later decodes with. A table source that can be switched from not ready to ready shows that a
 * message arriving early is left untouched and works when handled again.
 */
#include "vars/ChatMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "net/HuffmanCodec.h"
#include "vars/Markup.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Every Windows-1252 byte coded in 8 bits, available once ready.
class FlatTable : public HuffmanTableSource {
public:
    bool FetchTable(Vector<uint8_t>& lengths) override
    {
        // A false answer must not be final: the first test uses one codec before and after ready
        // is set, and the second attempt has to succeed.
        if (!ready)
            return false;
        // 256 codes of 8 bits fill the code space exactly, so each byte of text takes one byte
        // when encoded.
        for (int i = 0; i < 256; ++i)
            lengths.PushBack(8);
        return true;
    }
    bool ready = false;
};

class Log : public ChatLogSink {
public:
    void AddSimple(int32_t type, int32_t second, const String& a, const String& b, const String& c,
                   const String& text) override
    {
        // Puts all arguments in one string, so a single comparison covers type, second number,
        // three names and text.
        lines.push_back(std::to_string(type) + " " + std::to_string(second) + " [" + a.CStr() + "|" + b.CStr() + "|"
                        + c.CStr() + "] " + text.CStr());
    }
    std::vector<std::string> lines;
};

// Returns a copy of the bytes, since the buffer ends with this function. Tests only view the
// vector, so it must outlive their PacketBuffer.
std::vector<uint8_t> Body(const char* sender, const char* text)
{
    FlatTable table;
    table.ready = true;
    HuffmanCodec codec(&table);
    PacketBuffer out(256);
    out.WriteCString(sender, std::strlen(sender));
    EXPECT_GT(codec.Encode(out, text, std::strlen(text)), 0u);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Position());
}

TEST(ChatMessagesTest, LineWaitsForTheCodeThenIsAddedOnceEscaped)
{
    FlatTable table;
    HuffmanCodec codec(&table);
    Log log;
    std::vector<uint8_t> body = Body("Mo", "see <col=ff0000>red");
    PacketBuffer early = PacketBuffer::View(body.data(), body.size());
    EXPECT_EQ(HuffmanChatMessage(early, codec, log), HandlerStatus::NotReady);
    // The position is still at the start, so nothing of the message was used up while the code was
    // missing.
    EXPECT_EQ(early.Position(), 0u);
    EXPECT_TRUE(log.lines.empty());

    table.ready = true;
    PacketBuffer later = PacketBuffer::View(body.data(), body.size());
    EXPECT_EQ(HuffmanChatMessage(later, codec, log), HandlerStatus::Handled);
    // The sender fills all three name fields, and the brackets of the colour tag are replaced, so
    // it is no longer a tag.
    EXPECT_EQ(log.lines, (std::vector<std::string> {"6 0 [Mo|Mo|Mo] see <lt>col=ff0000<gt>red"}));
}

TEST(ChatMessagesTest, EmptySenderAndMalformedBodies)
{
    FlatTable table;
    table.ready = true;
    HuffmanCodec codec(&table);
    Log log;
    std::vector<uint8_t> body = Body("", "hi");
    PacketBuffer in = PacketBuffer::View(body.data(), body.size());
    EXPECT_EQ(HuffmanChatMessage(in, codec, log), HandlerStatus::Handled);
    EXPECT_EQ(log.lines, (std::vector<std::string> {"6 0 [||] hi"}));

    // A sender without its NUL, and a text cut short, are dropped.
    const uint8_t noNul[] = {'M', 'o'};
    PacketBuffer a = PacketBuffer::View(noNul, sizeof noNul);
    EXPECT_EQ(HuffmanChatMessage(a, codec, log), HandlerStatus::Error);
    // Each letter takes one byte here, so without the last byte the second letter of "hi" has no
    // code to read.
    PacketBuffer b = PacketBuffer::View(body.data(), body.size() - 1);
    EXPECT_EQ(HuffmanChatMessage(b, codec, log), HandlerStatus::Error);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(MarkupTest, EscapeText)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"<b>", "<lt>b<gt>"},
        {std::string("a\0b", 3), "ab"},
        {"x\xF0\x9F\x98\x80y", "xy"}, // above 0xFFFF: dropped
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"", ""},
        {"a long plain run, then <one> tag and caf\xC3\xA9 <", "a long plain run, then <lt>one<gt> tag and caf\xC3\xA9 <lt>"},
        {">>", "<gt><gt>"},
        {"ends in \xF0\x9F\x98\x80", "ends in "},
    };
    // The copying form and the form that takes the text (which hands a text with nothing to
    // escape back as it is) agree on every row.
    for (const Case& c : cases) {
        // Built from a pointer pair so that the row with a NUL inside arrives whole; a plain C
        // string would end at the NUL.
        const String in(c.in.data(), c.in.data() + c.in.size());
        const String copied = Markup::EscapeText(in);
        EXPECT_EQ(std::string(copied.CStr(), copied.Length()), c.out) << c.in;
        // The temporary copy selects the form that takes its text, while the named string above
        // selects the copying one.
        String taken = Markup::EscapeText(String(in));
        EXPECT_EQ(std::string(taken.CStr(), taken.Length()), c.out) << c.in;
    }
}

TEST(MarkupTest, EscapeMarkupAppendsAndIconPrefixFormats)
{
    // Starts non-empty to show that escaped text is added after what is already there.
    String out("x");
    EscapeMarkup(out, String("a<b>c"));
    EXPECT_STREQ(out.CStr(), "xa<lt>b<gt>c");
    EXPECT_STREQ(ChatIconPrefix(7).CStr(), "<img=7>");
    EXPECT_STREQ(ChatIconPrefix(-12).CStr(), "<img=-12>");
}

} // namespace
} // namespace hvn
