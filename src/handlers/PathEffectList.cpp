#include "handlers/PathEffectList.h"

namespace hvn {

PathEffect::PathEffect(EffectNodeTree& tree, SceneNodeId node, CompletionTicketRegistry* tickets,
                       const PathEffectArguments& arguments)
    : m_tree(tree)
    , m_tickets(tickets)
    , m_node(node)
    , m_values(arguments)
    , m_angle(AngleFromByte(arguments.angleByte))
{
    if (m_tickets != nullptr && m_tickets->CurrentCycle() != 0)
        m_tickets->Acquire(m_ticket, int32_t(m_tickets->CurrentCycle()));
}

PathEffect::~PathEffect()
{
    if (m_tickets != nullptr)
        m_tickets->ReleaseAndClear(m_ticket);
    if (m_node != kNoSceneNode)
        m_tree.Remove(m_node);
}

void* PathEffect::operator new(size_t)
{
    return Pool::AcquireOrAllocate("PathEffect: out of memory");
}

void PathEffect::operator delete(void* pointer)
{
    Pool::ReleaseOrFree(pointer);
}

float PathEffect::AngleFromByte(uint8_t angleByte)
{
    // 2 pi / 256 in single precision.
    constexpr float kRadiansPerStep = 0.024543693f;
    return angleByte == 255 ? -1.0f : float(angleByte) * kRadiansPerStep;
}

void PathEffectList::Add(const PathEffectArguments& arguments)
{
    if (m_effects.size() >= kCapacity) {
        m_scene.Dispose(*m_effects.front());
        m_effects.pop_front();
    }
    SceneNodeId parent = m_scene.EffectNode();
    if (parent == kNoSceneNode)
        return;
    SceneNodeId node = m_scene.AddChild(parent);
    if (node == kNoSceneNode)
        return;
    auto effect = std::make_unique<PathEffect>(m_scene, node, m_tickets, arguments);
    m_scene.SetOwner(node, effect.get());
    m_effects.push_back(std::move(effect));
}

} // namespace hvn
