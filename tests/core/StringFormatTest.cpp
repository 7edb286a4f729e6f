/*
 * Compares the printf-style members of String and FixedString with snprintf on the same arguments,
 * then checks the capacities and allocations behind them. Printf replaces the text while
 * AppendFormat adds to it. The allocation counter is global, so the tests compare readings taken
 * before and after an operation.
 */
#include "core/FixedString.h"
#include "core/String.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace hvn {
namespace {

std::string Text(const String& s)
{
    return std::string(s.Begin(), s.Length());
}

// Each row formats the same arguments with the C library and with the string types.
TEST(StringFormatTest, AgreesWithSnprintf)
{
    char expected[512];
    String s;
    FixedString<16> f;
// The arguments are expanded four times, so they must have no side effects. Because s and f carry
// over from row to row, each Printf also has to replace the text left by the row before.
#define KILN_FORMAT_CASE(...)                                       \
    do {                                                            \
        std::snprintf(expected, sizeof(expected), __VA_ARGS__);     \
        EXPECT_EQ(Text(s.Printf(__VA_ARGS__)), expected);           \
        EXPECT_EQ(Text(f.Printf(__VA_ARGS__)), expected);           \
        EXPECT_EQ(Text(String::CreateFormatted(__VA_ARGS__)), expected); \
    } while (0)
    KILN_FORMAT_CASE("%d", -2147483647 - 1);
    KILN_FORMAT_CASE("%u|%x|%X|%o", 4294967295u, 0xdeadbeefu, 0xabcu, 8u);
    KILN_FORMAT_CASE("%lld %llu", -9223372036854775807LL, 18446744073709551615ULL);
    KILN_FORMAT_CASE("%08.3f|%-8.2e|%g", 3.14159, 12345.678, 0.0001);
    KILN_FORMAT_CASE("%s/%s", "path", "file name with spaces");
    KILN_FORMAT_CASE("%-10s|%10s|", "left", "right");
    KILN_FORMAT_CASE("%c%c%%", 'a', 'b');
    KILN_FORMAT_CASE("%.3s", "truncated");
    KILN_FORMAT_CASE("%s", "");
    KILN_FORMAT_CASE("/l=%i/client_config.ws?binaryType=%s", 0, "2");
    // At 300 characters this still fits the 512-byte reference buffer but is far beyond the 16
    // given to the FixedString.
    KILN_FORMAT_CASE("%300s", "wide");
#undef KILN_FORMAT_CASE
}

TEST(StringFormatTest, GrowthWhenTheTextDoesNotFit)
{
    String empty;
    empty.AppendFormat("%s", "01234567890123456789");
    EXPECT_EQ(empty.Length(), 20u);
    EXPECT_EQ(empty.Capacity(), 20u);

    String five;
    five.AppendCString("abcde");  // capacity 8 by the growth rule
    ASSERT_EQ(five.Capacity(), 8u);
    five.AppendFormat("%s", "01234567890123456789");
    EXPECT_EQ(Text(five), "abcde01234567890123456789");
    // Formatting grows to exactly what is needed, 5 + 20 = 25, unlike the append above, which
    // rounded 5 up to 8.
    EXPECT_EQ(five.Capacity(), 25u);

    String s("old text");
    s.Printf("%d", 42);
    EXPECT_EQ(Text(s), "42");
    s.AppendFormat("-%d", 7);
    EXPECT_EQ(Text(s), "42-7");
}

TEST(StringFormatTest, EmptyResultIntoEmptyStringAllocatesNothing)
{
    // Read before the String is constructed, so an allocation by the constructor would be caught
    // as well.
    uint64_t before = types_alloc::AllocationCount();
    String s;
    s.AppendFormat("%s", "");
    EXPECT_TRUE(s.IsSentinel());
    EXPECT_EQ(types_alloc::AllocationCount(), before);
}

TEST(StringFormatTest, FixedStringPrintfSpillsToDoubleTheInlineCapacity)
{
    FilePath path;
    uint64_t before = types_alloc::AllocationCount();
    path.Printf("%s", "short");
    EXPECT_TRUE(path.IsInline());
    EXPECT_EQ(types_alloc::AllocationCount(), before);
    std::string wide(300, 'w');
    path.Printf("%s", wide.c_str());
    EXPECT_FALSE(path.IsInline());
    // The spilled capacity is 518 even though the text needs only 300, so it is not the exact fit
    // that String makes.
    EXPECT_EQ(path.Capacity(), 518u);
    EXPECT_EQ(Text(path), wide);
}

TEST(StringFormatTest, ByteSizeThresholds)
{
    struct Case {
        uint64_t size;
        const char* text;
    };
    // A unit changes only once the size is past its limit: 1024 is still bytes, and 1048576 is
    // still 1024.000KB. One byte more divides by the next unit, so 1025 / 1024 rounds to 1.001 and
    // 1048577 / 1048576 to 1.000.
    const Case cases[] = {
        {0,        "0 bytes"},
        {1024,     "1024 bytes"},
        {1025,     "1.001KB"},
        {1048576,  "1024.000KB"},
        {1048577,  "1.000MB"},
        {5u << 20, "5.000MB"},
    };
    FixedString<32> out;
    for (const Case& c : cases)
        EXPECT_STREQ(FormatByteSize(out, c.size), c.text) << c.size;
}

} // namespace
} // namespace hvn
