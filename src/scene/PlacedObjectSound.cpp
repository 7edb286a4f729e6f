/*
 * Plays the sounds named by a placed object's definition at the object's position.
 * UpdateVoicePositions keeps one looping sound going, while UpdateRandomSound counts down and then
 * starts a random pick from a list. Both put their voices into the emitter's slots, and the kind
 * the backend reports for a voice lets loops be faded without cutting off a random pick.
 */
#include "core/Lcg30.h"
#include "definitions/SceneryDefinition.h"
#include "scene/PlacedObject.h"
#include "scene/SoundEmitterBackend.h"

namespace hvn {

namespace {

constexpr int32_t kSoundTileUnits = 512;

bool VoiceEnded(const EmitterVoiceInfo& voice)
{
    return voice.state == EmitterVoiceInfo::kStopping || voice.state == EmitterVoiceInfo::kFinished;
}

} // namespace

// Scales the upper bits of the shared generator to the span. With low 20, high 30 and shifted bits
// of 16384, 10 * 16384 >> 15 is 5 and the result is 25. The 64-bit arithmetic keeps a wide span
// from overflowing.
int32_t PlacedObject::DrawInRange(int32_t low, int32_t high)
{
    const int64_t span = int64_t(high) - int64_t(low);
    // Stepped before the span is checked, so an empty or reversed range, which returns low, uses
    // up a generator step as well.
    const uint32_t state = Lcg30::Shared().Step();
    if (span <= 0)
        return low;
    return int32_t(int64_t(low) + ((span * int64_t(state >> 15)) >> 15));
}

int32_t PlacedObject::PlayRandomAmbientSound(int32_t soundId, int32_t volume, int32_t mode, int32_t inner,
                                             int32_t outer, int32_t rateLow, int32_t rateHigh, int32_t delayLow,
                                             int32_t delayHigh)
{
    const Vector3f position = GetPosition();
    const float at[3] { position.x, position.y, position.z };
    const int32_t rate = DrawInRange(rateLow, rateHigh);
    PlaySound(soundId, volume, mode, inner * kSoundTileUnits, (outer + inner) * kSoundTileUnits, at, 0, kRandomSoundValue,
              kRandomSoundKind, Level(), rate);
    // The delay is drawn after the rate. Both come from the same shared generator, so swapping the
    // draws would change the values they get.
    return DrawInRange(delayLow, delayHigh);
}

void PlacedObject::FadeOutLoopingVoices()
{
    SoundEmitterBackend* backend = Backend();
    if (backend == nullptr)
        return;
    for (size_t i = 0; i < kSlotCount; ++i) {
        EmitterVoiceInfo info;
        if (Slot(i) != nullptr && backend->DescribeVoice(Slot(i), info) && info.kind == kLoopingSoundKind)
            backend->FadeOutEmitterVoice(*this, Slot(i));
    }
}

// A voice that is stopping or finished does not count, so a new random sound need not wait for an
// old one to leave its slot.
bool PlacedObject::RandomSoundPlaying() const
{
    const SoundEmitterBackend* backend = Backend();
    if (backend == nullptr)
        return false;
    for (size_t i = 0; i < kSlotCount; ++i) {
        EmitterVoiceInfo info;
        if (Slot(i) != nullptr && backend->DescribeVoice(Slot(i), info) && info.kind == kRandomSoundKind &&
            !VoiceEnded(info))
            return true;
    }
    return false;
}

bool PlacedObject::UpdateVoicePositions()
{
    if (!SoundEmitter::UpdateVoicePositions())
        return false;
    if (!m_currentDefinition)
        return false;
    const SharedRef<SceneryDefinition::SoundRecord>& sound = m_currentDefinition->sound;
    // With no sound to loop, leftover loops are faded, and the result is still true because the
    // emitter itself was updated.
    if (!sound || sound->soundId < 0) {
        FadeOutLoopingVoices();
        return true;
    }
    SoundEmitterBackend* backend = Backend();
    for (size_t i = 0; i < kSlotCount; ++i) {
        EmitterVoiceInfo info;
        if (Slot(i) == nullptr || !backend->DescribeVoice(Slot(i), info) || info.soundId != sound->soundId)
            continue;
        // A silent voice is stopped, but not if it is still starting, when a gain of 0 may just be
        // its beginning. No replacement starts in this call, since the return below follows either
        // way.
        if (info.gain <= 0.0f && info.state != EmitterVoiceInfo::kStarting && info.state != EmitterVoiceInfo::kFinished)
            backend->StopVoiceInSlot(*this, Slot(i));
        return true;
    }
    // Old loops are faded before the new sound is started; in the reverse order the new loop would
    // be faded too.
    FadeOutLoopingVoices();
    const Vector3f position = GetPosition();
    const float at[3] { position.x, position.y, position.z };
    const int32_t rate = sound->valueS5 + NextRandom(sound->valueS6 - sound->valueS5);
    PlaySound(sound->soundId, sound->valueS3, 1, sound->valueS2 * kSoundTileUnits, sound->valueS1 * kSoundTileUnits, at, -1,
              kLoopingSoundValue, kLoopingSoundKind, Level(), rate);
    return true;
}

void PlacedObject::UpdateRandomSound(int32_t time)
{
    // An updateTime of 0 stands for no earlier call and counts as no elapsed time. After that, a
    // step from 100 to 130 takes a countdown of 50 down to 20.
    const int32_t elapsed = updateTime == 0 ? 0 : time - updateTime;
    updateTime = time;
    randomSoundCountdown -= elapsed;
    if (!m_currentDefinition || !m_currentDefinition->sound)
        return;
    const SceneryDefinition::SoundRecord& sound = *m_currentDefinition->sound;
    const auto count = int32_t(sound.listS14.Size());
    // The countdown has already been reduced, so a sound held back here by one still playing
    // starts on the first call after that one ends. An empty list must stop here, before it is
    // indexed.
    if (randomSoundCountdown > 0 || count == 0 || RandomSoundPlaying())
        return;
    const int32_t index = NextRandom(count - 1);
    randomSoundCountdown =
        PlayRandomAmbientSound(sound.listS14[size_t(index)], sound.valueS3, sound.flagS4, sound.valueS2,
                               sound.valueS1, sound.valueS5, sound.valueS6, sound.valueS12, sound.valueS13);
}

} // namespace hvn
