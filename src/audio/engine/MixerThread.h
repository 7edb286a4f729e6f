#pragma once

#include "core/WorkerThread.h"

#include <atomic>
#include <memory>

namespace hvn {

class AudioEngine;

// The "MixerWorker" thread: every millisecond, with real-time priority where the system allows it,
// mixes the engine's current output, updates the group volumes and hands the master buffer to the
// device.
class MixerThread final : public WorkerThread {
public:
    static constexpr int32_t kPeriodMilliseconds = 1;

    explicit MixerThread(AudioEngine* engine = nullptr);

    // The factory of the "MixerWorker" worker kind: a thread with no engine behind it, which
    // runs its millisecond updates and mixes nothing. The caller (the thread registry) starts,
    // stops and owns it.
    [[nodiscard]] static std::shared_ptr<WorkerThread> Create();

    // Names the operating-system thread, then runs the worker loop. Mixer thread.
    void Run() override;
    // One tick under AudioOutputLock. Mixer thread.
    void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) override;
    // How many updates the thread has run, with or without an engine. Any thread.
    [[nodiscard]] uint64_t UpdateCount() const { return m_updates.load(std::memory_order_relaxed); }

private:
    AudioEngine* m_engine;
    bool m_named = false;
    std::atomic<uint64_t> m_updates {0};
};

} // namespace hvn
