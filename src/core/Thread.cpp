#include "core/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvn {
namespace {

// The per-thread values below are plain zero-initialised data on purpose: the fatal-signal
// handler reads them, so they must be usable without running any constructor or allocating.
thread_local uint64_t t_threadId = 0;
thread_local char t_threadName[kMaxThreadNameLength + 1] = {};
thread_local void* t_alternateStack = nullptr;

std::atomic<uint64_t> g_mainThreadId{0};

// The thread's BlockingWait hooks (none until set).
thread_local BlockingWaitHooks t_blockingWaitHooks;

struct KeyEntry {
    void* value;
    ThreadLocal::Destructor destructor;
};

// The key map of one thread. Its destructor runs at thread exit and calls each remaining entry's
// destructor in key order.
struct KeyMap {
    std::map<const void*, KeyEntry> entries;

    ~KeyMap()
    {
        // Take the entries out first: a destructor may itself touch this thread's map.
        std::map<const void*, KeyEntry> dying;
        dying.swap(entries);
        for (auto& [key, entry] : dying) {
            if (entry.destructor)
                entry.destructor(entry.value);
        }
    }
};

KeyMap& ThisThreadKeys()
{
    thread_local KeyMap keys;
    return keys;
}

struct ThreadStartRecord {
    void* (*start)(void*);
    void* argument;
};

void* ThreadStartTrampoline(void* opaque)
{
    auto* record = static_cast<ThreadStartRecord*>(opaque);
    void* stack = InstallAlternateSignalStack();
    void* result = record->start(record->argument);
    delete record;
    RemoveAlternateSignalStack(stack);
    return result;
}

using PthreadCreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Every racer stores the same address, so relaxed order is enough; the atomic only keeps the
// race well defined.
std::atomic<PthreadCreateFunction> g_nextPthreadCreate{nullptr};

} // namespace
} // namespace hvn

// A sanitizer runtime linked into the program itself (clang's) names its wrapper of
// pthread_create this way; the plain name is only a weak alias of it, which the definition below
// replaces. The next definition in lookup order is then the C library's, and a thread started
// there would be unknown to the sanitizer: its stack never scanned for leaks, its accesses never
// checked. GCC's runtimes are shared libraries whose wrapper lookup order finds anyway.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace hvn {
namespace {

PthreadCreateFunction NextPthreadCreate()
{
    PthreadCreateFunction next = g_nextPthreadCreate.load(std::memory_order_relaxed);
    if (!next) {
        if (&__interceptor_pthread_create != nullptr)
            next = &__interceptor_pthread_create;
        else
            next = reinterpret_cast<PthreadCreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
        g_nextPthreadCreate.store(next, std::memory_order_relaxed);
    }
    return next;
}

} // namespace

uint64_t GetThreadId()
{
    if (t_threadId == 0)
        t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    return t_threadId;
}

bool IsMainThread()
{
    return GetThreadId() == g_mainThreadId.load(std::memory_order_acquire);
}

uint64_t MainThreadId()
{
    return g_mainThreadId.load(std::memory_order_acquire);
}

void RecordMainThread()
{
    g_mainThreadId.store(GetThreadId(), std::memory_order_release);
}

void SetThreadName(std::string_view name)
{
    size_t length = name.size() < kMaxThreadNameLength ? name.size() : kMaxThreadNameLength;
    std::memcpy(t_threadName, name.data(), length);
    t_threadName[length] = '\0';
}

int LowerThreadPriority(int steps)
{
    // On Linux the niceness belongs to the thread named by its kernel id, not to the process.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0)
        return 0;
    int wanted = std::min(current + std::max(steps, 0), 19);
    if (wanted != current)
        (void)setpriority(PRIO_PROCESS, tid, wanted);
    errno = 0;
    int now = getpriority(PRIO_PROCESS, tid);
    return now == -1 && errno != 0 ? current : now;
}

bool MarkThreadBatch()
{
    // The niceness is kept: the batch class changes when the thread may preempt, not its share.
    sched_param parameters{};
    parameters.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters) == 0;
}

uint32_t UsableCoreCount()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return uint32_t(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void SetBlockingWaitHooks(const BlockingWaitHooks& hooks)
{
    t_blockingWaitHooks = hooks;
}

BlockingWait::BlockingWait() : m_hooks(t_blockingWaitHooks)
{
    if (m_hooks.begin != nullptr)
        m_hooks.begin(m_hooks.context);
}

BlockingWait::~BlockingWait()
{
    if (m_hooks.end != nullptr)
        m_hooks.end(m_hooks.context);
}

const char* GetThreadName()
{
    return t_threadName;
}

void* InstallAlternateSignalStack()
{
    void* base = mmap(nullptr, kAlternateSignalStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED || base == nullptr)
        return nullptr;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = kAlternateSignalStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, kAlternateSignalStackSize);
        return nullptr;
    }
    t_alternateStack = base;
    return base;
}

void RemoveAlternateSignalStack(void* base)
{
    if (!base)
        return;
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    munmap(base, kAlternateSignalStackSize);
    if (t_alternateStack == base)
        t_alternateStack = nullptr;
}

void* CurrentAlternateSignalStack()
{
    return t_alternateStack;
}

void SetupMainThreadSignalStack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RecordMainThread();
        SetThreadName("Main");
        (void)InstallAlternateSignalStack();
    });
}

void ThreadLocal::InitThreadState()
{
    (void)ThisThreadKeys();
}

void ThreadLocal::Set(const void* key, void* value, Destructor destructor)
{
    auto& entries = ThisThreadKeys().entries;
    auto found = entries.find(key);
    if (found == entries.end()) {
        if (value)
            entries.emplace(key, KeyEntry{value, destructor});
        return;
    }
    if (destructor)
        destructor(found->second.value);
    if (value)
        found->second = KeyEntry{value, destructor};
    else
        entries.erase(found);
}

void* ThreadLocal::Get(const void* key)
{
    auto& entries = ThisThreadKeys().entries;
    auto found = entries.find(key);
    return found == entries.end() ? nullptr : found->second.value;
}

void ThreadLocal::Erase(const void* key, Destructor destructor)
{
    auto& entries = ThisThreadKeys().entries;
    auto found = entries.find(key);
    if (found == entries.end())
        return;
    void* value = found->second.value;
    entries.erase(found);
    if (destructor)
        destructor(value);
}

void ManualEvent::Wait()
{
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return flag_; });
}

bool ManualEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, timeout, [this] { return flag_; });
}

void ManualEvent::Set()
{
    // Notified under the lock: a waiter that sees the flag may destroy the event as soon as it
    // returns, which it cannot do before this thread has let go of the mutex.
    std::lock_guard lock(mutex_);
    flag_ = true;
    condition_.notify_all();
}

void ManualEvent::Reset()
{
    std::lock_guard lock(mutex_);
    flag_ = false;
}

bool ManualEvent::IsSet()
{
    std::lock_guard lock(mutex_);
    return flag_;
}

void RunThenSignal(const std::function<void()>& callable, ManualEvent& done)
{
    callable();
    done.Set();
}

Barrier::Barrier(uint64_t parties)
    : parties_(parties)
    , remaining_(parties)
{
}

void Barrier::ArriveAndWait()
{
    std::unique_lock lock(mutex_);
    uint64_t generation = generation_;
    if (--remaining_ == 0) {
        generation_ = generation + 1;
        remaining_ = parties_;
        lock.unlock();
        condition_.notify_all();
        return;
    }
    condition_.wait(lock, [&] { return generation_ != generation; });
}

uint64_t Barrier::Generation()
{
    std::lock_guard lock(mutex_);
    return generation_;
}

} // namespace hvn

// Every thread creation of the process, including those of the libraries it loads, resolves to
// this definition because the program exports it. It hands the thread to the next definition in
// lookup order (the sanitizer runtime's, or the C library's) with a start routine that first
// installs the thread's alternate signal stack.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept
{
    auto next = hvn::NextPthreadCreate();
    auto* record = new hvn::ThreadStartRecord{start, argument};
    int result = next(thread, attributes, hvn::ThreadStartTrampoline, record);
    // The thread never started, so nobody else will release the record.
    if (result != 0)
        delete record;
    return result;
}
