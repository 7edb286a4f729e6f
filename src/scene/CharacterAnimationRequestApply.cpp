/*
 * Applies a requested set of animation ids: a set that differs from m_overrides goes to
 * SetMovementAnimations, while the same set again only acts on the playing action's cursor, as
 * byte11 of its definition selects.
 */
#include "scene/Character.h"

#include "definitions/SequenceDefinition.h"
#include "models/AnimationPlayer.h"
#include "scene/CharacterAnimationRequest.h"

namespace hvn {

namespace {

// How an animation asked for again while it plays starts over.
constexpr int32_t kReplayFromStart = 1;
constexpr int32_t kReplayCountingAgain = 2;

} // namespace

void Character::ApplyAnimationRequest(const CharacterAnimationRequest& request)
{
    if (!m_overrides || *m_overrides != request.ids) {
        SetMovementAnimations(request.ids, request.startDelay, request.stamp != 0, request.ticketGroup);
        return;
    }
    if (!m_anim)
        return;
    AnimatedModel* player = m_anim->action.current.player.Get();
    if (player == nullptr || !player->definition || !player->cursor)
        return;
    AnimationCursor& cursor = *player->cursor;
    switch (player->definition->byte11) {
    case kReplayFromStart:
        // A negative delay is raised to 0 first, because the cast would turn -1 into 4294967295.
        cursor.Start(currentTick, uint32_t(request.startDelay < 0 ? 0 : request.startDelay));
        break;
    case kReplayCountingAgain:
        cursor.loopsDone = 0;
        break;
    default:
        break;
    }
}

} // namespace hvn
