#pragma once

#include "audio/engine/AudioOutputConfig.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace hvn {

class AudioEngine;
class DecoderSlot;
class Mixer;

// The output base: owns the mixer and the six stream decoder slots, which users claim and release
// concurrently (sound loading on the main thread, the mix on the mixer thread).
class MixerWorker {
public:
    static constexpr int32_t kDecoderSlotCount = 6;
    using DecoderSlots = std::array<std::unique_ptr<DecoderSlot>, kDecoderSlotCount>;

    // States of the output.
    static constexpr int32_t kStateMade = 0;
    static constexpr int32_t kStateRunning = 1;
    static constexpr int32_t kStateStopped = 3;

    explicit MixerWorker(DecoderSlots slots);
    virtual ~MixerWorker();
    MixerWorker(const MixerWorker&) = delete;
    MixerWorker& operator=(const MixerWorker&) = delete;

    // Stores the configuration; makes the mixer and starts its "MixerWorker" thread when there is
    // none yet (a second start keeps both); clears the master and the device ring buffers.
    // Main thread; takes AudioOutputLock.
    virtual bool Start(AudioEngine& engine, const AudioOutputConfig& config);
    // State 3: ticks mix and deliver nothing. The device stays open. Main thread; takes
    // AudioOutputLock.
    virtual void Stop();
    virtual void Pause() {}
    virtual void Resume() {}
    // Hands mixed frames to the device. Mixer thread, under AudioOutputLock.
    virtual void Deliver(float elapsedSeconds) {}

    // Claims the first free slot; null when all six are claimed. Any thread.
    [[nodiscard]] virtual DecoderSlot* AcquireDecoder();
    // Returns a claimed slot. Any thread.
    virtual void ReleaseDecoder(DecoderSlot* slot);
    [[nodiscard]] virtual int32_t GetBusyDecoderCount() const;

    // Makes the mixer for the configuration when there is none yet (no thread). Main thread, while
    // no mixer thread runs.
    void CreateMixer(const AudioOutputConfig& config);
    [[nodiscard]] Mixer* GetMixer() const { return m_mixer.get(); }
    [[nodiscard]] const AudioOutputConfig& Config() const { return m_config; }
    [[nodiscard]] int32_t State() const { return m_state.load(std::memory_order_acquire); }
    [[nodiscard]] bool Started() const { return m_started; }
    [[nodiscard]] DecoderSlot* Slot(int32_t index) const { return m_decoderSlots[size_t(index)].get(); }

protected:
    // Removes every slot's sink, so that no result still in flight reaches a channel of a mixer
    // that is going away. Main thread.
    void DetachSinks();
    // Stops the mixer thread and destroys the mixer. Main thread.
    void DestroyMixer();

    std::unique_ptr<Mixer> m_mixer;
    AudioOutputConfig m_config;
    int32_t m_writeIndex = 0;
    bool m_started = false;
    std::atomic<int32_t> m_state{kStateMade};
    DecoderSlots m_decoderSlots;
    std::array<std::atomic<uint8_t>, kDecoderSlotCount> m_slotBusy{};
    std::atomic<int32_t> m_busyCount{0};
};

} // namespace hvn
