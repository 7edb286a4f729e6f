/*
 * Implements a node of the volume tree. Gain and membership are both worked out by walking from
 * the group up through its parents, which a child keeps alive by shared ownership.
 */
#include "audio/engine/MixerGroup.h"

#include "audio/engine/SampleBuffer.h"

#include <algorithm>

namespace hvn {

MixerGroup::MixerGroup(int32_t id, int32_t sampleRate, std::shared_ptr<MixerGroup> parent, VolumeSource volumeSource,
                       float rankWeight)
    : m_sampleRate(sampleRate)
    , m_parent(std::move(parent))
    , m_rankWeight(rankWeight)
    , m_id(id)
    , m_volumeSource(std::move(volumeSource))
{
}

MixerGroup::~MixerGroup()
{
    m_volumeSource = nullptr;
    m_parent.reset();
    m_buffer.reset();
}

float MixerGroup::GetChainVolume() const
{
    float volume = UserVolume();
    if (m_parent)
        volume *= m_parent->GetChainVolume();
    // The clamp follows the multiplication, so a group at 1.5 under a parent at 0.5 yields 0.75,
    // not 0.5; a negative product becomes 0.
    return std::clamp(volume, 0.0f, 1.0f);
}

bool MixerGroup::IsInGroup(int32_t id) const
{
    for (const MixerGroup* group = this; group; group = group->m_parent.get()) {
        if (group->m_id == id)
            return true;
    }
    return false;
}

void MixerGroup::PollVolumeSource()
{
    if (m_volumeSource)
        SetUserVolume(m_volumeSource());
}

void MixerGroup::SetBuffer(std::unique_ptr<SampleBuffer> buffer)
{
    m_buffer = std::move(buffer);
}

} // namespace hvn
