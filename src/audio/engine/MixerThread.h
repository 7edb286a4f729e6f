#pragma once

#include "core/WorkerThread.h"

namespace hvn {

class AudioEngine;

// The "MixerWorker" thread: every millisecond, with real-time priority where the system allows it,
// mixes the engine's current output, updates the group volumes and hands the master buffer to the
// device.
class MixerThread final : public WorkerThread {
public:
    static constexpr int32_t kPeriodMilliseconds = 1;

    explicit MixerThread(AudioEngine* engine = nullptr);

    // Names the operating-system thread, then runs the worker loop. Mixer thread.
    void Run() override;
    // One tick under AudioOutputLock. Mixer thread.
    void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) override;

private:
    AudioEngine* m_engine;
    bool m_named = false;
};

} // namespace hvn
