/*
 * Advances one character by one world tick and queues single-tile steps for it. RunCharacterStep
 * moves the character first and only then derives height, tilt and facing, so these follow the new
 * position; the state update comes last. ResolveCharacterAt turns a kind and an index into the
 * reference the resolver looks up.
 */
#include "world/CharacterStep.h"

#include "scene/Character.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "world/WorldTickHost.h"

namespace hvn {

namespace {

// Tile offsets of the eight directions, x then z, in world units.
constexpr int32_t kDirectionOffsets[8][2] = {
    { 0, 512 }, { 512, 512 }, { 512, 0 }, { 512, -512 }, { 0, -512 }, { -512, -512 }, { -512, 0 }, { -512, 512 },
};

} // namespace

SharedPtr<Character> ResolveCharacterAt(CharacterTargetResolver& resolver, int32_t kind, int32_t index)
{
    // The index shares an integer with the kind, so a larger one would spill into it: kind 2 with
    // index 0x10005 would become 0x30005. Kind 2 with index 7 gives 0x20007.
    if (index < 0 || index > 0xFFFF || (kind != 1 && kind != 2))
        return {};
    return resolver.ResolveCharacter(kind << 16 | index);
}

void StepInDirection(Character& character, int32_t direction, MoveType movementKind)
{
    MovePoint end;
    (void)character.GetQueuedEndPosition(end);
    if (direction >= 0 && direction < 8) {
        end.x += float(kDirectionOffsets[direction][0]);
        end.z += float(kDirectionOffsets[direction][1]);
    }
    character.QueueStep(end, movementKind, false);
}

void RunCharacterStep(Character& character, const CharacterStepValues& values, uint64_t nowMs,
                      CharacterTargetResolver& resolver)
{
    if (character.targetKind != Character::kNoTargetKind && !character.interactionTarget.Lock()) {
        character.ResolveInteractionTarget(
            [&resolver](int32_t kind, int32_t index) { return ResolveCharacterAt(resolver, kind, index); });
    }

    character.currentTick = values.tick;
    character.Tick(values.tick);

    const ForcedMove& forced = character.forcedMove;
    // A move from tick 100 to 130 that changes level holds the ground height off until tick 130;
    // one that stays on its level never does.
    const bool forcedOver = (values.tick >= forced.startTick && values.tick >= forced.endTick) || forced.level1 == forced.level2;
    SceneNode* node = character.Node();
    // A local position of exactly zero is treated as not yet placed, so no height is set from it.
    if (forcedOver && node && node->parent && !(node->localPosition == Vector3f {})) {
        // The ground height answer already stands the character 5 units above the ground.
        const int32_t height = character.GetGroundHeight(character.Level(), node->GetWorldPosition());
        character.SetHeight(float(height));
    }

    character.UpdateGroundTilt();
    if (character.IsVisibleOnLevel())
        character.UpdateFacing();

    character.codeInfo = { values.updateMode, uint8_t(values.hintTarget ? 1 : 0),
                           uint8_t(values.interactionTarget ? 1 : 0), uint8_t(values.localPlayer ? 1 : 0) };
    // The cast relies on this kind being reported only by NonPlayerCharacter objects.
    if (character.Kind() == int32_t(EntityKind::NonPlayerCharacter)) {
        auto& npc = static_cast<NonPlayerCharacter&>(character);
        npc.UpdateState(values.frame, values.tick, nowMs);
    } else {
        character.UpdateState(values.frame, values.tick, nowMs, false);
    }
}

} // namespace hvn
