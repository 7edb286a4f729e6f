#pragma once

#include "audio/engine/SampleSource.h"

#include <memory>

namespace hvn {

class SampleBuffer;

// A second read cursor over a shared buffer, so several mixer channels can play one decoded sound
// at their own positions and rates. A reader never changes its buffer. Its owner (the channel, on
// the mixer thread under the mixer lock) advances the position by the frames a mix reports read.
class SampleBufferReader final : public SampleSource {
public:
    explicit SampleBufferReader(std::shared_ptr<SampleBuffer> buffer);

    // The buffer's committed frames of channel 0 minus the frames already read (the channel is
    // not used: every channel of a decoded sound is filled together).
    [[nodiscard]] uint32_t GetAvailableFrames(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetChannelCount() const override;
    [[nodiscard]] bool HasChannel(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetRate() const override { return m_rate; }
    [[nodiscard]] float GetSample(uint32_t channel, uint32_t frameOffset, bool normalise) const override;
    // The rate becomes rate times scale / 256, from the current rate, so scales compound; a scale
    // of 0 stops the reader.
    bool SetRateScale(uint32_t scale) override;
    [[nodiscard]] FloatPlaneView GetFloatPlane(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetReadIndex(uint32_t) const override { return m_position; }
    [[nodiscard]] uint32_t GetCapacityFrames() const override;

    [[nodiscard]] uint32_t Position() const { return m_position; }
    void SetPosition(uint32_t position) { m_position = position; }
    void Advance(uint32_t frames) { m_position += frames; }
    [[nodiscard]] const std::shared_ptr<SampleBuffer>& Buffer() const { return m_buffer; }

private:
    std::shared_ptr<SampleBuffer> m_buffer;
    uint32_t m_position = 0;
    uint32_t m_rate;
};

} // namespace hvn
