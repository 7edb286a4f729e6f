/*
 * Tests the UTF-8 decoder, the cp1252 conversions in both directions, form encoding and Base64,
 * with small tables and against outside references: a Python script under tools and the base64
 * command. Bytes travel to the script as hex, which holds no characters special to the shell. Each
 * input gets one line back, so the number of lines is asserted before they are indexed. The tests
 * need python3 and base64 to be runnable and the binary directory to be writable.
 */
#include "core/Allocator.h"
#include "core/Base64.h"
#include "core/FormEncoding.h"
#include "core/String.h"
#include "core/TextEncoding.h"
#include "ProcessOutput.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <string>

namespace hvn {
namespace {

std::string EncodedText(const String& s)
{
    return std::string(s.Begin(), s.Length());
}

const std::string kTools = hvn::test::SourceDir() + "/tools/";

TEST(Utf8DecodeTest, Steps)
{
    struct Case {
        const char* bytes;
        size_t length;
        uint32_t codePoint;
        size_t advance;
    };
    // The lead byte gives its low bits and each following byte six more: E2 82 AC yields 2, 2 and
    // 2C, which makes 20AC. A cut-off sequence advances by a single byte, so the bytes after it
    // are decoded again on their own.
    const Case cases[] = {
        {"A",                1, 'A',    1},
        {"\xC3\xA9",         2, 0xE9,   2},
        {"\xC3",             1, 0,      1},  // cut off: 0, one byte
        {"\xE2\x82\xAC",     3, 0x20AC, 3},
        {"\xE2\x82",         2, 0,      1},
        {"\xF0\x9F\x98\x80", 4, kReplacementCharacter, 4},  // four-byte form: one character
        {"\xF0\x9F\x98",     3, 0,      1},
        {"\xFF",             1, kReplacementCharacter, 1},
        {"\x85",             1, 0x05,   1},  // stray continuation byte
    };
    for (const Case& c : cases) {
        size_t position = 0;
        EXPECT_EQ(Utf8DecodeNext(c.bytes, position, c.length), c.codePoint) << c.bytes;
        EXPECT_EQ(position, c.advance) << c.bytes;
    }
    // At the end the decoder returns 0 and stays put. A cut-off sequence returns 0 too, so a loop
    // must test the position and not the result.
    size_t position = 3;
    EXPECT_EQ(Utf8DecodeNext("abc", position, 3), 0u);
    EXPECT_EQ(position, 3u);
    // The count is one more than the number of decoded characters: three here give 4, and an empty
    // text gives 1.
    EXPECT_EQ(Utf8CodePointCount("a\xC3\xA9\xF0\x9F\x98\x80", 7), 4u);
    EXPECT_EQ(Utf8CodePointCount("", 0), 1u);
}

TEST(Utf8DecodeTest, TruncatedInputNeverReadsPastTheEnd)
{
    // Every prefix of a mixed text is decoded from an exact-size heap copy, so AddressSanitizer
    // sees any read past the end.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    for (size_t n = 0; n <= text.size(); ++n) {
        char* copy = new char[n ? n : 1];
        std::memcpy(copy, text.data(), n);
        size_t position = 0;
        size_t steps = 0;
        while (position < n) {
            Utf8DecodeNext(copy, position, n);
            ++steps;
        }
        EXPECT_EQ(position, n);
        EXPECT_EQ(Utf8CodePointCount(copy, n), steps + 1);
        delete[] copy;
    }
}

TEST(Cp1252Test, CodePointToByte)
{
    struct Case {
        uint32_t codePoint;
        uint8_t byte;
    };
    // The code 0x10041 catches a lookup that keeps only 16 bits, which would take it for 0x41. The
    // codes 0x80 and 0x9F become question marks, since the bytes of those values stand for 0x20AC
    // and 0x0178.
    const Case cases[] = {
        {0x41, 0x41}, {0xE9, 0xE9}, {0xA0, 0xA0}, {0x20AC, 0x80}, {0x2122, 0x99}, {0x0178, 0x9F},
        {0x0080, '?'}, {0x009F, '?'}, {0x4E2D, '?'}, {0x1F600, '?'}, {0x10041, '?'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodePointToCp1252(c.codePoint), c.byte) << std::hex << c.codePoint;
}

TEST(Cp1252Test, AllBytesAgreeWithPythonCodecs)
{
    std::string args;
    std::vector<std::string> inputs;
    for (int b = 0; b < 256; ++b) {
        inputs.push_back(std::string(1, char(b)));
    }
    // Mixes assigned bytes with the five that cp1252 leaves unassigned, to show that those do not
    // disturb their neighbours.
    inputs.push_back("Caf\xE9 \x80 \x93quoted\x94 \x81\x8D\x8F\x90\x9D end");
    for (const std::string& input : inputs)
        args += " " + test::ToHex(input);
    std::vector<std::string> expected = test::RunCommandLines("python3 " + kTools + "text_reference.py cp1252-to-utf8" + args);
    ASSERT_EQ(expected.size(), inputs.size());
    String out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Cp1252ToUtf8(inputs[i].data(), inputs[i].size(), out);
        EXPECT_EQ(test::ToHex(EncodedText(out)), expected[i]) << "input " << test::ToHex(inputs[i]);
        // Every byte that has a code point comes back through the reverse conversion.
        std::string back;
        size_t position = 0;
        while (position < out.Length())
            back.push_back(char(CodePointToCp1252(Utf8DecodeNext(out.Begin(), position, out.Length()))));
        // Leaves out the mixed text, whose unassigned bytes are lost, and single bytes that gave
        // no output, as nothing is left of them to convert back.
        if (inputs[i].size() == 1 && !out.IsEmpty()) {
            EXPECT_EQ(back, inputs[i]);
        }
    }
}

TEST(Cp1252Test, EveryBmpCodePointAgreesWithPythonCodecs)
{
    // The whole 16-bit range except the surrogates, in chunks that fit a command-line argument.
    std::vector<std::string> chunks;
    std::string args;
    // Eight chunks of 0x2000 codes; chunk i starts at code i * 0x2000, which helps to place a
    // mismatch.
    for (uint32_t start = 0; start < 0x10000; start += 0x2000) {
        std::string utf8;
        for (uint32_t cp = start; cp < start + 0x2000; ++cp) {
            // Surrogates have no valid UTF-8 form. They fill a quarter of chunk 6, so that chunk
            // still has content.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            if (cp < 0x80) {
                utf8.push_back(char(cp));
            } else if (cp < 0x800) {
                // Shifts bind tighter than the bitwise or, so this is 0xC0 | (cp >> 6): code 0xE9
                // gives C3 A9.
                utf8.push_back(char(0xC0 | cp >> 6));
                utf8.push_back(char(0x80 | (cp & 0x3F)));
            } else {
                utf8.push_back(char(0xE0 | cp >> 12));
                utf8.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                utf8.push_back(char(0x80 | (cp & 0x3F)));
            }
        }
        chunks.push_back(utf8);
        args += test::ToHex(utf8) + "\n";
    }
    // Too long for a command line: the chunks go through a file on standard input.
    std::string path = hvn::test::BinaryDir() + "/cp1252-chunks.txt";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(args.c_str(), file);
    std::fclose(file);
    std::vector<std::string> expected =
        test::RunCommandLines("python3 " + kTools + "text_reference.py utf8-to-cp1252 < " + path);
    // Removed before the assertion, since a failing ASSERT leaves the test at once.
    std::remove(path.c_str());
    ASSERT_EQ(expected.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string ours;
        size_t position = 0;
        while (position < chunks[i].size())
            ours.push_back(char(CodePointToCp1252(Utf8DecodeNext(chunks[i].data(), position, chunks[i].size()))));
        // Python encodes U+0000 as 00 like every other ASCII character.
        EXPECT_EQ(test::ToHex(ours), expected[i]) << "chunk " << i;
    }
}

TEST(Cp1252Test, ConvertingAStringIntoItself)
{
    String s("Caf\xE9");
    // The source holds 4 bytes and the result needs 5, written to the same string, so the source
    // must stay readable until it has been converted.
    Cp1252ToUtf8(s.Begin(), s.Length(), s);
    EXPECT_EQ(EncodedText(s), "Caf\xC3\xA9");
}

// Decoded strings are kept from one message to the next: a text that fits the buffer the string
// holds is written over it, shorter or empty, without a new allocation.
TEST(Cp1252Test, AStringWithRoomIsWrittenOverInPlace)
{
    String s;
    Cp1252ToUtf8("a longer first text", 19, s);
    const char* buffer = s.Begin();
    // Read after the first conversion, which had to allocate. The outcomes below are kept in
    // locals and checked once the count is taken, so no check runs within the counted stretch.
    const uint64_t before = SystemAllocator::AllocationCount();
    Cp1252ToUtf8("Caf\xE9", 4, s);
    const std::string shorter(s.Begin(), s.End());
    const bool sameBuffer = s.Begin() == buffer;
    // Length 0 means the x must not be converted. The next input has two bytes, but both are
    // unassigned. Either way the text ends up empty and the buffer must be kept.
    Cp1252ToUtf8("x", 0, s);
    const size_t afterEmpty = s.Length();
    Cp1252ToUtf8("\x81\x8D", 2, s);
    const size_t afterUnassigned = s.Length();
    Cp1252ToUtf8("ab", 2, s);
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    EXPECT_EQ(shorter, "Caf\xC3\xA9");
    EXPECT_TRUE(sameBuffer);
    EXPECT_EQ(afterEmpty, 0u);
    EXPECT_EQ(afterUnassigned, 0u);
    EXPECT_STREQ(s.CStr(), "ab");
    EXPECT_EQ(s.Begin(), buffer);
    EXPECT_EQ(allocations, 0u);
    // A longer text than the buffer holds still gets a buffer of its own.
    Cp1252ToUtf8("a text longer than the first one was", 36, s);
    EXPECT_STREQ(s.CStr(), "a text longer than the first one was");
}

TEST(FormEncodeTest, AgreesWithPythonQuotePlus)
{
    const std::vector<std::string> inputs = {
        "plain", "a b", "+~&=?/#%", "caf\xC3\xA9 \xE2\x82\xAC", "\xE4\xB8\xAD\xE6\x96\x87", "*-._", "\xF0\x9F\x98\x80",
        "key=value&other=1", "",
    };
    std::string args;
    // The quotes matter for the empty input: without them the shell would pass no argument for it
    // and the results would come up one short.
    for (const std::string& input : inputs)
        args += " '" + test::ToHex(input) + "'";
    std::vector<std::string> expected = test::RunCommandLines("python3 " + kTools + "text_reference.py form-encode" + args);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        String encoded = FormEncode(String(inputs[i].c_str()));
        EXPECT_EQ(test::ToHex(EncodedText(encoded)), expected[i]) << inputs[i];
    }
}

TEST(FormEncodeTest, FormFieldsCannotInjectFields)
{
    String query("/ms?m=0");
    String::AppendFormField(query, "a", "b");
    EXPECT_EQ(EncodedText(query), "/ms?m=0&a=b");
    // The ampersand and equals sign in a value are escaped to %26 and %3D, so it stays one field;
    // names are escaped too. The two UTF-8 bytes of the accented letter come out as the one cp1252
    // byte E9, and the space as a plus.
    String::AppendFormField(query, "user", "x&admin=1");
    String::AppendFormField(query, "k=v", "caf\xC3\xA9 ok");
    EXPECT_EQ(EncodedText(query), "/ms?m=0&a=b&user=x%26admin%3D1&k%3Dv=caf%E9+ok");
}

TEST(Base64Test, Rfc4648VectorsAndVariantAlphabet)
{
    const Base64Codec& codec = Base64Codec::Instance();
    struct Case {
        const char* bytes;
        size_t n;
        const char* standard;
        const char* variant;
    };
    // FB FF splits into the six-bit values 62, 63 and 60. It is the only row to use 62 and 63,
    // where the alphabets differ: +/ in one, *- in the other.
    const Case cases[] = {
        {"",       0, "",         ""},
        {"f",      1, "Zg==",     "Zg=="},
        {"fo",     2, "Zm8=",     "Zm8="},
        {"foo",    3, "Zm9v",     "Zm9v"},
        {"foob",   4, "Zm9vYg==", "Zm9vYg=="},
        {"fooba",  5, "Zm9vYmE=", "Zm9vYmE="},
        {"foobar", 6, "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF", 2, "+/8=",   "*-8="},
    };
    for (const Case& c : cases) {
        // The prefix shows that encoding appends to the text already there.
        String standard("prefix:");
        Base64Encode(standard, c.bytes, c.n, codec.StandardAlphabet());
        EXPECT_EQ(EncodedText(standard), std::string("prefix:") + c.standard);
        String variant;
        Base64Encode(variant, c.bytes, c.n, codec.VariantAlphabet());
        EXPECT_EQ(EncodedText(variant), c.variant);
        for (const char* text : {c.standard, c.variant}) {
            uint8_t decoded[16] = {};
            size_t length = std::strlen(text);
            // The limit ignores padding: Zg== gives (3 * 4) / 4 = 3, yet one byte is written. The
            // longest text has 8 characters, so at most 6 of the 16 bytes are used.
            size_t written = codec.Decode(text, length, decoded, (3 * length) / 4);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), written), std::string(c.bytes, c.n)) << text;
        }
    }
    EXPECT_EQ(codec.DecodeValue('+'), 62);
    EXPECT_EQ(codec.DecodeValue('*'), 62);
    EXPECT_EQ(codec.DecodeValue('/'), 63);
    EXPECT_EQ(codec.DecodeValue('-'), 63);
    EXPECT_EQ(codec.DecodeValue('='), -1);
    EXPECT_EQ(codec.DecodeValue(200), -1);
}

TEST(Base64Test, RandomBytesAgreeWithCoreutils)
{
    std::mt19937 random(1234);
    std::string path = hvn::test::BinaryDir() + "/base64-input.bin";
    // Sizes 1, 2 and 3 end in two, one and no padding characters.
    for (size_t n : {1u, 2u, 3u, 57u, 100u, 1001u}) {
        std::string bytes(n, '\0');
        for (char& b : bytes)
            b = char(random());
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, n, file);
        std::fclose(file);
        // Without -w0 the command wraps its output at 76 characters, and 100 or 1001 bytes would
        // give several lines.
        std::vector<std::string> expected = test::RunCommandLines("base64 -w0 " + path);
        ASSERT_EQ(expected.size(), 1u);
        String encoded;
        Base64Encode(encoded, bytes.data(), n, Base64Codec::Instance().StandardAlphabet());
        EXPECT_EQ(EncodedText(encoded), expected[0]);
        std::string decoded(n, '\0');
        // The limit is exactly n, with no room for padding: for n = 1 the text has 4 characters,
        // and three quarters of that would be 3.
        size_t written = Base64Codec::Instance().Decode(encoded.Begin(), encoded.Length(),
                                                        reinterpret_cast<uint8_t*>(decoded.data()), n);
        EXPECT_EQ(written, n);
        EXPECT_EQ(decoded, bytes);
    }
    std::remove(path.c_str());
}

} // namespace
} // namespace hvn
