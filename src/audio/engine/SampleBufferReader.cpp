/*
 * Gives one reader a private position and rate over a shared buffer: sample lookups add the
 * position, availability subtracts it, and channel, plane and capacity queries go straight to the
 * buffer.
 */
#include "audio/engine/SampleBufferReader.h"

#include "audio/engine/SampleBuffer.h"

namespace hvn {

SampleBufferReader::SampleBufferReader(std::shared_ptr<SampleBuffer> buffer)
    : m_buffer(std::move(buffer))
    , m_rate(m_buffer->GetRate())
{
}

uint32_t SampleBufferReader::GetAvailableFrames(uint32_t) const
{
    uint32_t filled = m_buffer->GetAvailableFrames(0);
    // A position past the filled frames gives 0 instead of wrapping: 100 filled with 130 read is
    // 0.
    return filled > m_position ? filled - m_position : 0;
}

uint32_t SampleBufferReader::GetChannelCount() const
{
    return m_buffer->GetChannelCount();
}

bool SampleBufferReader::HasChannel(uint32_t channel) const
{
    return m_buffer->HasChannel(channel);
}

float SampleBufferReader::GetSample(uint32_t channel, uint32_t frameOffset, bool normalise) const
{
    return m_buffer->GetSample(channel, frameOffset + m_position, normalise);
}

bool SampleBufferReader::SetRateScale(uint32_t scale)
{
    // The cast drops any fraction: 44100 at scale 128 becomes 22050.
    m_rate = uint32_t(float(m_rate) * float(scale) / 256.0f);
    return true;
}

FloatPlaneView SampleBufferReader::GetFloatPlane(uint32_t channel) const
{
    return m_buffer->GetFloatPlane(channel);
}

uint32_t SampleBufferReader::GetCapacityFrames() const
{
    return m_buffer->GetCapacityFrames();
}

} // namespace hvn
