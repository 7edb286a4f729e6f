#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace hvn {

// The lock of a fixed object pool, whose sections are a few index moves. A waiter watches the
// lock word (without writing it, so the holder's cache line is not pulled away) and retries as
// soon as it is free; after a while it yields its core instead, so a holder that was preempted
// gets to run. Constant-initialised, so it is usable from process start. Any thread.
class PoolLock {
public:
    constexpr PoolLock() = default;
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    // Holds the lock for its scope.
    class Guard {
    public:
        explicit Guard(PoolLock& lock) : m_lock(lock) { m_lock.Lock(); }
        ~Guard() { m_lock.Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        PoolLock& m_lock;
    };

    void Lock()
    {
        uint32_t pauses = 1;
        for (uint32_t attempt = 0;; ++attempt) {
            if (!m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire))
                return;
            if (attempt < kSpinAttempts) {
                // Waiters back off further each time, so a released lock is not fought over by
                // all of them at once.
                for (uint32_t k = 0; k < pauses; ++k) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
                pauses = pauses < kMostPauses ? 2 * pauses : kMostPauses;
            } else {
                std::this_thread::yield();
            }
        }
    }

    void Unlock() { m_held.store(false, std::memory_order_release); }

private:
    static constexpr uint32_t kSpinAttempts = 16;
    static constexpr uint32_t kMostPauses = 64;

    std::atomic<bool> m_held { false };
};

// The lock of a pool used by one thread only: taking it does nothing.
class OwnerThreadOnly {
public:
    constexpr OwnerThreadOnly() = default;
    OwnerThreadOnly(const OwnerThreadOnly&) = delete;
    OwnerThreadOnly& operator=(const OwnerThreadOnly&) = delete;

    class Guard {
    public:
        explicit Guard(OwnerThreadOnly&) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };
};

} // namespace hvn
