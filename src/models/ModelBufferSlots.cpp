#include "models/ModelBufferSlots.h"

#include "models/AnimatedMesh.h"
#include "models/AnimationPlayer.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"

namespace hvn {

bool ModelBufferSlots::RequestOf(const AnimatedModel& player, AnimationRequest& out)
{
    if (!player.cursor)
        return false;
    const AnimationCursor& cursor = *player.cursor;
    if (!cursor.timeline || !cursor.timeline->mesh || !cursor.timeline->mesh->IsReady())
        return false;
    // The cursor's clock is where frame 0 plays (after its delay): the built frames play from
    // there by the animation clock, between the game ticks that move the cursor as well.
    AnimationRequest request;
    request.start = int64_t(cursor.clock);
    if (cursor.HasRange()) {
        // A keyframe range starts at its first key: the built frames before it are skipped.
        const std::span<const uint32_t> starts = cursor.timeline->mesh->FrameStarts();
        const uint32_t first = cursor.timeline->rangeStart;
        const uint64_t skippedTicks = first < starts.size() ? starts[first] : first;
        const uint64_t skipped = skippedTicks * kNanosecondsPerAnimationTick;
        request.start = int64_t(cursor.clock > skipped ? cursor.clock - skipped : 0);
    }
    request.asset = cursor.timeline->mesh;
    const bool holds = cursor.finished || cursor.loopMode == AnimationCursor::kNeverLoop;
    request.loopLength = holds ? -1 : cursor.loopBack;
    request.mode = holds ? 2 : 0;
    request.wrapsToStart = cursor.wrapToZero && !cursor.finished;
    out = request;
    return true;
}

bool ModelBufferSlots::Set(const AnimatedModel& player, uint32_t slot, Animator& animator)
{
    if (slot >= kAnimationChannels)
        return false;
    if (animator.task.valid())
        (void)AsyncTaskHandle::Join(animator);
    const uint32_t other = slot == 0 ? 1 : 0;
    animator.Request(other, AnimationRequest {});
    animator.SetActive(other, false);
    AnimationRequest request;
    const bool playable = RequestOf(player, request);
    animator.Request(slot, request);
    animator.SetActive(slot, playable);
    return playable;
}

} // namespace hvn
