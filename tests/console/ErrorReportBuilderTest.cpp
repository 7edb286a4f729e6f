/*
 * Checks an error report layer by layer: its key, the binary packet, the URL, the Base64 body and
 * the block of extra data, mostly against literals. Fields() supplies the common input, and the
 * literals depend on its defaults: client 8 gives mode 3 and the extra data is 01 02 03, so a
 * changed default changes the expected bytes of several tests. The three-frame test reads its
 * packet back field by field and lets addr2line name the offsets, which works only while the
 * KilnReportFrame functions stay separate functions in the binary.
 */
#include "console/ErrorReportBuilder.h"

#include "FakeErrorReportInfo.h"

#include "console/ErrorExtraData.h"
#include "console/ErrorReportInfo.h"
#include "core/Base64.h"
#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace hvn;

namespace {

// The extra bytes must fit in fields.extra, since they are copied whole; a user name that is too
// long is cut by snprintf.
ErrorReportFields Fields(const char* user = "", std::vector<uint8_t> extra = {0x01, 0x02, 0x03})
{
    ErrorReportFields fields;
    std::strcpy(fields.baseUrl, "http://127.0.0.1:80");
    // The space shows up as "t+k" in the URL test, so the token's encoding is covered too.
    std::strcpy(fields.clientToken, "t k");
    std::strcpy(fields.systemName, "KILN-Linux");
    std::snprintf(fields.userName, sizeof fields.userName, "%s", user);
    fields.clientId = 8;
    fields.mode = ReportModeForClient(8);
    fields.extraLength = static_cast<uint16_t>(extra.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!extra.empty())
        std::memcpy(fields.extra, extra.data(), extra.size());
    return fields;
}

} // namespace

// Three distinct functions whose addresses stand for return addresses inside them.
extern "C" __attribute__((noinline)) int KilnReportFrameOne(int v) { return v * 3 + 1; }
// C linkage gives addr2line a plain name to print, and noinline keeps a body of its own for each
// function. The differing constants keep the bodies from being identical, so a linker that folds
// equal code cannot merge them.
extern "C" __attribute__((noinline)) int KilnReportFrameTwo(int v) { return KilnReportFrameOne(v) * 5 + 2; }
extern "C" __attribute__((noinline)) int KilnReportFrameThree(int v) { return KilnReportFrameTwo(v) * 7 + 3; }

TEST(ReportKeyTest, MatchesCrcOfTheMessageThenTheRotatedFrames)
{
    // Expected values computed with python3: zlib.crc32 of the UTF-8 message (0 when empty),
    // then per frame: rotate right by 8, XOR the low 32 bits.
    struct Case {
        const char* message;
        std::vector<uint64_t> slots;
        uint32_t key;
    };
    // The second case by hand: the empty message gives 0, and the first frame XORs in 0x55667788.
    // Rotated right by 8 that is 0x88556677, and XOR 0xdeadbeef gives 0x56f8d898.
    const Case cases[] = {
        {"abc",                                                {},                                                      0x352441c2},
        {"",                                                   {0x1122334455667788ull, 0xdeadbeefull},                  0x56f8d898},
        {"Signal Segmentation fault (Invalid pointer access)", {0x7f0000401000ull, 0x7f0000402345ull, 0x55550000abcdull}, 0x97889a30},
        {"caf\xc3\xa9",                                        {0xffffffffull},                                         0x4a6752bd},
    };
    for (const Case& c : cases) {
        StackTraceRecord trace;
        trace.count = int32_t(c.slots.size());
        for (size_t i = 0; i < c.slots.size(); ++i)
            trace.slots[i] = c.slots[i];
        EXPECT_EQ(ReportKey(c.message, &trace), c.key) << c.message;
    }
    // A null trace is accepted and adds nothing, so the key is the message's CRC alone.
    EXPECT_EQ(ReportKey("", nullptr), 0u);
}

TEST(ReportPacketTest, WithoutStackHoldsMessageZeroCountExtraAndMode)
{
    ErrorReportFields fields = Fields();
    // Without a trace only the two-byte count of zero is written; the address size, entry and end
    // mark are absent. Two-byte numbers go high byte first, so 00 03 appears once as the extra
    // length and once as the mode.
    PacketBuffer packet = BuildReportPacket(fields, "caf\xc3\xa9", nullptr);
    // "café" in Windows-1252 is five bytes with its NUL; + 2 + extra 3 + 2 + mode 2.
    const uint8_t expected[] = {'c', 'a', 'f', 0xE9, 0, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x03};
    ASSERT_EQ(packet.Length(), sizeof expected);
    EXPECT_EQ(std::memcmp(packet.Data(), expected, sizeof expected), 0);
}

TEST(ReportPacketTest, EmptyMessageAndEmptyExtraStillHaveEveryField)
{
    ErrorReportFields fields = Fields("", {});
    PacketBuffer packet = BuildReportPacket(fields, "", nullptr);
    // Seven bytes: the NUL of the empty message, then count 0, extra length 0 and mode 3 in two
    // bytes each.
    const uint8_t expected[] = {0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    ASSERT_EQ(packet.Length(), sizeof expected);
    EXPECT_EQ(std::memcmp(packet.Data(), expected, sizeof expected), 0);
}

TEST(ReportPacketTest, ThreeFrameTraceIsCarriedAsModuleOffsetsOfItsFunctions)
{
    // Each function calls the one before: 1 gives 4, then 22, then 157.
    ASSERT_EQ(KilnReportFrameThree(1), 157);
    StackTraceRecord trace;
    trace.count = 3;
    trace.slots[0] = reinterpret_cast<uint64_t>(&KilnReportFrameOne) + 2;
    trace.slots[1] = reinterpret_cast<uint64_t>(&KilnReportFrameTwo) + 2;
    trace.slots[2] = reinterpret_cast<uint64_t>(&KilnReportFrameThree) + 2;
    SetEntryFunctionAddress(reinterpret_cast<const void*>(&KilnReportFrameThree));
    RebasedTrace rebased;
    RebaseTrace(trace, rebased);
    // The entry address lives outside the trace and would carry over into later tests. RebaseTrace
    // has used it by now, and the packet is built from the rebased copy.
    SetEntryFunctionAddress(nullptr);

    ErrorReportFields fields = Fields();
    PacketBuffer packet = BuildReportPacket(fields, "m", &rebased);
    // "m" NUL, count, address size, entry, three addresses, end mark, extra length, extra, mode.
    ASSERT_EQ(packet.Length(), 2u + 2 + 1 + 8 + 3 * 8 + 1 + 2 + 3 + 2);

    // The reads must follow the order of the fields in the packet, because no field carries a tag
    // or name.
    PacketBuffer in = PacketBuffer::View(packet.Data(), packet.Length());
    String message;
    in.ReadString(message);
    EXPECT_STREQ(message.CStr(), "m");
    EXPECT_EQ(in.ReadU16(), 3);
    EXPECT_EQ(in.ReadU8(), 8);
    uint64_t entry = in.ReadU64();
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 3; ++i)
        offsets.push_back(in.ReadU64());
    EXPECT_EQ(in.ReadU8(), 0);
    EXPECT_EQ(in.ReadU16(), 3);
    in.SetPosition(in.Position() + 3);
    EXPECT_EQ(in.ReadU16(), 3);
    EXPECT_FALSE(in.HasError());
    // Together with HasError this shows that the fields cover the packet exactly, with no read
    // past the end and no bytes left over.
    EXPECT_EQ(in.Remaining(), 0u);

    // Offsets, not absolute addresses: addr2line on the file maps them to the functions.
    offsets.push_back(entry);
    std::vector<std::string> names = kiln_test::Addr2Line(offsets);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "KilnReportFrameOne");
    EXPECT_EQ(names[1], "KilnReportFrameTwo");
    EXPECT_EQ(names[2], "KilnReportFrameThree");
    EXPECT_EQ(names[3], "KilnReportFrameThree");
}

TEST(ReportUrlTest, NamesBuildClientAndUserFormEncoded)
{
    struct Case {
        const char* user;
        const char* encoded;
    };
    // The name is turned from UTF-8 into Windows-1252 before it is escaped, so the two bytes C3 A9
    // become the single %E9. Escaping "&" and "=" keeps a user name from starting a parameter of
    // its own.
    const Case cases[] = {
        {"a b",          "a+b"},
        {"\xc3\xa9",     "%E9"},
        {"",             ""},
        {"x&y=z",        "x%26y%3Dz"},
    };
    for (const Case& c : cases) {
        String url = BuildReportUrl(Fields(c.user), 1700000000000ull);
        std::string expected = std::string("http://127.0.0.1:80/kilnclienterror.ws?clientToken=t+k&timeStamp=1700000000000"
                                           "&c=921&cs=1&kiln=KILN-Linux&u=")
            + c.encoded + "&cid=8&devbuild=0";
        EXPECT_EQ(std::string(url.CStr()), expected) << c.user;
    }
}

TEST(ReportBodyTest, Base64UsesStarAndMinusForTheLastTwoDigits)
{
    // FB FF gives "+/8=" in the standard alphabet.
    PacketBuffer packet(2);
    packet.WriteU8(0xFB);
    packet.WriteU8(0xFF);
    // The bits of FB FF split into 62, 63 and 60, so the standard digits are "+", "/" and "8"; the
    // first two are replaced and the padding stays.
    EXPECT_STREQ(BuildReportBody(packet).CStr(), "data=*-8=");
}

TEST(ErrorExtraDataTest, AreaWidthsAreSmartNumbers)
{
    struct Case {
        int32_t width;
        std::vector<uint8_t> bytes;
    };
    // Up to 127 a width takes one byte. From 128 it takes two with 0x8000 added, so 128 becomes 80
    // 80 and 32767 becomes FF FF. 32768 no longer fits in 15 bits, and nothing is written for it.
    const Case cases[] = {
        {1,     {0x01}},
        {127,   {0x7F}},
        {128,   {0x80, 0x80}},
        {32767, {0xFF, 0xFF}},
        {32768, {}},
    };
    for (const Case& c : cases) {
        ErrorExtraState state;
        // Both corners belong to the area, hence the -1: width 1 runs from 100 to 100, and equal y
        // values make a depth of one square.
        state.sceneArea = ErrorExtraState::Area{100, 200, 100 + c.width - 1, 200};
        std::vector<uint8_t> out;
        WriteErrorExtraData(state, out);
        std::vector<uint8_t> expected = {1, 0, 100, 0, 200};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        expected.push_back(0x01); // the depth of one square
        // Only the start of the block is compared, because the fields after the scene area follow
        // it in the same output.
        ASSERT_GE(out.size(), expected.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(expected.size())), expected) << c.width;
    }
}

TEST(ErrorExtraDataTest, WholeBlockWithoutSceneOrPlayer)
{
    ErrorExtraState state;
    // Coordinates are reduced to whole units of 512, so the extra 100 vanishes and 3 and 5 remain.
    // Packed with level 2 they give 0x2000C005.
    state.position = ErrorExtraState::Position{2, 3 * 512 + 100.0, 5 * 512.0};
    state.antialiasing = true;
    state.windowMode = 3;
    state.viewWidth = 0x0320;
    state.viewHeight = 0x0258;
    state.bloom = true;
    state.heapMiB = 0x0102;
    state.appMode = 4;
    state.memoryMiB = 0x4000;
    state.clientToken = "ab";
    std::vector<uint8_t> out;
    WriteErrorExtraData(state, out);
    const std::vector<uint8_t> expected = {
        0,                                  // no scene
        1, 0x20, 0x00, 0xC0, 0x05,          // level 2 << 28 | 3 << 14 | 5
        1, 1, 3, 0x03, 0x20, 0x02, 0x58,    // constant, anti-aliasing, window mode, view size
        1, 1, 0, 1, 1,                      // constants, reflections off, constant, bloom on
        0x01, 0x02, 4, 0x40, 0x00,          // heap, mode, memory
        'a', 'b', 0,
    };
    EXPECT_EQ(out, expected);
}

TEST(ErrorReportModeTest, ClientIdsSevenAndEightHaveTheirModes)
{
    EXPECT_EQ(ReportModeForClient(7), 2);
    EXPECT_EQ(ReportModeForClient(8), 3);
    EXPECT_EQ(ReportModeForClient(1), 0);
}
