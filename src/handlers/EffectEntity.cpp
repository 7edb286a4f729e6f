#include "handlers/EffectEntity.h"

namespace hvn {

EffectEntity::EffectEntity(EffectNodeTree& tree, SceneNodeId node, CompletionTicketRegistry* tickets,
                           std::optional<EffectAnimationFields> animation, const EffectPlacement& placement,
                           const EffectRequest& request)
    : m_tree(tree)
    , m_tickets(tickets)
    , m_node(node)
    , m_effectId(request.effectId)
    , m_animation(animation)
    , m_placement(placement)
{
}

EffectEntity::~EffectEntity()
{
    if (m_tickets != nullptr)
        m_tickets->ReleaseAndClear(m_ticket);
    if (m_node != kNoSceneNode)
        m_tree.Remove(m_node);
}

void* EffectEntity::operator new(size_t)
{
    // Only the class itself is ever made here (it is final), so a pool slot always fits.
    return Pool::AcquireOrAllocate("EffectEntity: out of memory");
}

void EffectEntity::operator delete(void* pointer)
{
    Pool::ReleaseOrFree(pointer);
}

void EffectEntity::Restart(int32_t restartValue, int32_t ticketGroup)
{
    m_restarted = true;
    m_startValue = restartValue;
    if (m_tickets == nullptr)
        return;
    m_tickets->ReleaseAndClear(m_ticket);
    m_tickets->Acquire(m_ticket, ticketGroup);
}

std::unique_ptr<SlotEffect> CharacterEffectHost::CreateEffect(int32_t ownerKey, const EffectPlacement& placement,
                                                              const EffectRequest& request)
{
    SceneNodeId node = m_tree.AddChild(m_characterNode);
    if (node == kNoSceneNode)
        return nullptr;
    std::optional<EffectAnimationFields> animation;
    if (std::optional<EffectDefinitionFields> definition = EffectDefinition(request.effectId))
        animation = AnimationDefinition(definition->animationId);
    auto entity = std::make_unique<EffectEntity>(m_tree, node, m_tickets, animation, placement, request);
    entity->SetOwnerKey(ownerKey);
    m_tree.SetOwner(node, entity.get());
    return entity;
}

} // namespace hvn
