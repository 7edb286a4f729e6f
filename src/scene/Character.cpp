#include "scene/Character.h"

#include "gl/RenderDevice.h"
#include "scene/SceneNode.h"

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
{
    heldNode->owner = this;
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

Character::~Character()
{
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
