// The world tick of a non-player character.
#include "scene/NonPlayerCharacter.h"

#include "scene/CharacterServices.h"
#include "scene/SceneNode.h"

namespace hvn {

void NonPlayerCharacter::Update(Renderer*, int32_t tick, const Matrix44&)
{
    // The clock counts nanoseconds; dividing by 1000000 gives the milliseconds that the overhead
    // text expiry is compared in.
    Update(tick, services != nullptr ? services->FrameCounter() : 0, timing.NowNanoseconds() / 1000000u);
}

void NonPlayerCharacter::Update(int32_t tick, int32_t frame, uint64_t nowMs)
{
    if (!BaseDefinition())
        return;
    // An expiry of 0 means no timer. Text expiring at 5000 stays at 5000 and goes at 5001.
    if (overheadExpiry != 0 && uint64_t(overheadExpiry) < nowMs) {
        overheadText = String();
        overheadExpiry = 0;
    }
    UpdateDefinition();
    if (ActiveDefinition()) {
        Character::Update(tick, frame);
        return;
    }
    SceneNode& node = *Node();
    node.SetLocalPosition(GetPositionXZ());
    node.MarkSubtree(SceneNode::kMoved);
}

// Frame comes before tick here, the reverse of Update.
bool NonPlayerCharacter::UpdateState(int32_t frame, int32_t tick, uint64_t nowMs)
{
    if (IsDefinitionPending())
        (void)RefreshDefinition();
    // Asked again because the refresh above may have settled it.
    return Character::UpdateState(frame, tick, nowMs, IsDefinitionPending());
}

} // namespace hvn
