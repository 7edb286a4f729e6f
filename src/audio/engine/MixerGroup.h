#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class SampleBuffer;

// A volume bus in the fixed group tree. A channel's gain includes the user volume of its group and
// of every ancestor; its rank weight biases the once-a-second channel ranking. Only the root group
// (id 0) owns audio: its buffer is the master buffer.
//
// Made on the main thread (or by the output's start) and shared with the mixer thread. The
// mixer thread writes userVolume from the volume source after each mix; the mix and the main
// thread read it.
class MixerGroup {
public:
    using VolumeSource = std::function<float()>;

    MixerGroup(int32_t id, int32_t sampleRate, std::shared_ptr<MixerGroup> parent, VolumeSource volumeSource,
               float rankWeight);
    virtual ~MixerGroup();
    MixerGroup(const MixerGroup&) = delete;
    MixerGroup& operator=(const MixerGroup&) = delete;

    // The user volume times the parent's chain volume, clamped to 0..1 at every level (a level
    // above 1 does not raise its children). Any thread.
    [[nodiscard]] float GetChainVolume() const;
    // True when this group or one of its ancestors has the id. Any thread.
    [[nodiscard]] bool IsInGroup(int32_t id) const;

    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] int32_t SampleRate() const { return m_sampleRate; }
    [[nodiscard]] float RankWeight() const { return m_rankWeight; }
    [[nodiscard]] const std::shared_ptr<MixerGroup>& Parent() const { return m_parent; }
    [[nodiscard]] float UserVolume() const { return m_userVolume.load(std::memory_order_relaxed); }
    void SetUserVolume(float volume) { m_userVolume.store(volume, std::memory_order_relaxed); }
    [[nodiscard]] bool HasVolumeSource() const { return bool(m_volumeSource); }
    // Mixer thread, under the groups lock: userVolume = the source's value.
    void PollVolumeSource();

    // The root group's master buffer; null for the others. Mixer thread (and Start under the
    // output lock).
    [[nodiscard]] SampleBuffer* Buffer() const { return m_buffer.get(); }
    void SetBuffer(std::unique_ptr<SampleBuffer> buffer);
    // The most frames any channel wrote into the buffer during the current mix. Mixer thread.
    int32_t pendingFrames = 0;

private:
    int32_t m_sampleRate;
    std::unique_ptr<SampleBuffer> m_buffer;
    std::atomic<float> m_userVolume{1.0f};
    std::shared_ptr<MixerGroup> m_parent;
    float m_rankWeight;
    int32_t m_id;
    VolumeSource m_volumeSource;
};

} // namespace hvn
