// The interface code's client messages: each body byte by byte, and the messages the manager sends
// as the stand-in game server receives them.

#include "ManagerTestSupport.h"
#include "support/CountingReportHook.h"
#include "support/StandIn.h"

#include "core/PacketBuffer.h"
#include "ui/InterfaceMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

using namespace hvn;

namespace {

std::string Hex(const PacketBuffer& buffer)
{
    std::string out;
    char digits[3];
    for (uint64_t i = 0; i < buffer.Position(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", buffer.Data()[i]);
        out += digits;
    }
    return out;
}

// Runs one writer on a fresh buffer and returns its bytes as hex. A buffer left in its error state
// fails the test whatever the hex says.
std::string Body(const std::function<void(PacketBuffer&)>& write)
{
    PacketBuffer buffer(64, ByteArray::Storage::Heap);
    write(buffer);
    EXPECT_FALSE(buffer.HasError());
    return Hex(buffer);
}

// Interface 5, component 3, that is 0x00050003. The two halves differ, so a body that swaps halves
// or bytes shows it.
constexpr int32_t kUid = 5 << 16 | 3;

TEST(InterfaceMessages, BodiesAreLaidOutByteByByte)
{
    using namespace InterfaceMessages;
    // The same uid is laid out differently per message: 104 expects 05000300 (high half first,
    // each half low byte first), 69 expects 03000500 and 21 expects 00050003. Some fields have 128
    // added to their low byte: child 2 in 21 becomes 0082, sprite 0x1234 becomes b412 and sprite
    // -1 becomes 7fff. The last byte of 106 is 128 minus the value, so 2 gives 7e.
    struct Case {
        const char* what;
        std::function<void(PacketBuffer&)> write;
        const char* hex;
    } cases[] = {
        { "104, 5000, no child", [](PacketBuffer& b) { WriteComponentOpValue(b, kUid, 0xffff, 5000, 1); }, "01ffff050003008813" },
        { "104, low 16 bits", [](PacketBuffer& b) { WriteComponentOpValue(b, kUid, 2, 12000000, 1); }, "010002050003000 01b" },
        { "69, text and NUL", [](PacketBuffer& b) { WriteTextInputText(b, kUid, 0xffff, "ab\xc3\xa9"); }, "ff7f0300050061 62e900" },
        { "21, child 2", [](PacketBuffer& b) { WriteContinue(b, kUid, 2); }, "008200050003" },
        { "op, sprite -1", [](PacketBuffer& b) { WriteComponentOp(b, kUid, 0xffff, -1); }, "05000300ff7f7fff" },
        { "op, sprite 0x1234", [](PacketBuffer& b) { WriteComponentOp(b, kUid, 1, 0x1234); }, "050003000081b412" },
        { "106, three bytes", [](PacketBuffer& b) { WriteOpWithText(b, 3, "abc", kUid, 0xffff, 2); }, "83616263000300 05ff7f7e" },
        { "47, drop", [](PacketBuffer& b) { WriteDrop(b, kUid, 2, 0x1234, 6 << 16 | 1, 0xffff, 0x10); }, "030005000600010002 00ffff34129000" },
    };
    for (const Case& c : cases) {
        std::string expected;
        // Drops the spaces, which Hex never writes, so a string split anywhere still compares
        // equal.
        for (const char* p = c.hex; *p; ++p)
            if (*p != ' ')
                expected += *p;
        EXPECT_EQ(Body(c.write), expected) << c.what;
    }
}

TEST(InterfaceMessages, NumberTextsOfTextInputs)
{
    // The limit applies to the multiplied value: 2147483K is 2147483000 and fits, 2148M is
    // 2148000000 and exceeds 2147483647. An unknown character ends the number, as in 12x, and so
    // does K when suffixes are off, which makes 5K read as 5.
    struct Case {
        const char* text;
        bool suffix;
        bool valid;
        int32_t value;
    } cases[] = {
        { "", true, true, 0 },          { "5K", true, true, 5000 },    { "12M", true, true, 12000000 },
        { " -7", true, true, -7 },      { "3000000K", true, false, 0 }, { "-3000000K", true, false, 0 },
        { "2147483K", true, true, 2147483000 }, { "2148M", true, false, 0 }, { "-2148M", true, false, 0 },
        { "99999999999", true, false, 0 }, { "5K", false, true, 5 },  { "12x", true, true, 12 },
    };
    for (const Case& c : cases) {
        // Starts at a value no valid case expects, so success reported without a stored result is
        // noticed.
        int32_t value = -1;
        EXPECT_EQ(ParseInputNumber(c.text, c.suffix, value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The manager sends through the active connection; the stand-in records what arrives.
class SentMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters in place, so this must be a writable array,
        // not a pointer to a literal.
        char folder[] = "/tmp/kiln-ui-messages-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
    }
    // The server stops before its files are deleted, and both files go before the folder because
    // rmdir removes only an empty one. Without a call to Serve there are no files, and the failed
    // removes are ignored.
    void TearDown() override
    {
        server.Stop();
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        rmdir(dir.c_str());
    }

    bool Serve(int expected)
    {
        // The stream is a temporary, closed at the end of this statement, so the script is fully
        // written before the server starts.
        std::ofstream(dir + "/script.json") << "{\"seed\": null, \"steps\": [{\"expect\": " << expected
                                            << ", \"timeout\": 5000}]}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        f.host.connection = MakeHeapShared<ServerConnection>();
        ServerConnection& c = *f.host.connection;
        c.Connect("127.0.0.1", uint16_t(server.Port()), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        return c.IsConnected();
    }

    // Rereads the whole record each round until it holds at least n lines. After 400 rounds with
    // 10 ms pauses, about 4 seconds, it returns what there is, so a lost message gives a short
    // list instead of a hang.
    std::vector<std::string> Received(size_t n)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            (void)f.host.connection->Flush();
            lines.clear();
            std::ifstream in(dir + "/record.txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
            if (lines.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    kiln_test::ManagerFixture f;
    kiln_test::StandIn server;
    std::string dir;
};

TEST_F(SentMessages, OperationsTextInputsContinueAndCloseModalArriveAsWritten)
{
    ASSERT_TRUE(Serve(6));
    kiln_test::BuildInterface(f.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 13, 0 }, { 13, 0 }, { 3, 0 }, { 3, 0 } });
    f.host.mode = 30;

    // Operation 3 on a component whose settings enable it: opcode 124; operation 2 sends nothing.
    ComponentPtr button = f.At(5, 3);
    // Bit n of the settings enables operation n, so operation 3 passes here and operation 2 is
    // refused.
    button->settings = 1u << 3;
    f.manager.ExecuteComponentOp(button, button->Uid(), 0xffff, 3, String());
    f.manager.ExecuteComponentOp(button, button->Uid(), 0xffff, 2, String());
    // Outside the lobby and the game nothing is sent.
    f.host.mode = 10;
    f.manager.ExecuteComponentOp(button, button->Uid(), 0xffff, 3, String());
    f.host.mode = 30;
    // With an op text the text message goes instead.
    ComponentPtr texted = f.At(5, 4);
    texted->settings = 1u << 1;
    texted->opText = "abc";
    texted->opByte = 2;
    f.manager.ExecuteComponentOp(texted, texted->Uid(), 0xffff, 1, String());

    // A mode-3 input holding 5K sends 5000 with op 1; a plain one with room for 10 sends its text.
    auto* amount = static_cast<TextInputComponent*>(f.At(5, 1).Get());
    amount->settings = 0x1000000;
    amount->inputMode = 3;
    amount->SetText(String("5K"));
    auto* name = static_cast<TextInputComponent*>(f.At(5, 2).Get());
    name->settings = 0x1000000;
    name->inputMode = 2;
    name->maximumLength = 10;
    name->SetText(String("12"));
    f.manager.QueueTextInputTransmit(f.At(5, 1), 0);
    f.manager.QueueTextInputTransmit(f.At(5, 2), 1);
    f.manager.Tick(0);

    // SendContinue takes no component; the marker set here supplies the uid in the 21 message.
    f.manager.SetContinueMarker(f.At(5, 3));
    f.manager.SendContinue();
    f.manager.CloseModalInterfaces();

    const std::vector<std::string> lines = Received(6);
    // The whole list is compared, so a message sent for operation 2 or in mode 10 would shift
    // every later line.
    EXPECT_EQ(lines, std::vector<std::string>({
                         "124 05000300ff7f7fff",
                         "106 8161626300040005ff7f7e",
                         "104 01ffff050001008813",
                         "69 ff7f02000500313200",
                         "21 ff7f00050003",
                         "77 -",
                     }));
}

TEST_F(SentMessages, TooLongOpTextAndInvalidAmountsSendNothing)
{
    // Never connected, so messages stay in the queue and QueuedMessages can count them.
    f.host.connection = MakeHeapShared<ServerConnection>();
    kiln_test::BuildInterface(f.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 13, 0 }, { 3, 0 } });
    f.host.mode = 30;
    kiln_test::CountingReportHook reports;
    ComponentPtr texted = f.At(5, 2);
    texted->settings = 1u << 1;
    texted->opText = String(std::string(300, 'x').c_str());
    f.manager.ExecuteComponentOp(texted, texted->Uid(), 0xffff, 1, String());
    EXPECT_EQ(reports.reports, 1);
    // 247 characters still fit the size byte.
    texted->opText = String(std::string(247, 'x').c_str());
    // The body is the text plus 8 bytes: operation (1), uid (4), child (2) and opByte (1). 247 + 8
    // = 255, the most one byte can hold; 300 + 8 does not fit.
    f.manager.ExecuteComponentOp(texted, texted->Uid(), 0xffff, 1, String());
    EXPECT_EQ(reports.reports, 1);
    EXPECT_EQ(f.host.connection->QueuedMessages(), 1u);

    auto* amount = static_cast<TextInputComponent*>(f.At(5, 1).Get());
    amount->settings = 0x1000000;
    amount->inputMode = 3;
    // A minus sign cannot be typed into an amount; 4294967297K would wrap round 32 bits to 1000.
    for (const char* text : { "3000000K", "4294967297K", "2148M" }) {
        amount->SetText(String(text));
        f.manager.QueueTextInputTransmit(f.At(5, 1), 0);
        f.manager.Tick(0);
    }
    // Still the one op message from above: none of the three amounts was queued.
    EXPECT_EQ(f.host.connection->QueuedMessages(), 1u);
}

} // namespace
