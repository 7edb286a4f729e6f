#pragma once

#include <cstdint>

namespace hvn {

// A plane seen as 32-bit floats: {count, data}; empty when the plane's size is not a multiple of 4.
struct FloatPlaneView {
    uint64_t count = 0;
    float* data = nullptr;
};

// A plane seen as signed 16-bit samples; empty when the plane's size is odd.
struct Int16PlaneView {
    uint64_t count = 0;
    int16_t* data = nullptr;
};

// What the mixing primitive reads from: a sample buffer itself, or a second read cursor over one.
// Each source has one reader at a time, arranged by its users.
class SampleSource {
public:
    virtual ~SampleSource() = default;

    // Frames committed and not yet read on the channel; 0 for a channel the source lacks.
    [[nodiscard]] virtual uint32_t GetAvailableFrames(uint32_t channel) const = 0;
    [[nodiscard]] virtual uint32_t GetChannelCount() const = 0;
    [[nodiscard]] virtual bool HasChannel(uint32_t channel) const = 0;
    // The rate in Hz at which the samples are read.
    [[nodiscard]] virtual uint32_t GetRate() const = 0;
    // The sample frameOffset frames after the read position; 16-bit samples are divided by 32767
    // when normalising. 0 for a channel the source lacks.
    [[nodiscard]] virtual float GetSample(uint32_t channel, uint32_t frameOffset, bool normalise) const = 0;
    // Scales the read rate by scale / 256.
    virtual bool SetRateScale(uint32_t scale) = 0;
    [[nodiscard]] virtual FloatPlaneView GetFloatPlane(uint32_t channel) const = 0;
    // The sample index of the read position inside the channel's plane.
    [[nodiscard]] virtual uint32_t GetReadIndex(uint32_t channel) const = 0;
    [[nodiscard]] virtual uint32_t GetCapacityFrames() const = 0;
};

} // namespace hvn
