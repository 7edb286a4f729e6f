/*
 * Gives an emitter a fixed number of voice slots and passes the real work to one backend shared by
 * all emitters. PlaySound fills an empty slot, and a slot empties again when it is released, when
 * everything is stopped or when the backend reports on update that its voice is done with.
 */
#include "scene/SoundEmitter.h"

#include "scene/SoundEmitterBackend.h"

namespace hvn {

namespace {

SoundEmitterBackend* g_backend = nullptr;

} // namespace

void SoundEmitter::SetBackend(SoundEmitterBackend* backend)
{
    // The pointer is stored without ownership, so the backend must be replaced or set to null here
    // before it is destroyed.
    g_backend = backend;
}

SoundEmitterBackend* SoundEmitter::Backend()
{
    return g_backend;
}

SoundEmitter::~SoundEmitter()
{
    // Not the virtual StopAll: a derived emitter is already gone by now.
    SoundEmitter::StopAll();
}

void SoundEmitter::ReleaseSlot(size_t index)
{
    // The slot is emptied before the hand-over, so the emitter no longer lists the voice while the
    // backend takes it.
    AudioVoice* voice = m_slots[index];
    m_slots[index] = nullptr;
    if (voice != nullptr && g_backend != nullptr)
        g_backend->HandOverVoice(*this, voice);
}

void SoundEmitter::PlaySound(int32_t id, int32_t volume, int32_t flags, int32_t innerDistance, int32_t outerDistance,
                             const float* position, int32_t loops, int32_t group, int32_t kind, int32_t level,
                             int32_t finalValue)
{
    if (g_backend == nullptr)
        return;
    // kSlotCount stands for no free slot. With all slots taken the new sound is dropped and no
    // playing voice is cut short.
    size_t free = kSlotCount;
    for (size_t i = 0; i < kSlotCount && free == kSlotCount; ++i) {
        if (m_slots[i] == nullptr)
            free = i;
    }
    if (free == kSlotCount)
        return;
    EmitterSound sound;
    sound.id = id;
    sound.volume = volume;
    sound.flags = flags;
    sound.innerDistance = innerDistance;
    sound.outerDistance = outerDistance;
    if (position != nullptr) {
        sound.position[0] = position[0];
        sound.position[1] = position[1];
        sound.position[2] = position[2];
    }
    sound.loops = loops;
    sound.group = group;
    sound.kind = kind;
    sound.level = level;
    sound.finalValue = finalValue;
    m_slots[free] = g_backend->PlayEmitterSound(*this, sound);
}

void SoundEmitter::StopAll()
{
    for (AudioVoice*& voice : m_slots) {
        if (voice == nullptr)
            continue;
        if (g_backend != nullptr)
            g_backend->StopEmitterVoice(*this, voice);
        // The slot is cleared even without a backend to stop the voice.
        voice = nullptr;
    }
}

// False means there is no backend; it says nothing about whether voices remain.
bool SoundEmitter::UpdateVoicePositions()
{
    if (g_backend == nullptr)
        return false;
    const Vector3f position = GetPosition();
    for (AudioVoice*& voice : m_slots) {
        if (voice != nullptr && !g_backend->UpdateEmitterVoice(*this, voice, position))
            voice = nullptr;
    }
    return true;
}

} // namespace hvn
