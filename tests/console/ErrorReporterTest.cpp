/*
 * Exercises the two ways a report leaves the program: Report() gives it to the transport at once,
 * while WritePendingReport() leaves a file that a later reporter sends with PostPendingReports().
 * The capturing transport keeps the posts in memory, so tests count and compare them without a
 * network. The pending tests act out two runs of the program on one folder, the first writing and
 * the second posting and deleting. The last test does so with a real SIGSEGV in a child process,
 * where the hook finds its reporter through a global that must be set before the crash.
 */
#include "console/ErrorReporter.h"

#include "FakeErrorReportInfo.h"
#include "core/Allocator.h"
#include "core/FatalSignal.h"
#include "core/StackTrace.h"
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

using namespace hvn;
using kiln_test::CapturingTransport;
using kiln_test::FakeErrorReportInfo;
using kiln_test::WithoutTimeStamp;

namespace {

// Relies on count starting at 0 and serving as the index of the next free slot; the list must fit
// in the record's slots.
StackTraceRecord Trace(std::initializer_list<uint64_t> slots)
{
    StackTraceRecord trace;
    for (uint64_t slot : slots)
        trace.slots[trace.count++] = slot;
    return trace;
}

// Owns a new folder and deletes it with everything in it, so it has to outlive the reporters that
// work there. The tests declare it first for that reason.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/kiln-reports-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::string& Path() const { return m_path; }
    // Gives bare names in whatever order the file system lists them.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string m_path;
};

// A file that cannot be opened reads as an empty string. The address of this function also serves
// the tests below as a genuine code address inside this program.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the old content, so a test can reuse one path. The stream closes on return, which puts
// the bytes in the file before a reporter looks at it.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST(ErrorReporterTest, IdenticalReportsGoOnceAnotherStackGoesAgain)
{
    FakeErrorReportInfo info;
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, "");
    // The two traces differ in the second slot only, which is enough to give the same message
    // another key.
    StackTraceRecord first = Trace({0x1000, 0x2000});
    StackTraceRecord second = Trace({0x1000, 0x3000});

    reporter.Report("boom", &first, kReportCrashFlags);
    reporter.Report("boom", &first, kReportCrashFlags);
    EXPECT_EQ(transport.Posts().size(), 1u);
    reporter.Report("boom", &second, kReportCrashFlags);
    EXPECT_EQ(transport.Posts().size(), 2u);
    // Without de-duplication every report goes.
    reporter.Report("boom", &first, kReportWithStack);
    EXPECT_EQ(transport.Posts().size(), 3u);
}

TEST(ErrorReporterTest, ReportMadeWithoutBaseUrlSendsNothingAndKeepsNoKey)
{
    FakeErrorReportInfo info;
    info.baseUrl.clear();
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, "");
    reporter.Report("lost?", nullptr, kReportCrashFlags);
    EXPECT_TRUE(transport.Posts().empty());

    // The reporter picks up the new address without being rebuilt. That the same message now goes
    // out shows that the first attempt left no key behind to suppress it.
    info.baseUrl = "http://127.0.0.1:2";
    reporter.Report("lost?", nullptr, kReportCrashFlags);
    ASSERT_EQ(transport.Posts().size(), 1u);
    // rfind with position 0 tests for a prefix, as the rest of the URL holds a time stamp.
    EXPECT_EQ(transport.Posts()[0].url.rfind("http://127.0.0.1:2/kilnclienterror.ws?", 0), 0u);
}

TEST(ErrorReporterTest, FlagOneClearLeavesTheStackOut)
{
    FakeErrorReportInfo info;
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, "");
    StackTraceRecord trace = Trace({0x1000, 0x2000, 0x3000});
    // Three frames are passed in, but without kReportWithStack in the flags the packet carries a
    // count of zero.
    reporter.Report("ab", &trace, kReportDeduplicate);
    ASSERT_EQ(transport.Posts().size(), 1u);
    // "ab" NUL, count 0, extra length 3, AA BB CC, mode 2 (client 7): 61 62 00 00 00 00 03 AA BB CC 00 02
    EXPECT_EQ(transport.Posts()[0].body, "data=YWIAAAAAA6q7zAAC");
}

TEST(ErrorReporterTest, ConcurrentReportsOfOneFailureGoOnce)
{
    FakeErrorReportInfo info;
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, "");
    StackTraceRecord trace = Trace({0x1234});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Eight threads make 400 calls with just two different messages. Looking up a key and
            // storing it must be one step: if two threads could both find a key absent, both would
            // post and the count would exceed 2.
            for (int j = 0; j < 50; ++j)
                reporter.Report(j % 2 ? "odd" : "even", &trace, kReportCrashFlags);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(transport.Posts().size(), 2u);
}

TEST(PendingReportTest, NextStartPostsTheSameBytesAsADirectReport)
{
    TempFolder folder;
    FakeErrorReportInfo info;
    info.userName = "a b";
    CapturingTransport direct;
    ErrorReporter crashed(info, direct, folder.Path());
    // One address lies inside this program's module and the other in none, so the comparison
    // covers both rebased and unchanged addresses.
    StackTraceRecord trace = Trace({reinterpret_cast<uint64_t>(&ReadFile) + 1, 0x10});
    ASSERT_TRUE(crashed.WritePendingReport("Signal X (Y)", &trace, kReportCrashFlags));
    struct stat st {};
    ASSERT_EQ(stat(crashed.PendingPath(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Writing the pending file does not mark the report as sent, so the same failure with the
    // de-duplicating flags still goes out here.
    crashed.Report("Signal X (Y)", &trace, kReportCrashFlags);
    ASSERT_EQ(direct.Posts().size(), 1u);

    // An earlier run's file, as the next start finds it.
    std::string earlier = folder.Path() + "/error-report-1.pending";
    // A reporter leaves the file at its own PendingPath() alone, so the file needs another name
    // before it counts as left by an earlier run.
    ASSERT_EQ(std::rename(crashed.PendingPath(), earlier.c_str()), 0);
    CapturingTransport later;
    ErrorReporter next(info, later, folder.Path());
    EXPECT_EQ(next.PostPendingReports(), 1u);
    ASSERT_EQ(later.Posts().size(), 1u);
    EXPECT_EQ(later.Posts()[0].body, direct.Posts()[0].body);
    // The two URLs are built at different moments, so the time stamp is the one part allowed to
    // differ.
    EXPECT_EQ(WithoutTimeStamp(later.Posts()[0].url), WithoutTimeStamp(direct.Posts()[0].url));
    EXPECT_TRUE(folder.Files().empty());
}

TEST(PendingReportTest, FileWrittenWithoutBaseUrlWaitsForOne)
{
    TempFolder folder;
    FakeErrorReportInfo info;
    info.baseUrl.clear();
    CapturingTransport transport;
    {
        ErrorReporter crashed(info, transport, folder.Path());
        ASSERT_TRUE(crashed.WritePendingReport("early", nullptr, kReportCrashFlags));
        ASSERT_EQ(std::rename(crashed.PendingPath(), (folder.Path() + "/error-report-2.pending").c_str()), 0);
    }
    ErrorReporter stillNone(info, transport, folder.Path());
    EXPECT_EQ(stillNone.PostPendingReports(), 0u);
    // A return of 0 has two meanings: here the file is kept for a later try, whereas a damaged
    // file also counts 0 but is deleted.
    EXPECT_EQ(folder.Files().size(), 1u);

    info.baseUrl = "http://127.0.0.1:3";
    ErrorReporter withBase(info, transport, folder.Path());
    EXPECT_EQ(withBase.PostPendingReports(), 1u);
    ASSERT_EQ(transport.Posts().size(), 1u);
    // The file was written while there was no base URL, so the address comes from the info present
    // at posting time.
    EXPECT_EQ(transport.Posts()[0].url.rfind("http://127.0.0.1:3/", 0), 0u);
    EXPECT_TRUE(folder.Files().empty());
}

TEST(PendingReportTest, CutDamagedOrForeignFilesAreRemovedUnsent)
{
    TempFolder folder;
    FakeErrorReportInfo info;
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, folder.Path());
    StackTraceRecord trace = Trace({0x1000, 0x2000, 0x3000});
    ASSERT_TRUE(reporter.WritePendingReport("cut me", &trace, kReportCrashFlags));
    std::string whole = ReadFile(reporter.PendingPath());
    ASSERT_GT(whole.size(), 40u);
    std::string path = folder.Path() + "/error-report-3.pending";

    // Tries every cut from an empty file to one byte short. The full length is left out because
    // that file would be valid and would be posted.
    for (size_t length = 0; length < whole.size(); ++length) {
        WriteFile(path, whole.substr(0, length));
        EXPECT_EQ(reporter.PostPendingReports(), 0u) << length;
        EXPECT_FALSE(std::filesystem::exists(path)) << length;
    }
    std::string flipped = whole;
    // Changes one bit and keeps the length, so a check of the size alone would not notice it.
    flipped[whole.size() / 2] ^= 0x40;
    std::string longer = whole + "x";
    for (const std::string& bad : {flipped, longer, std::string(20000, 'k'), std::string("not a report")}) {
        WriteFile(path, bad);
        EXPECT_EQ(reporter.PostPendingReports(), 0u);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(transport.Posts().empty());
    // Our own file is left for whoever starts next.
    EXPECT_TRUE(std::filesystem::exists(reporter.PendingPath()));
}

TEST(PendingReportTest, WritingThePendingFileAllocatesNothing)
{
    TempFolder folder;
    FakeErrorReportInfo info;
    CapturingTransport transport;
    ErrorReporter reporter(info, transport, folder.Path());
    StackTraceRecord trace = Trace({reinterpret_cast<uint64_t>(&ReadFile), 0x10, 0x20});
    // The first call lets the loader set up what its address lookup keeps.
    ASSERT_TRUE(reporter.WritePendingReport("first", &trace, kReportCrashFlags));
    // Counted after the first call, so one-time set-up is excluded. The crash hook calls this
    // function after a fatal signal, when the heap may be locked or damaged by the crashed thread,
    // so an allocation there could hang or crash again.
    uint64_t before = SystemAllocator::AllocationCount();
    ASSERT_TRUE(reporter.WritePendingReport("second", &trace, kReportCrashFlags));
    EXPECT_EQ(SystemAllocator::AllocationCount(), before);
}

namespace {

FakeErrorReportInfo* g_crashInfo = nullptr;
CapturingTransport* g_crashTransport = nullptr;
// The hook's only argument is the crash report, so it reaches the reporter through this global.
// The reporter is created with new and not deleted, because the process ends by the signal or by
// std::exit.
ErrorReporter* g_crashReporter = nullptr;

void CrashHookForTest(CrashReport& report)
{
    (void)g_crashReporter->WritePendingReport(report.Message(), &report.Trace(), kReportCrashFlags);
}

} // namespace

// C linkage and noinline give the function a frame and a name that can be found in the posted
// trace. The volatile target keeps the store from being optimised away.
extern "C" __attribute__((noinline)) void KilnReportFaultingFunction(volatile int* target)
{
    *target = 42;
}

extern "C" __attribute__((noinline)) void KilnReportCrashingThreadBody()
{
    SetThreadName("ReportCrash");
    // An unmapped address that is not null, so the sanitizer's null check does not stop it first.
    static volatile uintptr_t badAddress = 16;
    // Reading the address from a volatile variable hides its value from the compiler, which
    // therefore has to emit a real store to address 16.
    KilnReportFaultingFunction(reinterpret_cast<volatile int*>(badAddress));
    // Keeps the call from being a tail call, so this frame stays on the stack.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

TEST(PendingReportTest, CrashOnNamedThreadIsPostedByTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test again in a fresh child process, which finds the
    // parent's folder in the environment instead of making one of its own.
    constexpr const char* kFolderVariable = "KILN_CRASH_REPORT_TEST_FOLDER";
    const char* inherited = std::getenv(kFolderVariable);
    // The child process takes this branch and crashes in it, before it gets to EXPECT_EXIT. The
    // folder belongs to the parent, so no TempFolder is made here that would delete it.
    if (inherited != nullptr) {
        FakeErrorReportInfo info;
        CapturingTransport transport;
        g_crashInfo = &info;
        g_crashTransport = &transport;
        g_crashReporter = new ErrorReporter(info, transport, inherited);
        SetCrashHook(CrashHookForTest);
        std::thread worker(KilnReportCrashingThreadBody);
        worker.join();
        // Reached only if the worker did not crash. The normal exit then fails the parent's check
        // for SIGSEGV.
        std::exit(0);
    }
    TempFolder folder;
    FakeErrorReportInfo info;
    CapturingTransport transport;
    // Has to come before EXPECT_EXIT, which starts the child with a copy of this environment.
    setenv(kFolderVariable, folder.Path().c_str(), 1);
    EXPECT_EXIT(
        {
            g_crashInfo = &info;
            g_crashTransport = &transport;
            g_crashReporter = new ErrorReporter(info, transport, folder.Path());
            SetCrashHook(CrashHookForTest);
            std::thread worker(KilnReportCrashingThreadBody);
            worker.join();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // Otherwise a repeat of the test in this process would take the child's branch and crash the
    // whole run.
    unsetenv(kFolderVariable);

    std::vector<std::string> files = folder.Files();
    // The one file is the child's: the hook wrote it before the signal ended the process.
    ASSERT_EQ(files.size(), 1u);
    ErrorReporter next(info, transport, folder.Path());
    EXPECT_EQ(next.PostPendingReports(), 1u);
    ASSERT_EQ(transport.Posts().size(), 1u);
    EXPECT_TRUE(folder.Files().empty());

    kiln_test::DecodedReport report = kiln_test::DecodeBody(transport.Posts()[0].body);
    ASSERT_TRUE(report.sound);
    EXPECT_EQ(report.message, "Signal Segmentation fault (Invalid pointer access)");
    // An empty list would leave nothing to look up below.
    ASSERT_FALSE(report.offsets.empty());
    // Return addresses point just after their call; one byte back is inside the caller.
    std::vector<uint64_t> callSites;
    for (uint64_t offset : report.offsets)
        callSites.push_back(offset - 1);
    std::vector<std::string> names = kiln_test::Addr2Line(callSites);
    // One match anywhere in the trace is enough; the number and order of the other frames are not
    // checked.
    bool found = false;
    for (const std::string& name : names)
        found = found || name == "KilnReportCrashingThreadBody" || name == "KilnReportFaultingFunction";
    EXPECT_TRUE(found) << "first frame: " << (names.empty() ? "" : names[0]);
}
