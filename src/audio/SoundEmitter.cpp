/*
 * Plays an entity's sounds through the audio manager and remembers each voice in a slot. PlaySound
 * turns a request down before asking the manager for a voice, and a filled slot stays taken until
 * ReleaseSlot empties it and makes the manager the voice's owner.
 */
#include "audio/SoundEmitter.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"

#include <cmath>

namespace hvn {

SoundEmitter::~SoundEmitter()
{
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (m_slots[i]) {
            AudioVoice::Stop(m_slots[i]);
            ReleaseSlot(i);
        }
    }
}

void SoundEmitter::ReleaseSlot(size_t index)
{
    AudioVoice* voice = m_slots[index];
    m_slots[index] = nullptr;
    AudioManager* manager = AudioManager::Instance();
    // A voice that has passed to another owner in the meantime is left alone.
    if (voice && manager && manager->Voices().Owns(voice) && voice->owner == this)
        voice->owner = manager;
}

void SoundEmitter::PlaySound(int32_t id, int32_t volume, int32_t mode, int32_t innerRadius, int32_t outerRadius,
                             const float* position, int32_t count, int32_t group, int32_t type, int32_t plane,
                             int32_t rate)
{
    AudioManager* manager = AudioManager::Instance();
    if (!manager)
        return;
    // kSlotCount stands for no free slot.
    size_t free = kSlotCount;
    for (size_t i = 0; i < kSlotCount && free == kSlotCount; ++i) {
        if (!m_slots[i])
            free = i;
    }
    if (free == kSlotCount)
        return;
    if (!manager->IsConfigured() || (plane != -1 && plane != manager->ListenerPlane()))
        return;
    if (mode != 4 && position) {
        const float* listener = manager->ListenerPosition();
        const float dx = position[0] - listener[0];
        const float dz = position[2] - listener[2];
        // The source counts as being at height 0, so the listener's own height is the vertical
        // distance. A source 300 away along x and a listener at height 400 are 500 apart, which an
        // outer radius of 500 already rejects.
        const float dy = listener[1];
        if (std::sqrt(dx * dx + dz * dz + dy * dy) >= float(outerRadius))
            return;
    }
    if (type == AudioManager::kTypeMusic && id == manager->CurrentMusicId())
        return;
    AudioVoice* voice = manager->PlaySound(this, type, id, count, volume, group, mode, innerRadius, outerRadius,
                                           position, plane, rate, false);
    if (!voice)
        return;
    // A delayed or held voice is not started here but still takes the slot.
    if (voice->delay <= 0 && !voice->held)
        AudioVoice::Start(voice);
    m_slots[free] = voice;
}

} // namespace hvn
