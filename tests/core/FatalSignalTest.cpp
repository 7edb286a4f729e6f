#include "core/FatalSignal.h"

#include "core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#if defined(KILN_ASAN) || defined(KILN_TSAN)
// The sanitizer runtimes call these hooks on every allocation and release of the program.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#define KILN_HAVE_MALLOC_HOOKS 1
#endif

namespace hvn {

// Always true; read at run time so the compiler does not see a recursion without end.
volatile bool g_keepRecursing = true;

// Outside the anonymous namespace so the program exports it and the report can name it.
__attribute__((noinline)) int RecurseForever(int depth)
{
    volatile char padding[512];
    padding[0] = static_cast<char>(depth);
    int result = g_keepRecursing ? RecurseForever(depth + 1) + padding[0] : 0;
    asm volatile("" ::: "memory");
    return result;
}

namespace {

// A child that is still alive after this long has hung in the handler; SIGALRM then ends it with
// a status the death tests do not accept.
constexpr unsigned kChildPatienceSeconds = 20;

#ifdef KILN_HAVE_MALLOC_HOOKS
// Once armed, any allocation in the child ends it with this status, so a handler that allocates
// fails the test instead of passing or deadlocking by chance.
constexpr int kAllocatedAfterCrash = 42;
std::atomic<bool> g_forbidAllocation{false};
std::atomic<bool> g_crashInAllocator{false};
// Keeps the compiler from dropping the allocation the test faults in.
void* volatile g_keptBlock = nullptr;

void OnAllocation(const volatile void*, size_t)
{
    if (g_crashInAllocator.exchange(false)) {
        // A fault in the middle of an allocation.
        g_forbidAllocation.store(true);
        raise(SIGSEGV);
    }
    if (g_forbidAllocation.load())
        _exit(kAllocatedAfterCrash);
}

void OnFree(const volatile void*)
{
    if (g_forbidAllocation.load())
        _exit(kAllocatedAfterCrash);
}

void ForbidAllocationFromNowOn()
{
    __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree);
    g_forbidAllocation.store(true);
}
#else
void ForbidAllocationFromNowOn() {}
#endif

void PrepareChild()
{
    alarm(kChildPatienceSeconds);
}

[[noreturn]] void OverflowOnNamedWorker()
{
    PrepareChild();
    std::thread worker([] {
        SetThreadName("Overflower");
        ForbidAllocationFromNowOn();
        RecurseForever(0);
    });
    worker.join();
    _exit(0);
}

void WriteThroughNull()
{
    PrepareChild();
    ForbidAllocationFromNowOn();
    // Not null, which the undefined-behaviour checks would catch first, but never mapped.
    volatile int* nowhere = reinterpret_cast<volatile int*>(uintptr_t(16));
    *nowhere = 1;
}

class FatalSignalTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalSignalTest, StackOverflowOnWorkerReachesHandlerAndEndsWithTheSignal)
{
    EXPECT_EXIT(OverflowOnNamedWorker(), ::testing::KilledBySignal(SIGSEGV),
                "Signal Segmentation fault \\(Invalid pointer access\\)\n"
                ",-- callstack \\(Thread: [0-9]+ Overflower\\) \\(Main function: [0-9A-F]+\\) --+\n"
                "(\\| [0-9A-F]{12}.*\n)*"
                "\\| [0-9A-F]{12}, [^\n]*: [^\n]*RecurseForever[^\n]*\n");
}

TEST_F(FatalSignalTest, FaultOnMainThreadWithoutNameEndsWithTheSignal)
{
    EXPECT_EXIT(WriteThroughNull(), ::testing::KilledBySignal(SIGSEGV),
                "Signal Segmentation fault \\(Invalid pointer access\\)\n"
                ",-- callstack \\(Thread: [0-9]+ \\) ");
}

TEST_F(FatalSignalTest, EachFatalSignalIsReportedWithItsDescription)
{
    struct Case {
        int signal;
        const char* text;
    };
    const Case cases[] = {
        {SIGFPE,  "Signal Floating point exception \\(Floating point exception\\)"},
        {SIGILL,  "Signal Illegal instruction \\(Illegal instruction\\)"},
        {SIGBUS,  "Signal Bus error \\(Bus error \\(bad memory access\\)\\)"},
        {SIGHUP,  "Signal Hangup \\(Hangup detected\\)"},
        {SIGSYS,  "Signal Bad system call \\(Bad system call\\)"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                PrepareChild();
                ForbidAllocationFromNowOn();
                raise(c.signal);
            },
            ::testing::KilledBySignal(c.signal), c.text)
            << strsignal(c.signal);
    }
}

#ifdef KILN_HAVE_MALLOC_HOOKS
TEST_F(FatalSignalTest, FaultInsideAnAllocationDoesNotDeadlock)
{
    EXPECT_EXIT(
        {
            PrepareChild();
            __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree);
            g_crashInAllocator.store(true);
            g_keptBlock = malloc(1000);
            free(g_keptBlock);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "Signal Segmentation fault \\(Invalid pointer access\\)\n,-- callstack");
}
#endif

TEST_F(FatalSignalTest, DefaultActionsAreBackAfterTheHandlerRan)
{
    EXPECT_EXIT(
        {
            PrepareChild();
            // Blocked, so the handler's final raise stays pending and the handler returns.
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGUSR1);
            sigprocmask(SIG_BLOCK, &block, nullptr);
            SignalHandler(SIGUSR1);
            struct sigaction current{};
            sigaction(SIGSEGV, nullptr, &current);
            _exit(current.sa_handler == SIG_DFL ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "Signal User defined signal 1 \\(Unknown\\)");
}

int g_guardCalls = 0;
char g_guardMessage[200];

bool ResumeAfterReport(CrashReport& report, void* user0, void*)
{
    ++g_guardCalls;
    std::strncpy(g_guardMessage, report.Message(), sizeof(g_guardMessage) - 1);
    return user0 != nullptr;
}

TEST_F(FatalSignalTest, GuardThatAnswersTrueResumesAfterItsJumpPoint)
{
    int token = 0;
    CrashGuard guard;
    guard.callback = ResumeAfterReport;
    guard.user0 = &token;
    volatile int resumed = 0;
    PushCrashGuard(guard);
    if (sigsetjmp(guard.jump, 1) == 0)
        raise(SIGFPE);
    else
        resumed = 1;
    PopCrashGuard(guard);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(g_guardCalls, 1);
    EXPECT_STREQ(g_guardMessage, "Signal Floating point exception (Floating point exception)");

    // The crash lock was released: a second guarded fault is handled the same way.
    resumed = 0;
    PushCrashGuard(guard);
    if (sigsetjmp(guard.jump, 1) == 0)
        raise(SIGBUS);
    else
        resumed = 1;
    PopCrashGuard(guard);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(g_guardCalls, 2);
}

TEST_F(FatalSignalTest, GuardThatAnswersFalseStillEndsTheProcessWithoutTheDefaultReport)
{
    EXPECT_EXIT(
        {
            PrepareChild();
            CrashGuard guard;
            guard.callback = ResumeAfterReport; // user0 null: answers false
            PushCrashGuard(guard);
            if (sigsetjmp(guard.jump, 1) == 0)
                raise(SIGILL);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGILL), "^$");
}

TEST(CrashReportTest, TextIsTheMessageAloneWithoutFramesAndAddsTheStackOtherwise)
{
    StackTraceRecord empty;
    CrashReport bare;
    bare.Fill(SIGSEGV, empty);
    EXPECT_STREQ(bare.Text(), "Signal Segmentation fault (Invalid pointer access)");

    StackTraceRecord trace;
    trace.count = 1;
    trace.slots[0] = reinterpret_cast<uint64_t>(&RecurseForever) + 1;
    CrashReport full;
    full.Fill(SIGSYS, trace);
    std::string text = full.Text();
    EXPECT_EQ(text.rfind("Signal Bad system call (Bad system call)\n,-- callstack (Thread: ", 0), 0u) << text;
    EXPECT_NE(text.find(": hvn::RecurseForever(int) + 1\n"), std::string::npos) << text;
    EXPECT_EQ(full.Text(), full.Text()) << "the text is built once and kept";
}

} // namespace
} // namespace hvn
