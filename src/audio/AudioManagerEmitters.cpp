/*
 * Serves the sound emitters of scene entities: starts voices that the emitter owns, refreshes
 * their position, and stops, fades or lets go of them. An emitter may keep a pointer to a voice
 * already released, so the methods taking one ask the pool first, and those that change the voice
 * also need the calling emitter to be its owner. Letting go means making the manager the owner,
 * after which these calls leave the voice alone.
 */
#include "audio/AudioManager.h"

#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "audio/engine/AudioEngine.h"
#include "scene/SoundEmitter.h"

#include <cmath>

namespace hvn {

namespace {

// Sound kinds that play to their end after their entity lets them go (entity sounds among them).
bool PlaysToItsEnd(int32_t kind)
{
    return (kind >= 3 && kind <= 7) || kind == 14;
}

AudioManager::EntityRef ToEntityRef(int32_t ownerId)
{
    // Index in bits 0 to 15, kind in bits 16 to 23, the rest dropped: 0x00030012 gives index 18,
    // kind 3.
    return { uint16_t(uint32_t(ownerId) & 0xFFFF), uint8_t((uint32_t(ownerId) >> 16) & 0xFF) };
}

} // namespace

AudioVoice* AudioManager::PlayEmitterSound(SoundEmitter& emitter, const EmitterSound& sound)
{
    if (!IsConfigured() || (sound.level != -1 && sound.level != m_listenerPlane))
        return nullptr;
    if (sound.flags != SoundEmitter::kNotPositional) {
        // The emitter's own height is ignored; the listener's height stands for the vertical part.
        // With offsets 300 and 400 at height 0 the distance is 500, which an outer distance of 500
        // already rejects.
        const float dx = sound.position[0] - m_listenerPosition[0];
        const float dz = sound.position[2] - m_listenerPosition[2];
        const float dy = m_listenerPosition[1];
        if (std::sqrt(dx * dx + dz * dz + dy * dy) >= float(sound.outerDistance))
            return nullptr;
    }
    if (sound.kind == kTypeMusic && sound.id == m_currentMusicId)
        return nullptr;
    AudioVoice* voice = PlaySound(&emitter, sound.kind, sound.id, sound.loops, sound.volume, sound.group, sound.flags,
                                  sound.innerDistance, sound.outerDistance, sound.position, sound.level,
                                  sound.finalValue, false);
    // A delayed or held voice is returned unstarted, since starting it here would cut its wait
    // short.
    if (voice != nullptr && voice->delay <= 0 && !voice->held)
        AudioVoice::Start(voice);
    return voice;
}

void AudioManager::HandOverVoice(SoundEmitter& emitter, AudioVoice* voice)
{
    // A voice from before a shutdown is no longer ours to touch.
    if (voice != nullptr && m_voices.Owns(voice) && voice->owner == &emitter)
        voice->owner = this;
}

void AudioManager::StopEmitterVoice(SoundEmitter& emitter, AudioVoice* voice)
{
    if (voice == nullptr || !m_voices.Owns(voice) || voice->owner != &emitter)
        return;
    if (!PlaysToItsEnd(voice->type))
        AudioVoice::Stop(voice);
    // The voice may outlive the emitter, so it must not go on pointing to it.
    voice->owner = this;
}

bool AudioManager::UpdateEmitterVoice(SoundEmitter& emitter, AudioVoice* voice, const Vector3f& position)
{
    if (voice == nullptr || !m_voices.Owns(voice) || voice->owner != &emitter)
        return false;
    // False tells the emitter that the voice is no longer its own.
    if (voice->state == AudioVoice::kStopRequested || voice->state == AudioVoice::kFinished) {
        voice->owner = this;
        return false;
    }
    if (voice->plane != -1 && voice->plane != m_listenerPlane) {
        // The next update hands it over.
        AudioVoice::Stop(voice);
        return true;
    }
    // These voices keep the position they started with, but still belong to the emitter.
    if (voice->mode == SoundEmitter::kNotPositional || voice->type == 1 || voice->type == 2)
        return true;
    voice->position[0] = position.x;
    voice->position[1] = 0.0f;
    voice->position[2] = position.z;
    return true;
}

bool AudioManager::IsOwnSound(int32_t ownerId) const
{
    // An unset test is a question nobody can answer yet: not the player's own.
    return m_localPlayerTest && m_localPlayerTest(ToEntityRef(ownerId));
}

bool AudioManager::IsFocusSound(int32_t ownerId) const
{
    return m_focusEntityTest && m_focusEntityTest(ToEntityRef(ownerId));
}

float AudioManager::GroupVolume(int32_t group) const
{
    return m_engine ? m_engine->GetGroupVolume(group) : 0.0f;
}

} // namespace hvn

namespace hvn {

bool AudioManager::DescribeVoice(const AudioVoice* voice, EmitterVoiceInfo& out) const
{
    if (voice == nullptr || !m_voices.Owns(voice))
        return false;
    out.soundId = voice->sound ? voice->sound->GetId() : -1;
    out.kind = voice->type;
    out.state = voice->state;
    // A volume of 0.8 halfway through a linear fade to silence gives 0.4; the distance level is
    // left out.
    out.gain = voice->volume * voice->fadeVolume;
    return true;
}

void AudioManager::StopVoiceInSlot(SoundEmitter& emitter, AudioVoice* voice)
{
    // The owner stays, so the next UpdateEmitterVoice finds state 6, hands the voice over and
    // returns false.
    if (voice != nullptr && m_voices.Owns(voice) && voice->owner == &emitter)
        voice->state = AudioVoice::kStopRequested;
}

void AudioManager::FadeOutEmitterVoice(SoundEmitter& emitter, AudioVoice* voice)
{
    if (voice == nullptr || !m_voices.Owns(voice) || voice->owner != &emitter)
        return;
    // An unbound voice has no channel to fade, so it stops directly. One already fading is left
    // alone, because another BeginFade would restart the 0.15 seconds.
    if (voice->channel == nullptr) {
        voice->state = AudioVoice::kStopRequested;
    } else if (voice->state != AudioVoice::kFadingOut && voice->state != AudioVoice::kFinished) {
        voice->BeginFade(0.0f, kGroupFadeSeconds);
        voice->state = AudioVoice::kFadingOut;
    }
}

} // namespace hvn
