// The movement sounds of a non-player character.
#include "scene/NonPlayerCharacter.h"

#include "definitions/AnimationSetDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "scene/SoundEmitterBackend.h"

#include <array>

namespace hvn {

namespace {

// The definition fields the movement sounds are read from: the sounds are on when any of the
// four is set; the default, slow, other and run sounds in that order; the outer and inner
// ranges in tiles and the volume.
bool MovementSoundsOn(const TransformableDefinition& d)
{
    return d.has134Values;
}
int32_t DefaultSound(const TransformableDefinition& d)
{
    return d.values134[0];
}
int32_t SlowSound(const TransformableDefinition& d)
{
    return d.values134[1];
}
int32_t OtherSound(const TransformableDefinition& d)
{
    return d.values134[2];
}
int32_t RunSound(const TransformableDefinition& d)
{
    return d.values134[3];
}
int32_t OuterRange(const TransformableDefinition& d)
{
    return d.byte134;
}
int32_t InnerRange(const TransformableDefinition& d)
{
    return d.byte168;
}
int32_t Volume(const TransformableDefinition& d)
{
    return d.byte140;
}

bool OfPace(const AnimationSetDefinition::Moves& moves, const std::array<int32_t, 2>& turning, int32_t id)
{
    // The two turning animations count as part of the pace.
    return id == moves.forward || id == moves.backward || id == moves.sideA || id == moves.sideB ||
           id == turning[0] || id == turning[1];
}

} // namespace

// Picks the sound for the current animation, leaves it alone if it already plays, and otherwise
// fades out the old movement sound and starts the new one. Returns false without a backend or an
// active definition, the latter also stopping all sounds.
bool NonPlayerCharacter::UpdateSounds()
{
    SoundEmitterBackend* backend = Backend();
    if (backend == nullptr)
        return false;
    (void)SoundEmitter::UpdateVoicePositions();
    const TransformableDefinition* active = ActiveDefinition().Get();
    if (active == nullptr) {
        StopAll();
        return false;
    }
    if (!MovementSoundsOn(*active))
        return true;
    // Stays in force when no movement set or animation is known, or when the animation is not a
    // movement one.
    int32_t wanted = DefaultSound(*active);
    const AnimationSetDefinition* set = ResolveMovementSet();
    const CharacterObjectState* state = Animation();
    if (set != nullptr && state != nullptr) {
        // An action animation hides the base one, so the base layer counts just when no action is
        // set.
        const AnimationLayerState& current = state->action.current.id != -1 ? state->action.current
                                                                             : state->base.current;
        // Movement animations are requested with option 0, the ready animation with 1.
        if (current.id != -1 && current.playerByte == 0) {
            // Run is tested first, so an animation listed under both paces gets the run sound.
            if (OfPace(set->modeBMove, set->modeBMoveTurn, current.id))
                wanted = RunSound(*active);
            else if (OfPace(set->modeAMove, set->modeAMoveTurn, current.id))
                wanted = SlowSound(*active);
            else
                wanted = OtherSound(*active);
        }
    }
    // A slot already playing the wanted sound ends the update here; without this test the sound
    // would start over on each call.
    for (size_t i = 0; i < kSlotCount; ++i) {
        EmitterVoiceInfo info;
        if (Slot(i) != nullptr && backend->DescribeVoice(Slot(i), info) && info.soundId == wanted)
            return true;
    }
    for (size_t i = 0; i < kSlotCount; ++i) {
        EmitterVoiceInfo info;
        // The kind test spares the character's other sounds.
        if (Slot(i) != nullptr && backend->DescribeVoice(Slot(i), info) && info.kind == kMovementSoundKind)
            backend->FadeOutEmitterVoice(*this, Slot(i));
    }
    // A negative id means silence: the old sound has been faded out and nothing replaces it.
    if (wanted < 0)
        return true;
    const Vector3f at = GetPosition();
    const float position[3] = {at.x, at.y, at.z};
    // A tile is 512 units, so an outer range of 5 tiles becomes 2560.
    PlaySound(wanted, Volume(*active), 0, InnerRange(*active) * 512, OuterRange(*active) * 512, position, -1,
              kMovementSoundKind, kMovementSoundKind, Level(), 256);
    return true;
}

} // namespace hvn
