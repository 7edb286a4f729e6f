/*
 * Keeps audio in ring buffers and mixes one ring into another. A writer fills the space at the
 * write position and then calls CommitWrite, a reader uses the frames at the read position and
 * then calls AdvanceRead, and each call shifts bytes between the free and filled counts of every
 * plane. MixFrom handles one channel per call and only reports counts, so several channels can be
 * mixed at the same position before one commit. An interleaved format puts all channels in one
 * plane, yet positions still count bytes of a single channel and are multiplied by the channel
 * count to find the storage offset.
 */
#include "audio/engine/SampleBuffer.h"

#include "audio/engine/SampleFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvn {
namespace {

// pi / 4: pan -1 gives the angle 0 (all left), +1 gives pi / 2 (all right).
constexpr float kQuarterPi = 0.7853982f;

// index modulo count, for an index that is rarely past the count.
inline uint64_t Wrap(uint64_t index, uint64_t count)
{
    return index < count ? index : index % count;
}

// to[w + i] += v(i) * gain for i below n, where v(i) reads the source ring from index r at
// sourceRate / destinationRate frames per output frame; both rings wrap. The work is cut into runs
// in which neither ring wraps, so the equal-rate and doubling loops are plain array loops.
void AddConverted(const float* from, uint64_t sourceCount, uint64_t r, float* to, uint32_t destinationCount,
                  uint32_t w, uint32_t n, float sourceRate, float destinationRate, float gain)
{
    if (sourceRate == destinationRate) {
        // Divisions cost more than the few frames a millisecond brings, so the wraps are subtractions.
        uint64_t k = r;
        uint32_t d = w;
        uint32_t i = 0;
        while (i < n) {
            while (k >= sourceCount)
                k -= sourceCount;
            while (d >= destinationCount)
                d -= destinationCount;
            // With 10 frames to do, a source 4 frames from its end and a destination 6 from its
            // end, the runs are 4, 2 and 4 frames.
            uint32_t run = uint32_t(std::min<uint64_t>({uint64_t(n - i), sourceCount - k, uint64_t(destinationCount - d)}));
            const float* __restrict s = from + k;
            float* __restrict out = to + d;
            for (uint32_t j = 0; j < run; ++j)
                out[j] += s[j] * gain;
            i += run;
            k += run;
            d += run;
        }
        return;
    }
    if (destinationRate / sourceRate == 2.0f) {
        // Each source sample is used twice.
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t k = r + i / 2;
            if (k >= sourceCount)
                k %= sourceCount;
            uint32_t d = w + i;
            if (d >= destinationCount)
                d %= destinationCount;
            to[d] += from[k] * gain;
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The position is computed afresh from i, so rounding errors do not add up over the block.
        // From 44100 to 48000, output frame 1 reads position 0.91875 and takes about 92 percent of
        // source frame 1 and 8 percent of frame 0.
        float p = float(i) * sourceRate / destinationRate;
        uint64_t i0 = uint64_t(p);
        float f = p - float(i0);
        uint64_t i1 = f > 0.0f ? i0 + 1 : i0;
        uint64_t k0 = r + i0;
        uint64_t k1 = r + i1;
        if (k0 >= sourceCount)
            k0 %= sourceCount;
        if (k1 >= sourceCount)
            k1 %= sourceCount;
        float a = from[k0];
        float v = (f >= 0.0f && f <= 1.0f) ? a + f * (from[k1] - a) : from[k1];
        uint32_t d = w + i;
        if (d >= destinationCount)
            d %= destinationCount;
        to[d] += v * gain;
    }
}

} // namespace

SampleBuffer::SampleBuffer(uint32_t frames, uint32_t channels, uint32_t rate, const SampleFormat& format)
    : m_format(&format)
    , m_nominalRate(rate)
{
    m_currentRate.store(rate, std::memory_order_relaxed);
    // Capacity counts one channel even when the format is interleaved: 1000 stereo frames of
    // 2-byte samples give 2000 here, while the single plane allocated below holds 4000 bytes.
    m_capacityBytes = frames * uint32_t(format.bytesPerSample);
    m_capacityFrames = frames;
    m_channelCount = format.interleaved ? channels : std::min(channels, kMaxPlanes);
    m_planeCount = format.interleaved ? (channels > 0 ? 1 : 0) : m_channelCount;
    size_t planeBytes = size_t(m_capacityBytes) * (format.interleaved ? channels : 1);
    for (uint32_t p = 0; p < m_planeCount; ++p) {
        Plane& plane = m_planes[p];
        plane.storage.AllocateZeroed(planeBytes);
        uint8_t* data = plane.storage.Data();
        // Both views alias the same storage whatever the format, so a view being present does not
        // show what kind of samples the plane holds. A size that does not divide evenly leaves the
        // view at its default.
        if (planeBytes % 4 == 0)
            plane.floatView = {planeBytes / 4, reinterpret_cast<float*>(data)};
        if (planeBytes % 2 == 0)
            plane.int16View = {planeBytes / 2, reinterpret_cast<int16_t*>(data)};
        plane.freeBytes.store(m_capacityBytes, std::memory_order_relaxed);
    }
}

SampleBuffer::~SampleBuffer() = default;

uint32_t SampleBuffer::PlaneOf(uint32_t channel) const
{
    return m_format->interleaved ? 0 : channel;
}

uint32_t SampleBuffer::GetAvailableFrames(uint32_t channel) const
{
    // The sample size is the divisor below, so a format with size 0 must leave here.
    if (channel >= m_channelCount || m_format->bytesPerSample == 0)
        return 0;
    return FilledBytes(PlaneOf(channel)) / uint32_t(m_format->bytesPerSample);
}

uint32_t SampleBuffer::GetFreeFrames(uint32_t channel) const
{
    if (channel >= m_channelCount || m_format->bytesPerSample == 0)
        return 0;
    return FreeBytes(PlaneOf(channel)) / uint32_t(m_format->bytesPerSample);
}

float SampleBuffer::GetSample(uint32_t channel, uint32_t frameOffset, bool normalise) const
{
    if (channel >= m_channelCount || m_capacityBytes == 0)
        return 0.0f;
    const uint32_t bytesPerSample = uint32_t(m_format->bytesPerSample);
    const Plane& plane = m_planes[PlaneOf(channel)];
    uint64_t byteOffset;
    if (m_format->interleaved) {
        // Example for 2-byte interleaved stereo: read position 20 is frame 10, so offset 3 gives
        // 26 bytes per channel. Channel 1 then lies at 26 * 2 + 2 = 54, which is sample 27, the
        // second sample of frame 13.
        uint64_t perChannel = uint64_t(frameOffset) * bytesPerSample + plane.readPosition;
        byteOffset = (perChannel * m_channelCount + uint64_t(channel) * bytesPerSample)
                     % (uint64_t(m_channelCount) * m_capacityBytes);
    } else {
        byteOffset = (uint64_t(plane.readPosition) + uint64_t(frameOffset) * bytesPerSample) % m_capacityBytes;
    }
    const uint8_t* at = plane.storage.Data() + byteOffset;
    switch (m_format->id) {
    case SampleFormat::Float32: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    case SampleFormat::Signed16: {
        int16_t value;
        std::memcpy(&value, at, sizeof value);
        // Dividing by 32767 maps the largest value to exactly 1.0, while -32768 lands slightly
        // below -1.0. Float samples are returned as stored, whatever normalise says.
        return normalise ? float(value) / 32767.0f : float(value);
    }
    default:
        // Encoded bytes and the none format hold no samples; the 8-bit and unsigned 16-bit kinds
        // are never made.
        return 0.0f;
    }
}

bool SampleBuffer::SetRateScale(uint32_t scale)
{
    // A scale of 256 keeps the nominal rate. At 48000, a scale of 128 gives 24000, and a scale of
    // 0 counts as 1 and gives 187. A nominal rate below 256 can truncate to 0, which MixFrom
    // treats as a source that stands still.
    float scaled = float(m_nominalRate) * float(std::max(scale, 1u)) / 256.0f;
    m_currentRate.store(uint32_t(scaled), std::memory_order_relaxed);
    return true;
}

FloatPlaneView SampleBuffer::GetFloatPlane(uint32_t channel) const
{
    if (m_planeCount == 0)
        return {};
    uint32_t plane = PlaneOf(channel);
    return plane < m_planeCount ? m_planes[plane].floatView : FloatPlaneView{};
}

uint32_t SampleBuffer::GetReadIndex(uint32_t channel) const
{
    if (m_planeCount == 0)
        return 0;
    // The frame index times the channel count is the index of the frame's first sample, whichever
    // channel was asked for.
    if (m_format->interleaved)
        return (m_planes[0].readPosition >> m_format->shift) * m_channelCount;
    return channel < m_planeCount ? m_planes[channel].readPosition >> m_format->shift : 0;
}

uint32_t SampleBuffer::GetWriteIndex(uint32_t channel) const
{
    if (m_planeCount == 0)
        return 0;
    if (m_format->interleaved)
        return (m_planes[0].writePosition >> m_format->shift) * m_channelCount;
    return channel < m_planeCount ? m_planes[channel].writePosition >> m_format->shift : 0;
}

// The caller must not commit more than the free frames, since the unsigned free count would wrap
// round. The samples must already be in place, because raising filledBytes is what shows them to
// the reader.
void SampleBuffer::CommitWrite(uint32_t frames)
{
    if (m_capacityBytes == 0)
        return;
    uint32_t n = frames * uint32_t(m_format->bytesPerSample);
    for (uint32_t p = 0; p < m_planeCount; ++p) {
        Plane& plane = m_planes[p];
        plane.writePosition = uint32_t((uint64_t(plane.writePosition) + n) % m_capacityBytes);
        // Lowering the free count before raising the filled one keeps their sum from exceeding the
        // capacity in between.
        plane.freeBytes.fetch_sub(n, std::memory_order_acq_rel);
        plane.filledBytes.fetch_add(n, std::memory_order_release);
    }
}

void SampleBuffer::AdvanceRead(uint32_t frames, ZeroFirst zero)
{
    if (m_capacityBytes == 0)
        return;
    const uint32_t bytesPerSample = uint32_t(m_format->bytesPerSample);
    uint32_t n = frames * bytesPerSample;
    for (uint32_t p = 0; p < m_planeCount; ++p) {
        Plane& plane = m_planes[p];
        // Zeroing has to come before freeBytes is raised below; after that the writer may already
        // be adding new samples to the same bytes.
        if (zero == ZeroFirst::Yes) {
            // In the plane's own units: an interleaved plane holds every channel of a frame.
            const uint64_t width = m_format->interleaved ? m_channelCount : 1;
            const uint64_t planeBytes = plane.storage.Length();
            uint64_t start = uint64_t(plane.readPosition) * width;
            uint64_t count = std::min<uint64_t>(uint64_t(n) * width, planeBytes);
            // The range may run past the end of the plane. In a 400-byte plane read at 380,
            // clearing 40 bytes takes 20 at the end and 20 at the start.
            uint64_t first = std::min(count, planeBytes - start);
            std::memset(plane.storage.Data() + start, 0, size_t(first));
            if (count > first)
                std::memset(plane.storage.Data(), 0, size_t(count - first));
        }
        plane.readPosition = uint32_t((uint64_t(plane.readPosition) + n) % m_capacityBytes);
        plane.filledBytes.fetch_sub(n, std::memory_order_acq_rel);
        plane.freeBytes.fetch_add(n, std::memory_order_release);
    }
}

void SampleBuffer::Clear()
{
    for (uint32_t p = 0; p < m_planeCount; ++p) {
        Plane& plane = m_planes[p];
        plane.readPosition = 0;
        if (m_complete) {
            // The content stays: everything written is readable again from the start.
            plane.filledBytes.store(0, std::memory_order_release);
            continue;
        }
        plane.writePosition = 0;
        std::memset(plane.storage.Data(), 0, plane.storage.Length());
        plane.filledBytes.store(0, std::memory_order_release);
        plane.freeBytes.store(m_capacityBytes, std::memory_order_release);
    }
}

void SampleBuffer::MixFrom(const SampleSource& source, uint32_t sourceChannel, uint32_t destinationChannel,
                           uint32_t& framesRead, uint32_t& framesWritten, float gain, float pan, bool silent)
{
    if (destinationChannel >= m_channelCount || m_complete || m_format->bytesPerSample == 0)
        return;
    const uint32_t room = FreeBytes(PlaneOf(destinationChannel)) / uint32_t(m_format->bytesPerSample);
    const uint32_t available = source.GetAvailableFrames(sourceChannel);
    if (room == 0 || available == 0)
        return;

    // Each rate is read once, because SetRateScale may change it on another thread during the
    // call. The ratio, the samples and both reported counts then rest on the same values.
    const float destinationRate = float(GetRate());
    const float sourceRate = float(source.GetRate());
    // A source scaled down to rate 0 has no pace: it neither plays nor advances.
    if (sourceRate <= 0.0f || destinationRate <= 0.0f)
        return;

    const bool equalRates = destinationRate == sourceRate;
    const float ratio = destinationRate / sourceRate;
    uint32_t n;
    if (equalRates) {
        n = std::min(available, room);
    } else {
        float scaled = float(available) * ratio;
        // Comparing as floats first means that a result larger than the room is never cast. For
        // example, 480 frames at 44100 into 48000 scale to 522.4, so 522 are written if they fit;
        // with room for 100, n is 100.
        n = scaled >= float(room) ? room : uint32_t(scaled);
        // This happens when, say, one frame at 96000 goes into 48000 and scales to 0.5. Reporting
        // it as read lets the caller advance past it; otherwise the source would keep offering the
        // same remainder.
        if (n == 0) {
            // A remainder shorter than one output frame is dropped.
            framesWritten = 0;
            framesRead = available;
            return;
        }
    }

    if (!silent) {
        // Pan 0 gives both sides about 0.707, and pan -1 gives even channels 1 and odd channels 0.
        // Pan must stay within -1..1, since beyond that one of the gains turns negative.
        const float angle = (1.0f + pan) * kQuarterPi;
        const float channelGain = gain * ((destinationChannel & 1) == 0 ? std::cos(angle) : std::sin(angle));
        const FloatPlaneView from = source.GetFloatPlane(sourceChannel);
        const FloatPlaneView to = m_planes[PlaneOf(destinationChannel)].floatView;
        // An interleaved source's view is longer than its frame count, and wide samples can make
        // it shorter; the smaller figure keeps every wrapped index inside the view.
        const uint64_t sourceCount = std::min<uint64_t>(from.count, source.GetCapacityFrames());
        // If either side lacks a float view nothing is added, but the counts are still reported,
        // so the caller moves on as in a silent call.
        if (from.data && to.data && sourceCount > 0)
            AddConverted(from.data, sourceCount, Wrap(source.GetReadIndex(sourceChannel), sourceCount), to.data,
                         m_capacityFrames, m_planes[PlaneOf(destinationChannel)].writePosition >> m_format->shift, n,
                         sourceRate, destinationRate, channelGain);
    }

    framesWritten = n;
    // Converts the written frames back to source frames: 522 at 48000 are 479.6 at 44100, reported
    // as 480.
    float read = std::round(sourceRate / destinationRate * float(n));
    // Rounding can reach one frame past what is there; never report more than was available.
    framesRead = std::min(available, uint32_t(read));
}

} // namespace hvn
