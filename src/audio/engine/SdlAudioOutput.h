#pragma once

#include "audio/engine/MixerWorker.h"

#include <cstdint>
#include <memory>

namespace hvn {

// The output that plays through an SDL audio device: 16-bit little-endian stereo at the configured
// rate, one device request per ring buffer. Made, started, stopped and dropped on the main thread;
// dropping it stops and joins its mixer and decoder threads.
class SdlAudioOutput final : public MixerWorker {
public:
    // Makes the output with its six "VorbisWorker" decoder threads and the device ring buffers
    // for the configuration's device size and rate. Main thread.
    [[nodiscard]] static std::shared_ptr<SdlAudioOutput> Create(const AudioOutputConfig& config = {});
    ~SdlAudioOutput() override;

    // Starts the mixer, brings up SDL audio and opens the default playback device, then plays.
    // A start with the device already open keeps that device and only runs again. False when SDL
    // audio or the device cannot be had (the state is then unchanged). Main thread.
    bool Start(AudioEngine& engine, const AudioOutputConfig& config) override;
    void Pause() override;
    void Resume() override;
    // Converts up to one ring buffer of mixed frames for the device. Mixer thread.
    void Deliver(float elapsedSeconds) override;

    // SDL's audio callback: copies the current ring buffer out, silence for the rest. SDL's audio
    // thread; no allocation, no lock.
    static void FillCallback(void* userData, uint8_t* destination, int length);

    [[nodiscard]] uint32_t DeviceId() const { return m_deviceId; }

private:
    explicit SdlAudioOutput(DecoderSlots slots);

    uint32_t m_deviceId = 0;
    bool m_audioInitialised = false;
};

} // namespace hvn
