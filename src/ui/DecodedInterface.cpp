/*
 * Spreads a component's hidden byte to the entries that copy it: for a dynamic child the
 * container's script list, otherwise the index table plus either the roots or the parent's static
 * list.
 */
#include "ui/DecodedInterface.h"

#include "ui/ComponentWithScroll.h"

namespace hvn {

void DecodedInterface::SetHiddenInLists(Component& component, uint8_t hiddenByte)
{
    if (component.IsDynamic()) {
        ComponentPtr parent = component.parent.Lock();
        ComponentWithScroll* container = ComponentRef::IsContainer(parent);
        // Without a live container parent, the table entry at the child's own componentIndex is
        // tried as its container.
        if (container == nullptr && component.componentIndex < components.Size())
            container = ComponentRef::IsContainer(components[component.componentIndex].child);
        if (container != nullptr)
            container->SetHiddenOfScript(component.dynamicChildId, hiddenByte);
        return;
    }
    if (component.componentIndex >= components.Size())
        return;
    components[component.componentIndex].hidden = hiddenByte;
    if (component.parentIndex == Component::kUnset) {
        for (ChildEntry& entry : roots) {
            if (entry.child.Get() == &component)
                entry.hidden = hiddenByte;
        }
        return;
    }
    // The table entry is already updated here, even when the parent turns out not to be a
    // container.
    ComponentPtr parent = component.parent.Lock();
    if (ComponentWithScroll* container = ComponentRef::IsContainer(parent))
        container->SetHiddenOfStatic(component.componentIndex, hiddenByte);
}

} // namespace hvn
