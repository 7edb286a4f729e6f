/*
 * Handles a container's scroll limits, its choice of child list and the teardown of its dynamic
 * children. Dynamic children are listed in their own container but indexed in one root container,
 * so teardown first takes them out of the root's index, while the lists that name them still
 * exist.
 */
#include "ui/ComponentWithScroll.h"

#include <algorithm>

namespace hvn {

ComponentWithScroll::ComponentWithScroll(InterfaceStore* owner, uint8_t componentType, uint16_t kind)
    : Component(owner, componentType, kind)
{
}

ComponentWithScroll::~ComponentWithScroll()
{
    // A dynamic container's descendants leave its root's index before the lists holding them go,
    // so the root never answers a lookup with a component that is being destroyed.
    if (IsDynamic())
        ComponentWithScroll::UnregisterDynamicChildren();
    m_index.Clear();
    m_scriptDrawOrder.ClearAndFree();
    m_scriptChildren.ClearAndFree();
    m_staticDrawOrder.ClearAndFree();
    m_staticChildren.ClearAndFree();
}

int32_t ComponentWithScroll::ScrollX() const
{
    // Content 300 wide in a 200 wide component scrolls from 0 to 100. A content extent of 0 or
    // below the component's own gives a limit of 0, never a negative one that would break the
    // clamp.
    const int32_t limit = std::max(scrollWidth, computedWidth) - computedWidth;
    return std::clamp(scrollX, 0, limit);
}

int32_t ComponentWithScroll::ScrollY() const
{
    const int32_t limit = std::max(scrollHeight, computedHeight) - computedHeight;
    return std::clamp(scrollY, 0, limit);
}

void ComponentWithScroll::AppendStaticChild(const ChildEntry& entry) { m_staticChildren.PushBack(entry); }

const Vector<ChildEntry>& ComponentWithScroll::StaticChildrenInDrawOrder() const
{
    return m_staticDrawOrder.IsEmpty() ? m_staticChildren : m_staticDrawOrder;
}

const Vector<ChildEntry>& ComponentWithScroll::ScriptChildrenInDrawOrder() const
{
    return m_scriptDrawOrder.IsEmpty() ? m_scriptChildren : m_scriptDrawOrder;
}

ComponentWithScroll* ComponentWithScroll::IndexRoot(ComponentPtr& hold)
{
    hold = dynamicRoot.Lock();
    if (hold)
        return ComponentRef::IsContainer(hold);
    return IsDynamic() ? nullptr : this;
}

void ComponentWithScroll::UnregisterDynamicChildren()
{
    // Nested containers go first, since they are reached through the list still held here.
    for (ChildEntry& entry : m_scriptChildren) {
        if (ComponentWithScroll* container = ComponentRef::IsContainer(entry.child))
            container->UnregisterDynamicChildren();
    }
    ComponentPtr hold;
    if (ComponentWithScroll* root = IndexRoot(hold); root != nullptr && !root->m_index.IsEmpty()) {
        for (ChildEntry& entry : m_scriptChildren)
            root->m_index.Unregister(entry.child->dynamicChildId, entry.child.Get());
    }
    m_index.Clear();
}

} // namespace hvn
