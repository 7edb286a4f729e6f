/*
 * Holds the current audio output and builds the group tree in its mixer. The groups belong to that
 * mixer, so ConfigureGroups needs an output to be set first and has to run again after SetOutput
 * brings in another one.
 */
#include "audio/engine/AudioEngine.h"

#include "audio/engine/AudioLocks.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"

#include <mutex>

namespace hvn {
namespace {

struct GroupRow {
    int32_t id;
    int32_t parent;
    // Index of the volume source, or -1 for none.
    int32_t source;
    float rankWeight;
};

// The fixed tree, in the order the groups are added (a parent always comes before its children).
constexpr GroupRow kGroupTree[] = {
    {1, 0, 0, 0.2f},  {2, 0, 1, 1.0f},   {3, 0, 2, 1.0f},   {4, 0, 3, 0.8f},   {5, 0, 4, 1.0f},
    {6, 1, -1, 1.0f}, {10, 1, -1, 1.0f}, {9, 1, -1, 1.0f},  {11, 1, -1, 1.0f}, {12, 1, -1, 1.0f},
    {7, 2, -1, 1.0f}, {13, 4, -1, 1.0f}, {15, 13, -1, 1.0f}, {14, 13, -1, 1.0f}, {8, 5, -1, 1.0f},
};

} // namespace

AudioEngine::~AudioEngine()
{
    SetOutput(nullptr);
}

void AudioEngine::SetOutput(std::shared_ptr<MixerWorker> output)
{
    std::shared_ptr<MixerWorker> previous;
    {
        std::lock_guard lock(AudioOutputLock());
        previous = std::move(m_output);
        m_output = std::move(output);
    }
    // Let go after the lock is released: if this was the last reference, the output's destructor
    // runs here and not while AudioOutputLock is held.
    previous.reset();
}

bool AudioEngine::ConfigureGroups(VolumeSources sources)
{
    if (!m_output || !m_output->GetMixer())
        return false;
    Mixer& mixer = *m_output->GetMixer();
    const int32_t rate = m_output->Config().sampleRate;
    // Each source index appears in one row only, so moving the sources out never hands a row an
    // emptied one.
    for (const GroupRow& row : kGroupTree) {
        MixerGroup::VolumeSource source;
        if (row.source >= 0)
            source = std::move(sources[size_t(row.source)]);
        mixer.AddGroup(row.id, rate, row.parent, std::move(source), row.rankWeight);
    }
    return true;
}

float AudioEngine::GetGroupVolume(int32_t id) const
{
    if (!m_output || !m_output->GetMixer())
        return 0.0f;
    std::shared_ptr<MixerGroup> group = m_output->GetMixer()->FindGroup(id);
    // An unknown group reads as silent, the same as having no output.
    return group ? group->GetChainVolume() : 0.0f;
}

} // namespace hvn
