#pragma once
// Thread identity, thread names, per-thread key maps and the two small waiting primitives.
//
// Every thread of the process starts through the program's own exported pthread_create (see
// Thread.cpp), which gives it a 64 KiB alternate signal stack before its own code runs, so a stack
// overflow on any thread still reaches the fatal-signal handler.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace hvn {

// Size of the alternate signal stack every thread runs its fatal-signal handler on.
inline constexpr size_t kAlternateSignalStackSize = 65536;

// Thread names are cut to this many bytes; the crash report labels the faulting thread with it.
inline constexpr size_t kMaxThreadNameLength = 15;

// The calling thread's kernel thread id (gettid), cached per thread after the first call.
// Any thread; async-signal-safe.
[[nodiscard]] uint64_t GetThreadId();

// True only on the thread recorded as the main thread. Any thread.
[[nodiscard]] bool IsMainThread();

// The recorded main-thread id; 0 before any thread has been recorded. Any thread.
[[nodiscard]] uint64_t MainThreadId();

// Records the calling thread as the main thread. Called during static initialisation and again by
// the main thread's first frame.
void RecordMainThread();

// Keeps the first 15 bytes of the name as the calling thread's name. The operating system's name
// of the thread is left alone. Calling thread only.
void SetThreadName(std::string_view name);

// The niceness steps for a background thread that nobody waits for within a frame; a thread
// that answers the frame thread's own waits must keep the normal priority.
inline constexpr int kBackgroundNiceness = 10;

// Lowers the calling thread's scheduling priority by `steps` niceness levels, at most to the
// weakest (19), so that its work yields the processor to the frame thread whenever both want it.
// Unprivileged threads may always lower their own priority. Answers the thread's niceness
// afterwards. Calling thread only.
int LowerThreadPriority(int steps);

// Puts the calling thread in the batch scheduling class at its present niceness: it keeps its
// full share of the processor, but waking it (a queued request, a finished read) no longer lets
// it take the processor from the thread that woke it. A frame thread that hands work to such a
// thread thus goes on with its frame instead of waiting for the helper's next step. False when
// the system refused. Calling thread only.
bool MarkThreadBatch();

// The processors the calling thread may run on (its affinity mask), at least 1. A process started
// under taskset or in a container limited to a few cores sees all of the machine's cores in
// std::thread::hardware_concurrency; helper pools sized from that would outnumber the processors
// they can have and wait on each other. Falls back to hardware_concurrency when the mask cannot be
// read. Any thread.
[[nodiscard]] uint32_t UsableCoreCount();

// A thread may name what it does while one of its jobs blocks on other threads' work (an asset
// worker hands its turn at running on to another worker, so a build waiting for its bake does
// not keep a queued job from running). Set once by the thread that owns the hooks, before its
// jobs run; null hooks: nothing. Calling thread.
struct BlockingWaitHooks {
    void (*begin)(void* context) = nullptr;
    void (*end)(void* context) = nullptr;
    void* context = nullptr;
};
void SetBlockingWaitHooks(const BlockingWaitHooks& hooks);

// While it lives, the calling thread is blocked on other threads' work: its hooks' begin on
// construction, end on destruction (end may wait for the thread's turn to come back). Nothing on
// a thread without hooks. Calling thread.
class BlockingWait {
public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

private:
    BlockingWaitHooks m_hooks;
};

// The calling thread's name; empty until set. The text lives in the thread's own storage, so it
// can be read from a signal handler on that thread.
[[nodiscard]] const char* GetThreadName();

// The first-frame set-up of the main thread, done once per process: records the main-thread id,
// names the thread "Main" and installs its alternate signal stack. Main thread only.
void SetupMainThreadSignalStack();

// Maps a 64 KiB alternate signal stack for the calling thread and installs it. Answers the
// mapping's base, or null when the mapping failed (the thread then runs without one).
[[nodiscard]] void* InstallAlternateSignalStack();

// Disables and unmaps a stack made by InstallAlternateSignalStack; null does nothing.
void RemoveAlternateSignalStack(void* base);

// The alternate signal stack installed for the calling thread by the thread start or the main
// thread set-up, or null.
[[nodiscard]] void* CurrentAlternateSignalStack();

// A map from key addresses to {value, destructor}, one per thread, emptied at thread exit by
// calling each remaining entry's destructor in key order. All operations act on the calling
// thread's own map.
class ThreadLocal {
public:
    using Destructor = void (*)(void*);

    // Makes the calling thread's map and name usable; safe to call more than once.
    static void InitThreadState();

    // Found: a non-null destructor is called with the old value first; then a non-null value
    // replaces value and destructor, a null value removes the entry. Not found: a non-null value
    // is inserted, a null value does nothing.
    static void Set(const void* key, void* value, Destructor destructor);

    // The value stored under the key, or null.
    [[nodiscard]] static void* Get(const void* key);

    // Removes the key and calls the destructor (when not null) on its value.
    static void Erase(const void* key, Destructor destructor);
};

// A manual-reset event: once set, every waiter passes until its owner resets it. Any thread.
class ManualEvent {
public:
    void Wait();
    // Waits at most the given time; answers whether the event is set.
    [[nodiscard]] bool WaitFor(std::chrono::milliseconds timeout);
    void Set();
    // Only the owner resets, when no one is meant to be waiting.
    void Reset();
    [[nodiscard]] bool IsSet();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool flag_ = false;
};

// The body of a task that runs a callable for a waiter on another thread: runs it, then sets the
// waiter's event, which releases ManualEvent::Wait.
void RunThenSignal(const std::function<void()>& callable, ManualEvent& done);

// A reusable barrier for a fixed number of parties. Each generation releases all parties when the
// last one arrives and is ready for the next generation at once. Any thread.
class Barrier {
public:
    explicit Barrier(uint64_t parties);

    void ArriveAndWait();
    [[nodiscard]] uint64_t Generation();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    uint64_t parties_;
    uint64_t remaining_;
    uint64_t generation_ = 0;
};

} // namespace hvn
