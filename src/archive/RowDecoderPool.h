#pragma once

// Helper threads that decode a batch of cache rows beside the archive cache thread. A warm start
// reads hundreds of megabytes of compressed rows; one thread inflating them is what bounds it, so
// the cache thread reads a batch from the file and the batch's rows are inflated in parallel.
// The helpers never touch a database.
//
// Run, Begin and Wait: one caller thread at a time (the cache thread, or the archive worker). Construction and destruction: the owner.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {

class RowDecoderPool {
public:
    // The helper count for this machine: one core is left to the cache thread, one to the main
    // thread, at most `limit` helpers and at least none.
    [[nodiscard]] static uint32_t HelperCountFor(uint32_t cores, uint32_t limit);

    // Starts `helpers` threads named `name`; none runs every job on the caller.
    RowDecoderPool(uint32_t helpers, const char* name);
    ~RowDecoderPool();
    RowDecoderPool(const RowDecoderPool&) = delete;
    RowDecoderPool& operator=(const RowDecoderPool&) = delete;

    // Calls job(i) once for every i below `count`, on the helpers and the calling thread, and
    // returns when every call has returned.
    void Run(uint32_t count, const std::function<void(uint32_t)>& job);
    // Run in two halves, so that the caller can do other work while the helpers take the jobs:
    // Begin hands the batch to the helpers and returns (without helpers it runs every job
    // first); Wait runs the jobs no helper has taken yet and returns when every call has
    // returned. `job` must live until Wait returns; one batch at a time.
    void Begin(uint32_t count, const std::function<void(uint32_t)>& job);
    // Grows the begun batch to `count` jobs (a smaller count changes nothing), for a caller that
    // produces jobs while the helpers run the first ones; helpers that ran out wake for them.
    // Without helpers the new jobs run here. Between Begin and Wait only.
    void Extend(uint32_t count);
    // Runs one job of the begun batch that no helper has taken yet, here; false when there is
    // none. For a caller that produces jobs faster than the helpers take them. Between Begin and
    // Wait only.
    [[nodiscard]] bool RunOne();
    // Jobs of the begun batch not yet taken. Between Begin and Wait only.
    [[nodiscard]] uint32_t Untaken() const;
    void Wait();
    [[nodiscard]] uint32_t HelperCount() const { return uint32_t(m_threads.size()); }

private:
    void HelperMain(const char* name);
    // Takes the next index of the batch's present count; false when none is left. Any thread.
    [[nodiscard]] bool TakeIndex(uint32_t& index);
    // Takes and runs jobs until none of the batch's present count is left. Mutex not held.
    void Drain(const std::function<void(uint32_t)>& job);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    // The batch being run, under the mutex: its job and how many helpers are inside it.
    const std::function<void(uint32_t)>* m_job = nullptr;
    uint32_t m_inside = 0;
    bool m_stop = false;
    // The batch's present size and the next index to hand out. Taken without the mutex: the
    // caller grows a batch row by row while the helpers take jobs, and a lock per hand-out
    // made the caller wait whenever a helper holding it lost its processor.
    std::atomic<uint32_t> m_count { 0 };
    std::atomic<uint32_t> m_next { 0 };
    // Helpers asleep or about to sleep: the caller wakes one only when there is one.
    std::atomic<uint32_t> m_waiting { 0 };
    // Between Begin and Wait, on the caller's side.
    bool m_open = false;
    // The begun batch's job, on the caller's side (the helpers read m_job under the mutex).
    const std::function<void(uint32_t)>* m_callerJob = nullptr;
    // Without helpers: the begun batch's job and how many of its jobs have run. Caller only.
    const std::function<void(uint32_t)>* m_inlineJob = nullptr;
    uint32_t m_inlineDone = 0;
    std::vector<std::thread> m_threads;
};

} // namespace hvn
