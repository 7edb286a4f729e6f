#pragma once

#include "audio/engine/SampleSource.h"
#include "core/ByteArray.h"

#include <atomic>
#include <cstdint>

namespace hvn {

struct SampleFormat;

// A fixed-capacity ring of samples in one format, with a write and a read position per channel
// plane. Positions and counts are in bytes per channel (frame index times the sample size). A
// planar buffer has at most two planes: channels beyond the second are not kept.
//
// No lock: each buffer has one writer and one reader at a time. The filled and free counts are
// atomics, raised with release on CommitWrite and lowered with release on AdvanceRead, and read
// with acquire, so a buffer may be written on one thread and read on another: the reader sees
// every sample committed before the count that covers it, and the writer sees the room only once
// the reader is done with it.
class SampleBuffer final : public SampleSource {
public:
    enum class ZeroFirst { No, Yes };

    static constexpr uint32_t kMaxPlanes = 2;

    // A zero-filled ring of frames frames. Any thread.
    SampleBuffer(uint32_t frames, uint32_t channels, uint32_t rate, const SampleFormat& format);
    ~SampleBuffer() override;
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    [[nodiscard]] uint32_t GetAvailableFrames(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetChannelCount() const override { return m_channelCount; }
    [[nodiscard]] bool HasChannel(uint32_t channel) const override { return channel < m_channelCount; }
    [[nodiscard]] uint32_t GetRate() const override { return m_currentRate.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetSample(uint32_t channel, uint32_t frameOffset, bool normalise) const override;
    // The read rate becomes the nominal rate times max(scale, 1) / 256, truncated.
    bool SetRateScale(uint32_t scale) override;
    [[nodiscard]] FloatPlaneView GetFloatPlane(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetReadIndex(uint32_t channel) const override;
    [[nodiscard]] uint32_t GetCapacityFrames() const override { return m_capacityFrames; }

    // Writer: publishes frames written at the write position.
    void CommitWrite(uint32_t frames);
    // Reader: consumes frames at the read position, zeroing them first when asked (so a ring that
    // is mixed into by adding starts from silence when the writer comes round again).
    void AdvanceRead(uint32_t frames, ZeroFirst zero);
    // Resets the read side; unless the buffer is complete, also the write side and every sample.
    // Only while no other thread uses the buffer.
    void Clear();

    // Adds one channel of source into one channel of this planar float buffer, with the gain, the
    // equal-power pan and a rate conversion to this buffer's rate. Moves no position: the caller
    // commits this buffer by framesWritten and advances the source by framesRead. Leaves both
    // outputs untouched when there is no room, nothing available or a source rate of 0 (callers
    // preset both to 0). A silent call reports the same counts and adds nothing. Runs on the mixer
    // thread every millisecond: no allocation, no lock.
    void MixFrom(const SampleSource& source, uint32_t sourceChannel, uint32_t destinationChannel,
                 uint32_t& framesRead, uint32_t& framesWritten, float gain, float pan, bool silent);

    [[nodiscard]] const SampleFormat& Format() const { return *m_format; }
    [[nodiscard]] uint32_t CapacityBytes() const { return m_capacityBytes; }
    [[nodiscard]] uint32_t NominalRate() const { return m_nominalRate; }
    [[nodiscard]] uint32_t PlaneCount() const { return m_planeCount; }
    // Frames that can still be written to the channel (0 for a channel the buffer lacks).
    [[nodiscard]] uint32_t GetFreeFrames(uint32_t channel) const;
    // The sample index of the write position inside the channel's plane.
    [[nodiscard]] uint32_t GetWriteIndex(uint32_t channel) const;
    [[nodiscard]] uint32_t FilledBytes(uint32_t plane) const { return m_planes[plane].filledBytes.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t FreeBytes(uint32_t plane) const { return m_planes[plane].freeBytes.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t WritePosition(uint32_t plane) const { return m_planes[plane].writePosition; }
    [[nodiscard]] uint32_t ReadPosition(uint32_t plane) const { return m_planes[plane].readPosition; }
    [[nodiscard]] Int16PlaneView GetInt16Plane(uint32_t plane) const { return m_planes[plane].int16View; }
    // The raw bytes of a plane (the whole storage, whatever is committed).
    [[nodiscard]] uint8_t* PlaneBytes(uint32_t plane) { return m_planes[plane].storage.Data(); }
    [[nodiscard]] const uint8_t* PlaneBytes(uint32_t plane) const { return m_planes[plane].storage.Data(); }
    [[nodiscard]] size_t PlaneSize(uint32_t plane) const { return m_planes[plane].storage.Length(); }

    // A complete buffer's content is final: it takes no writes, and Clear resets only its read
    // side. Set by its maker before the buffer is shared.
    [[nodiscard]] bool IsComplete() const { return m_complete; }
    void SetComplete(bool complete) { m_complete = complete; }

private:
    struct Plane {
        ByteArray storage{ByteArray::Storage::Heap};
        FloatPlaneView floatView;
        Int16PlaneView int16View;
        uint32_t writePosition = 0;
        uint32_t readPosition = 0;
        std::atomic<uint32_t> freeBytes{0};
        std::atomic<uint32_t> filledBytes{0};
    };

    // The plane holding the channel's samples.
    [[nodiscard]] uint32_t PlaneOf(uint32_t channel) const;

    const SampleFormat* m_format;
    Plane m_planes[kMaxPlanes];
    uint32_t m_capacityBytes = 0;
    uint32_t m_channelCount = 0;
    uint32_t m_planeCount = 0;
    // Changed by SetRateScale on the game side while the mixer thread reads it.
    std::atomic<uint32_t> m_currentRate{0};
    uint32_t m_nominalRate = 0;
    bool m_complete = false;
    uint32_t m_capacityFrames = 0;
};

} // namespace hvn
