/*
 * Queues script runs raised by component events. Add and AddWithMouse build a request in place
 * from a hook, its event key and its component; the caller can fill in further event values
 * through the returned reference, and TakeAll later hands over the whole batch.
 */
#include "ui/HookRequest.h"

#include "ui/ComponentHooks.h"

#include <utility>

namespace hvn {

uint64_t EventKeyOf(int32_t uid, int32_t childId)
{
    // The + 1 keeps dynamic child 0 apart from a static component: uid 5 with child 0 gives
    // 0x100000005, without a child 5.
    const uint64_t high = (childId < 0 || childId == Component::kUnset) ? 0 : uint64_t(uint32_t(childId) + 1);
    return high << 32 | uint32_t(uid);
}

uint64_t EventKeyOf(const Component& component)
{
    return EventKeyOf(component.Uid(), component.dynamicChildId);
}

HookRequest::HookRequest(const ComponentHook& hook, uint64_t key, const ComponentPtr& source)
    : scriptId(hook.scriptId),
      eventKey(key),
      component(source)
{
    arguments.Assign(hook.arguments);
}

HookRequest& HookRequestList::Add(const ComponentHook& hook, uint64_t eventKey, const ComponentPtr& component)
{
    return m_requests.EmplaceBack(hook, eventKey, component);
}

HookRequest& HookRequestList::AddWithMouse(const ComponentHook& hook, uint64_t eventKey,
                                           const ComponentPtr& component, int32_t mouseX, int32_t mouseY,
                                           uint8_t pointer)
{
    HookRequest& request = m_requests.EmplaceBack(hook, eventKey, component);
    request.mouseX = mouseX;
    request.mouseY = mouseY;
    request.pointer = pointer;
    return request;
}

void HookRequestList::TakeAll(Vector<HookRequest>& into)
{
    // The batch has storage of its own, so a request added while it is being run goes to the
    // emptied list instead.
    into.Clear();
    into.Reserve(m_requests.Size());
    for (HookRequest& request : m_requests)
        into.PushBack(std::move(request));
    m_requests.Clear();
}

} // namespace hvn
