#pragma once

#include "audio/engine/MixerGroup.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

class MixerWorker;

// The game side's holder of the current output, through which the mixer thread reaches it.
//
// The output is replaced on the main thread; the mixer thread reads it under AudioOutputLock.
class AudioEngine {
public:
    static constexpr size_t kVolumeSourceCount = 5;
    using VolumeSources = std::array<MixerGroup::VolumeSource, kVolumeSourceCount>;

    AudioEngine() = default;
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Installs an output (or none) under AudioOutputLock. The previous one is dropped after the
    // lock is released, so its threads can finish their tick and be joined. Main thread.
    void SetOutput(std::shared_ptr<MixerWorker> output);
    // The current output. Main thread, or any thread holding AudioOutputLock.
    [[nodiscard]] const std::shared_ptr<MixerWorker>& GetOutput() const { return m_output; }

    // Adds the fifteen groups of the fixed tree under the root, each at the output's rate; the five
    // sources drive groups 1 to 5. False when there is no output or it has no mixer. Main thread.
    bool ConfigureGroups(VolumeSources sources);
    // The chain volume of the first group with the id; 0 without an output, a mixer or such a
    // group. Main thread.
    [[nodiscard]] float GetGroupVolume(int32_t id) const;

private:
    std::shared_ptr<MixerWorker> m_output;
};

} // namespace hvn
