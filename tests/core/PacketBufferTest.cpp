/*
 * Checks PacketBuffer's readers and writers, and LauncherMessage, against literal bytes. Most read
 * tests wrap their input in a read-only view and compare value, position and error flag; write
 * tests fill an owned buffer and compare its contents. Texts are Windows-1252 in the buffer and
 * UTF-8 in the string types, so the conversion is tested in both directions. The error flag stays
 * set once raised, which is why most cases start from a new buffer.
 */
#include "core/FixedString.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "core/TextEncoding.h"
#include "core/ProcessOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hvn {
namespace {

using Bytes = std::vector<uint8_t>;

// Built from pointer and length, so the comparison does not depend on a terminator and would show
// an embedded NUL.
std::string Text(const String& s)
{
    return std::string(s.Begin(), s.Length());
}

// Reads are taken from an exact-size heap copy so that AddressSanitizer would report any read
// past the end.
struct Input {
    // The view borrows the vector's memory, so data must be declared before buffer: members are
    // initialised in declaration order, and the other way round the view would be taken before the
    // bytes had been moved in.
    explicit Input(Bytes bytes) : data(std::move(bytes)), buffer(PacketBuffer::View(data.data(), data.size())) {}
    Bytes data;
    PacketBuffer buffer;
};

TEST(PacketBufferTest, FixedWidthReaders)
{
    Input in({0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE,
              0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3F, 0x80, 0x00, 0x00, 0xAB, 0xCD, 0xEF});
    PacketBuffer& b = in.buffer;
    EXPECT_EQ(b.ReadU32(), 0x01020304u);
    EXPECT_EQ(b.ReadU32LE(), 0x04030201u);
    // The mixed form stores the low 16 bits first, each half big-endian: 01 02 03 04 gives low
    // half 0x0102 and high half 0x0304.
    EXPECT_EQ(b.ReadU32Mixed(), 0x03040102u);
    EXPECT_EQ(b.ReadS16(), -2);
    EXPECT_EQ(b.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(b.ReadF32(), 1.0f);
    EXPECT_EQ(b.ReadU24(), 0xABCDEFu);
    // The widths read add up to 4+4+4+2+8+4+3 = 29, the whole input.
    EXPECT_EQ(b.Remaining(), 0u);
    EXPECT_FALSE(b.HasError());
}

TEST(PacketBufferTest, SmartReaders)
{
    struct Case {
        Bytes bytes;
        int kind;  // 0 ReadSmart, 1 ReadSmartSigned, 2 ReadSmartLarge, 3 ReadSmartLargeNoNull
        int32_t value;
        size_t consumed;
    };
    // The first byte's top bit selects the longer form. ReadSmart subtracts 0x8000 from two bytes,
    // so C1 23 gives 0x4123. The signed form subtracts 64 from one byte or 0xC000 from two, so BF
    // FF gives -1. The large form reads two bytes, or four with the top bit masked off; its
    // two-byte 0x7FFF means -1, except in the NoNull reader, which returns 32767.
    const Case cases[] = {
        {{0x7F},                   0, 127,        1},
        {{0x80, 0x00},             0, 0,          2},
        {{0xFF, 0xFF},             0, 32767,      2},
        {{0x05, 0x80, 0x01},       0, 5,          1},
        {{0xC1, 0x23, 0x7F},       0, 0x4123,     2},
        {{0x00},                   1, -64,        1},
        {{0x7F},                   1, 63,         1},
        {{0x80, 0x00},             1, -16384,     2},
        {{0xBF, 0xFF},             1, -1,         2},
        {{0xC0, 0x00},             1, 0,          2},
        {{0xFF, 0xFF},             1, 16383,      2},
        {{0x7F, 0xFF},             2, -1,         2},
        {{0x00, 0x05},             2, 5,          2},
        {{0x80, 0x00, 0x00, 0x05}, 2, 5,          4},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 2, 0x7FFFFFFF, 4},
        {{0x7F, 0xFF},             3, 32767,      2},
    };
    for (const Case& c : cases) {
        Input in(c.bytes);
        int32_t value = 0;
        switch (c.kind) {
        case 0: value = in.buffer.ReadSmart(); break;
        case 1: value = in.buffer.ReadSmartSigned(); break;
        case 2: value = in.buffer.ReadSmartLarge(); break;
        default: value = in.buffer.ReadSmartLargeNoNull(); break;
        }
        EXPECT_EQ(value, c.value) << "kind " << c.kind << " first byte " << int(c.bytes[0]);
        // The position shows which form was chosen: 05 80 01 must stop after one byte even though
        // more input follows.
        EXPECT_EQ(in.buffer.Position(), c.consumed);
        EXPECT_FALSE(in.buffer.HasError());
    }
}

TEST(PacketBufferTest, TruncatedInputSetsTheStickyErrorAndReadsNothing)
{
    struct Case {
        Bytes bytes;
        int kind;  // which reader runs on the short input
    };
    const Case cases[] = {
        {{},                 0},  // u8
        {{0x01},             1},  // u16
        {{0x01, 0x02, 0x03}, 2},  // u32
        {{0x01, 0x02},       3},  // u24
        {{1, 2, 3, 4, 5, 6}, 4},  // u64
        {{0x80},             5},  // two-byte smart with one byte
        {{0xC0},             6},  // two-byte signed smart with one byte
        {{0x80, 0x00, 0x00}, 7},  // four-byte large smart with three bytes
        {{0x00},             8},  // two-byte large smart with one byte
        {{'a', 'b', 'c'},    9},  // string without its terminator
        {{0x00, 'a'},        10}, // versioned string without its terminator
        {{0x01, 0x02, 0x03}, 11}, // little-endian u32
        {{0x01, 0x02, 0x03}, 12}, // mixed u32
    };
    for (const Case& c : cases) {
        Input in(c.bytes);
        PacketBuffer& b = in.buffer;
        // Starts non-empty so that the check below proves a failed string read clears its output.
        String text("keep?");
        int64_t value = 0;
        switch (c.kind) {
        case 0: value = b.ReadU8(); break;
        case 1: value = b.ReadU16(); break;
        case 2: value = b.ReadU32(); break;
        case 3: value = b.ReadU24(); break;
        case 4: value = int64_t(b.ReadU64()); break;
        case 5: value = b.ReadSmart(); break;
        case 6: value = b.ReadSmartSigned(); break;
        case 7: value = b.ReadSmartLarge(); break;
        case 8: value = b.ReadSmartLarge(); break;
        case 9: value = int64_t(b.ReadString(text)); break;
        case 10: value = int64_t(b.ReadVersionedString(text)); break;
        case 11: value = b.ReadU32LE(); break;
        default: value = b.ReadU32Mixed(); break;
        }
        EXPECT_TRUE(b.HasError()) << "case " << c.kind;
        // A failed signed smart must also give a plain 0, not a zero with the bias subtracted,
        // such as -64.
        EXPECT_EQ(value, 0) << "case " << c.kind;
        if (c.kind == 9 || c.kind == 10) {
            EXPECT_TRUE(text.IsEmpty());
        }
        // The flag is sticky: even a read that would fit answers 0 now.
        b.SetPosition(0);
        // Moving the position back does not clear the flag, and the refused read must not advance
        // it either.
        EXPECT_EQ(b.ReadU8(), 0u);
        EXPECT_EQ(b.Position(), 0u);
    }
}

TEST(PacketBufferTest, StringsAreConvertedFromWindows1252)
{
    Input in({'C', 'a', 'f', 0xE9, 0x00, 0x00, 0x00, 'h', 'i', 0x00, 0x05, 0x80, 0x00, 'x', 0x00});
    PacketBuffer& b = in.buffer;
    String s("previous");
    // The return value counts source characters, not UTF-8 bytes: "Caf\xE9" is 4 characters but
    // becomes 5 bytes.
    EXPECT_EQ(b.ReadString(s), 4u);
    EXPECT_EQ(Text(s), "Caf\xC3\xA9");
    EXPECT_EQ(b.ReadString(s), 0u);  // an empty text consumes its one byte and clears
    EXPECT_TRUE(s.IsEmpty());
    // The versioned form has a zero byte in front of the text, so this read takes four bytes, from
    // position 6 to 10.
    EXPECT_EQ(b.ReadVersionedString(s), 2u);
    EXPECT_EQ(Text(s), "hi");
    EXPECT_EQ(b.ReadVersionedString(s), 0u);  // leading byte 5: only it is consumed
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(b.Position(), 11u);
    FixedString<8> euro;
    EXPECT_EQ(b.ReadCp1252FixedString(euro), 1u);
    EXPECT_EQ(Text(euro), "\xE2\x82\xAC");
    // One source byte, 0x80, grows to three in UTF-8, which must still fit the inline storage.
    EXPECT_TRUE(euro.IsInline());
    PoolString pool;
    EXPECT_EQ(b.ReadCp1252String(pool), 1u);
    EXPECT_EQ(Text(pool), "x");
    EXPECT_FALSE(b.HasError());
}

TEST(PacketBufferTest, Writers)
{
    PacketBuffer b(64);
    // Only the low eight bits are written, so 0x1FF is stored as 0xFF and raises no error.
    b.WriteU8(0x1FF);
    b.WriteU16(0xABCD);
    b.WriteU32(0x01020304);
    b.WriteU64(0x1122334455667788ull);
    b.WriteU32Mixed(0x01020304);
    b.WriteU16Placeholder();
    b.WriteU8(1);
    b.WriteU8(2);
    b.WriteU8(3);
    // The size field is found by counting back from the position: 24 - 3 - 2 = 19, where the
    // placeholder was written. The argument must therefore equal the bytes written since the
    // placeholder.
    b.PatchU16Size(3);
    // The result is the position after the write, not a byte count: 24 plus two letters and the
    // terminator is 27.
    EXPECT_EQ(b.WriteCString("ab", 2), 27u);
    b.WriteUtf8AsCp1252("\xE2\x82\xAC", 3);
    // This character has no Windows-1252 form and is written as a question mark, 0x3F.
    b.WriteUtf8AsCp1252("\xE4\xB8\xAD", 3);
    b.WriteVersionedUtf8AsCp1252("\xC3\xA9", 2);
    const Bytes expected = {0xFF, 0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x02, 0x01, 0x04, 0x03, 0x00, 0x03, 0x01, 0x02, 0x03, 'a',  'b',  0x00, 0x80,
                            0x00, 0x3F, 0x00, 0x00, 0xE9, 0x00};
    // Stops the test on a wrong length, so the comparison below does not run on a range of the
    // wrong size.
    ASSERT_EQ(b.Position(), expected.size());
    EXPECT_EQ(Bytes(b.Data(), b.Data() + expected.size()), expected);
    EXPECT_FALSE(b.HasError());

    // Round trip through the readers.
    b.SetPosition(0);
    EXPECT_EQ(b.ReadU8(), 0xFFu);
    EXPECT_EQ(b.ReadU16(), 0xABCDu);
    EXPECT_EQ(b.ReadU32(), 0x01020304u);
    EXPECT_EQ(b.ReadU64(), 0x1122334455667788ull);
}

TEST(PacketBufferTest, WritersNeverPassTheCapacity)
{
    PacketBuffer b(5);
    b.WriteU32(0xAABBCCDD);
    b.WriteU16(0x1122);  // one byte of room: nothing written
    EXPECT_TRUE(b.HasError());
    EXPECT_EQ(b.Position(), 4u);
    // A refused write leaves no first half behind: the byte at 4 still has the zero it was created
    // with.
    EXPECT_EQ(b.Data()[4], 0);

    PacketBuffer c(4);
    c.WriteUtf8AsCp1252("abcd", 4);  // needs five bytes with its terminator
    EXPECT_TRUE(c.HasError());
    EXPECT_EQ(c.Position(), 0u);

    PacketBuffer d(4);
    d.PatchU16Size(3);  // nothing was written before it
    EXPECT_TRUE(d.HasError());

    // Large enough for the whole payload, so the error can only come from the patch: 65536 is one
    // more than a 16-bit size can hold.
    PacketBuffer big(70000);
    big.WriteU16Placeholder();
    EXPECT_EQ(big.WriteBytes(nullptr, 65536), 65536u);
    big.PatchU16Size(65536);  // does not fit the size field
    EXPECT_TRUE(big.HasError());
    EXPECT_EQ(big.Data()[0], 0);
    EXPECT_EQ(big.Data()[1], 0);

    PacketBuffer e(6);
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(e.WriteBytes(source, 4), 4u);
    // WriteBytes shortens the copy and reports the count, whereas the fixed-width writers refuse
    // and set the error. Callers have to check the result, as the flag stays clear.
    EXPECT_EQ(e.WriteBytes(source, 8), 2u);  // clamped to the room left
    EXPECT_EQ(Bytes(e.Data(), e.Data() + 6), (Bytes{1, 2, 3, 4, 1, 2}));
    EXPECT_FALSE(e.HasError());
    PacketBuffer f(6);
    EXPECT_EQ(f.WriteBytes(nullptr, 3), 3u);  // a skip
    EXPECT_EQ(f.Position(), 3u);

    const uint8_t bytes[2] = {1, 2};
    // A view over const memory is read-only, so a write must fail even though there is room for
    // it.
    PacketBuffer view = PacketBuffer::View(bytes, 2);
    view.WriteU8(9);
    EXPECT_TRUE(view.HasError());
    EXPECT_EQ(bytes[0], 1);
}

TEST(PacketBufferTest, Utf8AsCp1252WritesOneBytePerStepAndNoEarlyTerminator)
{
    struct Case {
        const char* text;
        // The length is passed separately because one case contains a NUL, where strlen would
        // stop. That NUL becomes 0x3F, so a reader does not take it for the end of the text.
        size_t n;
        Bytes expected;
    };
    const Case cases[] = {
        {"\xE2\x82\xAC",     3, {0x80, 0x00}},
        {"\xE4\xB8\xAD",     3, {0x3F, 0x00}},
        {"\xF0\x9F\x98\x80", 4, {0x3F, 0x00}},        // a four-byte form is one character
        {"a\xC3",            2, {'a', 0x3F, 0x00}},   // cut-off sequence
        {"a\0b",             3, {'a', 0x3F, 'b', 0x00}},
    };
    for (const Case& c : cases) {
        PacketBuffer b(16);
        b.WriteUtf8AsCp1252(c.text, c.n);
        EXPECT_EQ(Bytes(b.Data(), b.Data() + b.Position()), c.expected);
        EXPECT_EQ(b.Position(), Utf8CodePointCount(c.text, c.n));
    }
}

TEST(LauncherMessageTest, WritesBigEndianAndClamps)
{
    LauncherMessage m(7);
    m.WriteU16(13);
    m.WriteU16(1);
    m.WriteU8(0x2A);
    const uint8_t body[4] = {9, 9, 9, 9};
    // The header fields use 2 + 2 + 1 = 5 of the 7 bytes, so only two of the four body bytes fit.
    EXPECT_EQ(m.WriteBytes(body, 4), 2u);
    EXPECT_EQ(Bytes(m.Data(), m.Data() + 7), (Bytes{0x00, 0x0D, 0x00, 0x01, 0x2A, 9, 9}));
    m.WriteU8(1);
    EXPECT_TRUE(m.HasError());
}

TEST(PacketBufferTest, ResizeUninitialisedGivesAWritableBufferOfThatLength)
{
    const uint8_t seen[3] = { 1, 2, 3 };
    // From a read-only view with an error, and from an owned buffer of another length.
    PacketBuffer view = PacketBuffer::View(seen, sizeof seen);
    (void)view.ReadU32();
    ASSERT_TRUE(view.HasError());
    PacketBuffer owned(7);
    owned.SetPosition(5);
    // Both start in a state the resize has to undo: one is read-only with its error set, the other
    // has position 5 and length 7.
    for (PacketBuffer* buffer : { &view, &owned }) {
        buffer->ResizeUninitialised(6);
        EXPECT_EQ(buffer->Length(), 6u);
        EXPECT_EQ(buffer->Position(), 0u);
        EXPECT_FALSE(buffer->HasError());
        ASSERT_NE(buffer->MutableData(), nullptr);
        buffer->WriteU16(0x0102);
        buffer->WriteU32(0x03040506);
        EXPECT_FALSE(buffer->HasError());
        // The two writes cover all six bytes before they are compared, so the test assumes nothing
        // about the contents right after the resize.
        EXPECT_EQ(Bytes(buffer->Data(), buffer->Data() + 6), (Bytes { 1, 2, 3, 4, 5, 6 }));
        // A write past the new length is refused like any other.
        buffer->WriteU8(7);
        EXPECT_TRUE(buffer->HasError());
    }
    // The view's bytes were never written through.
    EXPECT_EQ(seen[0], 1);
    // Zero is a valid length, not an error case.
    owned.ResizeUninitialised(0);
    EXPECT_EQ(owned.Length(), 0u);
}

TEST(PacketBufferTest, CStringReadStopsAtTheBufferEnd)
{
    struct Case {
        Bytes bytes;
        uint64_t start;
        size_t length;
        std::string text;
        uint64_t position;
        bool error;
    };
    // On failure the position stays where the read began and the text is cleared. The scan for a
    // terminator starts at the position: from 3 in "ab\0c" only the c is left, so the earlier NUL
    // does not count.
    const Case cases[] = {
        {{'a', 'b', 0, 'c'},  0, 2, "ab", 3, false},
        {{'a', 'b', 0, 'c'},  3, 0, "",   3, true},   // the last byte is not a terminator
        {{'a', 'b', 'c'},     0, 0, "",   0, true},   // no terminator anywhere
        {{'a', 'b', 0},       3, 0, "",   3, true},   // at the end: nothing left to read
        {{},                  0, 0, "",   0, true},
    };
    for (const Case& c : cases) {
        Input in(c.bytes);
        in.buffer.SetPosition(c.start);
        String s("previous");
        EXPECT_EQ(in.buffer.ReadCString(s), c.length) << test::ToHex(c.bytes.data(), c.bytes.size()) << " @" << c.start;
        EXPECT_EQ(Text(s), c.text) << test::ToHex(c.bytes.data(), c.bytes.size()) << " @" << c.start;
        EXPECT_EQ(in.buffer.Position(), c.position) << test::ToHex(c.bytes.data(), c.bytes.size()) << " @" << c.start;
        EXPECT_EQ(in.buffer.HasError(), c.error) << test::ToHex(c.bytes.data(), c.bytes.size()) << " @" << c.start;
    }
}

TEST(PacketBufferTest, MarkedStrings)
{
    struct Case {
        Bytes bytes;
        bool marked;
        size_t length;
        std::string text;
        uint64_t consumed;
        bool error;
    };
    // With marked set, a leading byte comes before the text: 1 stands for no text, 0 for a text
    // that follows. If that text is unterminated the marker is given back too, so the position
    // returns to 0. Length counts source characters, consumed counts bytes: 00 E9 78 00 gives 2
    // and 4.
    const Case cases[] = {
        {{1, 'A', 0},       true,  0, "",         1, false},  // a set marker: only it is read
        {{0, 'A', 0},       true,  1, "A",        3, false},
        {{0, 0},            true,  0, "",         2, false},  // an empty text still takes its NUL
        {{0, 0xE9, 'x', 0}, true,  2, "\xC3\xA9x", 4, false},
        {{0, 'A', 'B'},     true,  0, "",         0, true},   // unterminated: nothing consumed
        {{0},               true,  0, "",         0, true},
        {{},                true,  0, "",         0, true},
        {{'A', 0},          false, 1, "A",        2, false},
        {{'A'},             false, 0, "",         0, true},
    };
    for (const Case& c : cases) {
        Input in(c.bytes);
        String s("previous");
        EXPECT_EQ(in.buffer.ReadOptionalCString(s, c.marked), c.length) << test::ToHex(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Text(s), c.text) << test::ToHex(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(in.buffer.Position(), c.consumed) << test::ToHex(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(in.buffer.HasError(), c.error) << test::ToHex(c.bytes.data(), c.bytes.size());
    }
}

// Every byte Windows-1252 defines, converted by the C library's iconv as the reference. One iconv
// run converts them all, each followed by a NUL, which no converted byte contains; the output comes
// back as one line of hex pairs.
TEST(PacketBufferTest, MarkedStringsMatchIconvForEveryDefinedByte)
{
    std::vector<uint8_t> defined;
    // Starts at 1 because 0 is the terminator and cannot occur inside a text.
    for (int b = 1; b < 256; ++b) {
        // Windows-1252 leaves these five values undefined, so the reference has no answer for
        // them.
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            defined.push_back(uint8_t(b));
    }
    // Octal escapes: the shell's printf need not know hexadecimal ones.
    std::string script = "printf '";
    for (uint8_t b : defined) {
        char octal[16];
        // 0xE9 becomes \351\000, eight characters that fit the array with their NUL. Escaping
        // every byte also keeps a raw quote or percent sign out of the shell's quoted printf
        // format.
        std::snprintf(octal, sizeof octal, "\\%03o\\000", unsigned(b));
        script += octal;
    }
    // The -v option stops od from replacing repeated lines with an asterisk, and tr removes the
    // spaces and line ends so that everything arrives as one line.
    script += "' | iconv -f CP1252 -t UTF-8 | od -An -v -tx1 | tr -d ' \\n'";
    std::vector<std::string> lines = test::RunCommandLines(script);
    ASSERT_EQ(lines.size(), 1u) << "iconv and od must be installed";
    // Starts with one empty entry to append to; each 00 pair closes the current entry and opens
    // the next. For byte 0x80 the pairs e2 82 ac 00 yield the entry "e282ac".
    std::vector<std::string> expected(1);
    for (size_t i = 0; i + 1 < lines[0].size(); i += 2) {
        std::string pair = lines[0].substr(i, 2);
        if (pair == "00")
            expected.emplace_back();
        else
            expected.back() += pair;
    }
    expected.pop_back();  // what follows the last NUL
    // Entries are matched to source bytes by index, so the counts must agree before the loop below
    // reads expected[i].
    ASSERT_EQ(expected.size(), defined.size());
    for (size_t i = 0; i < defined.size(); ++i) {
        Input in({0, defined[i], 0});
        String s;
        EXPECT_EQ(in.buffer.ReadOptionalCString(s, true), 1u);
        EXPECT_EQ(test::ToHex(s.Begin(), s.Length()), expected[i]) << "byte " << test::ToHex(&defined[i], 1);
        EXPECT_EQ(in.buffer.Position(), 3u);
    }
}

} // namespace
} // namespace hvn
