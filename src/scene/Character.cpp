#include "scene/Character.h"

#include "core/FrameClock.h"
#include "gl/RenderDevice.h"
#include "scene/CharacterAnimState.h"
#include "scene/SceneNode.h"

#include <numbers>

namespace hvn {

CharacterNodeHolder::CharacterNodeHolder(SceneNode* given)
    : heldNode(given != nullptr ? given : AllocateSceneNode(Character::kNodeChildSlots))
    , ownsNode(given == nullptr)
{
}

CharacterNodeHolder::~CharacterNodeHolder()
{
    if (ownsNode)
        SceneNode::Release(heldNode);
}

Character::Character(int32_t index, EntityKind kind, int32_t level, SceneNode* node, SceneRef scene)
    : CharacterNodeHolder(node)
    , SceneEntity(heldNode, std::move(scene), int32_t(kind), level)
    , GpuResource(GpuResourceKind::Device)
    , m_index(index)
    , m_renderLevel(level)
    , m_movement(MovementController::Create(MovementController::Kind::Smoothing))
{
    heldNode->owner = this;
    timing.clock = &FrameClock::Global();
    // Not an oriented box until bounds say so.
    heldNode->ClearFlags(SceneNode::kTestOrientedBox);
    BindStepCallback();
    QueueStep({0, 0.0f, 0.0f, 0.0f}, MoveType::Default, false);
    turnRate = std::numbers::pi_v<float> / 32.0f;
    turn.negative = 1;
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

Character::~Character()
{
    // The animation state reports an ended action to the character: it goes while the character
    // is whole.
    m_anim.reset();
    if (heldNode->owner == this)
        heldNode->owner = nullptr;
}

SceneNode* Character::StandingNode() const
{
    return Node()->parent != nullptr ? Node() : nullptr;
}

void Character::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ResetAnimation();
}

} // namespace hvn
