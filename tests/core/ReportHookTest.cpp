/*
 * Exercises the report path from the caller to whichever hook is current: first the default one,
 * read back through captured standard error, then a recording hook that is pushed and popped. The
 * remaining tests cover the thread label and the composed report text, which combines a heading,
 * the formatted message and a call stack naming the thread.
 */
#include "core/ReportHook.h"

#include "core/Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace hvn {
namespace {

TEST(ReportHookTest, DefaultHookWritesToStandardError)
{
    struct Case {
        const char* text;
        const char* format;
        const char* written;
    };
    // A formatted message comes out first on its own line, followed by the location; the text is
    // added after the location only when there is one.
    const Case cases[] = {
        {"disk full", nullptr,   "Game.cpp(12): disk full\n"},
        {nullptr,     nullptr,   "Game.cpp(12)\n"},
        {"bad value", "got %d",  "got 7\nGame.cpp(12): bad value\n"},
        {nullptr,     "got %d",  "got 7\nGame.cpp(12)\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        if (c.format)
            Report(c.text, "Game.cpp", 12, c.format, 7);
        else
            Report(c.text, "Game.cpp", 12, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written);
    }
}

struct RecordingHook : ReportHook {
    std::string seen;
    void Report(const char* text, const char* file, int line, const char* format, va_list arguments) override
    {
        // Messages of 64 characters or more are cut to 63 plus the terminator. Text and format
        // must both be non-null here, as they are in the one report this hook receives.
        char message[64];
        vsnprintf(message, sizeof(message), format, arguments);
        seen = std::string(text) + "|" + file + "|" + std::to_string(line) + "|" + message;
    }
};

TEST(ReportHookTest, NewestHookTakesReportsUntilPopped)
{
    RecordingHook hook;
    ReportHook* previous = PushReportHook(&hook);
    Report("text", "File.cpp", 3, "n=%d", 5);
    EXPECT_EQ(hook.seen, "text|File.cpp|3|n=5");
    // The hook is a local object, so it has to be popped before the test returns. Pop takes the
    // pointer that Push answered, which restores the earlier hook.
    PopReportHook(previous);
    EXPECT_EQ(CurrentReportHook(), previous);
    ::testing::internal::CaptureStderr();
    Report("after", "File.cpp", 4, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "File.cpp(4): after\n");
    EXPECT_EQ(hook.seen, "text|File.cpp|3|n=5");
}

TEST(ReportHookTest, ThreadLabel)
{
    EXPECT_STREQ(ThreadLabel().CStr(), "[MAIN]");
    std::string named, unnamed, expectedUnnamed;
    std::thread first([&] {
        SetThreadName("AssetWorker-3");
        named = ThreadLabel().CStr();
    });
    first.join();
    std::thread second([&] {
        unnamed = ThreadLabel().CStr();
        char id[32];
        // The id is padded to at least four upper-case hex digits, so 0x2A would read [002A].
        std::snprintf(id, sizeof(id), "[%04llX]", static_cast<unsigned long long>(GetThreadId()));
        expectedUnnamed = id;
    });
    second.join();
    EXPECT_EQ(named, "[AssetWorker-3]");
    EXPECT_EQ(unnamed, expectedUnnamed);
}

String Compose(const char* text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    String composed = ComposeReportText(text, format, arguments, 0);
    va_end(arguments);
    return composed;
}

TEST(ReportHookTest, ComposedTextHasTheMessageAndTheCallStack)
{
    std::string withText = Compose("Loader", "missing %s", "file").CStr();
    // rfind with position 0 can match only at the start, which makes it a prefix test; the thread
    // label and frames after it vary between runs.
    EXPECT_EQ(withText.rfind("Loader - missing file\n,-- callstack (Thread: ", 0), 0u) << withText;
    // The closing line is 79 characters, one backquote and 78 dashes, with no newline after it.
    EXPECT_EQ(withText.substr(withText.size() - 79), "`" + std::string(78, '-'));
    std::string bare = Compose(nullptr, nullptr).CStr();
    EXPECT_EQ(bare.rfind("Assertion failed!\n\n,-- callstack", 0), 0u) << bare;
}

} // namespace
} // namespace hvn
