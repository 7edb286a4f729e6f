/*
 * Covers the path from a captured call stack to the text block that is printed for it. Raw
 * addresses are captured, resolved into frames with module and symbol names, cut before the entry
 * function, and formatted between a header and a footer. The helpers that shorten symbols, trim
 * paths and build text in a bounded buffer are tested alone, and one test runs capture and
 * resolution on the live stack.
 */
#include "core/CallStackText.h"

#include "core/StackTrace.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hvn {

// Kept out of the anonymous namespace and out of line so the program exports it and the dynamic
// loader can name it.
__attribute__((noinline)) int32_t CaptureFromNamedTestFunction(StackTraceRecord& record)
{
    int32_t count = CaptureStackTrace(1, kMaxStackFrames, record.slots);
    // Without a statement after the call the compiler could turn it into a tail jump. This
    // function's frame would then be gone during the capture and its name missing from the trace.
    asm volatile("" ::: "memory");
    return count;
}

namespace {

// The newline is dropped from each line, and a last line without one still counts, so the footer
// is seen as a line of its own.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(CallStackTextTest, ShortenSymbolName)
{
    struct Case {
        const char* name;
        const char* shortened;
    };
    // What comes before the parenthesis survives in every row; only a qualifier inside the
    // argument list may go.
    const Case cases[] = {
        {"Foo::Bar(Foo::Baz&)",                 "Foo::Bar(Baz&)"},
        {"Foo::Bar::Run(Foo::Baz const&)",      "Foo::Bar::Run(Foo::Baz const&)"},
        {"plain_function(int)",                 "plain_function(int)"},
        {"hvn::Thing::Go(hvn::Other*)",         "hvn::Thing::Go(Other*)"},
        {"hvn::Thing::Go(hvn::Other*, hvn::Q)", "hvn::Thing::Go(hvn::Other*, hvn::Q)"},
        {"ns::inner::run(ns::inner::x)",        "ns::inner::run(ns::inner::x)"},
        {"A::B(A::C)",                          "A::B(C)"},
        {"::Bar(int)",                          "::Bar(int)"},
    };
    for (const Case& c : cases) {
        char symbol[512];
        // The name is edited in place, so the literal is copied into a writable buffer first.
        std::strcpy(symbol, c.name);
        ShortenSymbolName(symbol);
        EXPECT_STREQ(symbol, c.shortened) << c.name;
    }
}

TEST(CallStackTextTest, TrimModulePath)
{
    struct Case {
        const char* path;
        const char* trimmed;
    };
    // The second path holds two known directories, and kiln/bin wins although liblibs comes
    // earlier. A path with none of them stays whole.
    const Case cases[] = {
        {"/opt/game/kiln/bin/kiln",              "kiln/bin/kiln"},
        {"/usr/lib/liblibs/kiln/bin/libfoo.so",  "kiln/bin/libfoo.so"},
        {"/x/liblibs/libz.so",                   "liblibs/libz.so"},
        {"/Apps/K.app/Contents/MacOS/kiln",      "Contents/MacOS/kiln"},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6",  "/usr/lib/x86_64-linux-gnu/libc.so.6"},
    };
    for (const Case& c : cases) {
        char module[256];
        std::strcpy(module, c.path);
        TrimModulePath(module);
        EXPECT_STREQ(module, c.trimmed) << c.path;
    }
}

std::string Block(const std::vector<StackFrameInfo>& frames)
{
    FixedString<8192> out;
    FormatStackBlock(out, frames);
    return out.CStr();
}

TEST(CallStackTextTest, EmptyTraceGivesHeaderAndFooterOnly)
{
    std::string text;
    // The name is given to a short-lived thread, so the thread running the tests keeps its own.
    // The join below makes the text safe to read here.
    std::thread thread([&] {
        SetThreadName("Formatter");
        text = Block({});
    });
    thread.join();
    auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(lines[0].rfind(",-- callstack (Thread: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" Formatter) (Main function: "), std::string::npos) << lines[0];
    // The header is filled up with dashes to the footer's width: one corner character plus 78
    // dashes makes 79.
    EXPECT_EQ(lines[0].size(), 79u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "----");
    EXPECT_EQ(lines[1], "`" + std::string(78, '-'));
    EXPECT_NE(text.back(), '\n');
}

TEST(CallStackTextTest, FrameLines)
{
    std::vector<StackFrameInfo> frames(5);
    frames[0].address = 0x1234;
    std::strcpy(frames[0].module, "kiln/bin/kiln");
    std::strcpy(frames[0].symbol, "hvn::Run()");
    frames[0].symbolAddress = 0x1200;
    frames[1].address = 0x7F00DEADBEEF; // unknown to the loader: absolute, nothing else
    frames[2].address = 0x500;
    std::strcpy(frames[2].symbol, "Start");
    frames[2].symbolAddress = 0x500; // starts at the address: no offset
    frames[3].address = 0xABCDEF123456;
    std::strcpy(frames[3].module, "libx.so");
    frames[3].line = 42;
    frames[4].address = 0x10;
    std::strcpy(frames[4].symbol, "Later");
    frames[4].symbolAddress = 0x20; // starts above the address: no offset

    auto lines = Lines(Block(frames));
    ASSERT_EQ(lines.size(), 7u);
    // Addresses are padded to twelve hex digits, while the offset is decimal: 0x1234 - 0x1200 =
    // 0x34 = 52.
    EXPECT_EQ(lines[1], "| 000000001234, kiln/bin/kiln: hvn::Run() + 52");
    EXPECT_EQ(lines[2], "| 7F00DEADBEEF");
    EXPECT_EQ(lines[3], "| 000000000500: Start");
    EXPECT_EQ(lines[4], "| ABCDEF123456, libx.so(42)");
    EXPECT_EQ(lines[5], "| 000000000010: Later");
}

TEST(CallStackTextTest, ResolvedTraceNamesOurFunctionAndStopsBeforeMain)
{
    StackTraceRecord record;
    record.count = CaptureFromNamedTestFunction(record);
    ASSERT_GT(record.count, 2);
    std::vector<StackFrameInfo> frames;
    ResolveStackTrace(frames, record);
    ASSERT_FALSE(frames.empty());
    // Resolving may return fewer frames than were captured, since main and its callers are cut
    // off.
    EXPECT_LE(frames.size(), size_t(record.count));
    bool named = false;
    for (const StackFrameInfo& frame : frames) {
        EXPECT_STRNE(frame.symbol, "main");
        // The opening parenthesis in the pattern requires a demangled name with its argument list;
        // a mangled symbol would not match.
        named |= std::strstr(frame.symbol, "hvn::CaptureFromNamedTestFunction(") != nullptr;
    }
    EXPECT_TRUE(named) << Block(frames);
    // Addresses are made relative to their module.
    EXPECT_LT(frames[0].address, record.slots[0]);
    EXPECT_NE(frames[0].module[0], '\0');
}

TEST(CallStackTextTest, CutAtEntryFunction)
{
    std::vector<StackFrameInfo> frames(4);
    std::strcpy(frames[0].symbol, "Work");
    std::strcpy(frames[1].symbol, "mainly");
    std::strcpy(frames[2].symbol, "main");
    std::strcpy(frames[3].symbol, "__libc_start_call_main");
    // The result is the number of frames to keep. "mainly" at index 1 must not count as "main", so
    // the cut falls at index 2.
    EXPECT_EQ(CutAtEntryFunction(frames.data(), frames.size()), 2u);
    // With no entry function among the frames, all of them are kept.
    EXPECT_EQ(CutAtEntryFunction(frames.data(), 2), 2u);
}

TEST(CallStackTextTest, BuilderCutsInsteadOfOverflowing)
{
    char buffer[8];
    StackTextBuilder out(buffer, sizeof(buffer));
    out.Append("abcdefghijkl");
    // Eight bytes leave room for seven characters and the terminator; the rest is dropped.
    EXPECT_STREQ(out.Text(), "abcdefg");
    char numbers[64];
    StackTextBuilder digits(numbers, sizeof(numbers));
    // The smallest 64-bit value cannot be written as one literal, and its magnitude does not fit
    // the signed type, so it catches a formatter that simply negates.
    digits.AppendDecimal(-9223372036854775807LL - 1);
    digits.AppendChar(' ');
    // The width is a minimum: sixteen digits are written in full although twelve are asked for,
    // while 0xAB is padded to four.
    digits.AppendHex(0xFFFFFFFFFFFFFFFFull, 12);
    digits.AppendChar(' ');
    digits.AppendHex(0xAB, 4);
    EXPECT_STREQ(digits.Text(), "-9223372036854775808 FFFFFFFFFFFFFFFF 00AB");
}

} // namespace
} // namespace hvn
