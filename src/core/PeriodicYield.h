#pragma once
// A timer that makes a worker thread give up its processor at a fixed interval while it runs a
// job, so that a thread of the frame waking behind it on the same processor waits at most about
// one interval.
//
// The system's scheduler lets a thread it has picked keep the processor for its whole time slice
// (about 3 ms, noticed at the next 4 ms tick), whatever the thread's niceness or scheduling
// class, and it does not pick a woken thread that owes processor time until that debt is paid.
// The software renderer's rasteriser threads, which run in short bursts beside each other and
// beside the main thread, carry such debts of up to a slice; behind a busy worker they then
// waited 4-8 ms, and glFinish with them. A yield moves the worker's place in the run queue a
// whole slice on, which pays the waiting thread's debt at once. On a processor with nothing else
// to run the yield returns at once, so a lone worker loses only the timer's signals.
//
// The timer sends a real-time signal (SIGRTMIN + kSignalOffset) to its own thread; system calls
// it interrupts are restarted. Each object belongs to the thread that started it: Start, Arm,
// Disarm and destruction on that thread only.

#include <chrono>
#include <cstdint>

namespace hvn {

class PeriodicYield {
public:
    // Short enough that a rasteriser thread's wait behind a worker stays within a tenth of a
    // 60 Hz frame; long enough that a worker pays a signal (a few microseconds) about once per
    // 500 microseconds of its work.
    static constexpr std::chrono::microseconds kDefaultInterval {500};
    // The real-time signal the timers send, above SIGRTMIN.
    static constexpr int kSignalOffset = 7;

    PeriodicYield() = default;
    ~PeriodicYield();
    PeriodicYield(const PeriodicYield&) = delete;
    PeriodicYield& operator=(const PeriodicYield&) = delete;

    // Makes the calling thread's timer, disarmed. False when the system refused a timer or the
    // interval is not positive: the thread then never yields. Once per object.
    [[nodiscard]] bool Start(std::chrono::microseconds interval = kDefaultInterval);
    // Starts the yields; nothing when not started or already armed.
    void Arm();
    // Stops them; nothing when not armed. A thread about to sleep disarms, so that no signal
    // wakes it.
    void Disarm();
    [[nodiscard]] bool Started() const { return m_started; }
    [[nodiscard]] bool Armed() const { return m_armed; }

    // The yields the calling thread's timer has made so far, with those of CooperativeYield.
    // Calling thread.
    [[nodiscard]] static uint64_t YieldsOnThisThread();

    // While it lives, the calling thread's timer (the last one it started) sends nothing: for a
    // job about to block on other threads' work, which the timer's signals would only wake to
    // put back to sleep. Re-arms on destruction what it disarmed. Calling thread.
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        PeriodicYield* m_paused = nullptr;
    };

private:
    // The system's timer handle (a pointer-sized value), kept opaque so that this header needs
    // no system headers.
    void* m_timer = nullptr;
    std::chrono::microseconds m_interval {0};
    bool m_started = false;
    bool m_armed = false;
};

// The same yields without a timer, for a job whose loop has a natural point to look at the clock
// (a frame of a bake, say): Begin starts a spell on the calling thread, each Checkpoint gives
// the processor up once an interval has passed since the spell began or since the last yield,
// and End stops it. A Checkpoint on a thread outside a spell does nothing. No signal, so no
// timer interrupt lands on a processor the frame's threads run on and no lock of the process's
// signal state is taken: many workers' timers firing together contended for that lock inside
// the interrupts of whatever thread ran there, the frame's own among them.
struct CooperativeYield {
    static void Begin(std::chrono::microseconds interval = PeriodicYield::kDefaultInterval);
    static void Checkpoint();
    static void End();
    [[nodiscard]] static bool Active();
};

} // namespace hvn
