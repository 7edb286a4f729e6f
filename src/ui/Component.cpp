/*
 * Holds what the component classes share: identity, links to parent and dynamic root, the hook and
 * parameter blocks made on first request, and the test for containers.
 */
#include "ui/Component.h"

#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"

namespace hvn {

Component::Component(InterfaceStore* owner, uint8_t componentType, uint16_t kind)
    : store(owner),
      type(componentType),
      contentKind(kind)
{
}

Component::~Component() = default;

bool Component::HasDragHooks() const
{
    if (!hooks)
        return false;
    return hooks->Find(45) != nullptr || hooks->Find(44) != nullptr || hooks->Find(46) != nullptr;
}

void Component::SetDynamicParent(Component& child, const ComponentPtr& parentRef, int32_t id)
{
    child.interfaceId = parentRef->interfaceId;
    child.componentIndex = parentRef->componentIndex;
    // The id is cut to 16 bits; 65535 would equal kUnset and make IsDynamic answer false.
    child.dynamicChildId = uint16_t(id);
    child.parentIndex = parentRef->componentIndex;
    child.parent = parentRef;
    // The link is weak, so it can be unset or expired; in both cases the parent itself becomes the
    // root.
    if (parentRef->dynamicRoot.Lock())
        child.dynamicRoot = parentRef->dynamicRoot;
    else
        child.dynamicRoot = parentRef;
}

int32_t Component::Uid() const
{
    if (componentIndex == kUnset)
        return -1;
    // Widening before the shift keeps large interface ids out of signed overflow. Interface 2,
    // index 5 gives 131077.
    return int32_t(uint32_t(interfaceId) << 16 | componentIndex);
}

ComponentHooks& Component::MutableHooks()
{
    if (!hooks)
        hooks = std::make_unique<ComponentHooks>();
    return *hooks;
}

// Any earlier block is destroyed here, so references obtained from MutableHooks end with it.
void Component::AttachHooks(std::unique_ptr<ComponentHooks> block) { hooks = std::move(block); }

ComponentParameters& Component::MutableParameters()
{
    if (!parameters)
        parameters = std::make_unique<ComponentParameters>();
    return *parameters;
}

ComponentWithScroll* ComponentRef::IsContainer(const ComponentPtr& component)
{
    return IsContainer(component.Get());
}

ComponentWithScroll* ComponentRef::IsContainer(Component* component)
{
    if (component == nullptr || !IsContainerType(component->type))
        return nullptr;
    // The type says container; the class must agree before anything treats it as one.
    return component->AsContainer();
}

} // namespace hvn
