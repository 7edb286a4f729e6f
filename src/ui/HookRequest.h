#pragma once

#include "core/AnyValue.h"
#include "core/String.h"
#include "core/Vector.h"
#include "ui/Component.h"

#include <cstdint>

namespace hvn {

struct ComponentHook;

// The event key of a component: its uid in the low 32 bits and, for a dynamic child, the child id
// + 1 in the high 32 bits (0 for a static component).
[[nodiscard]] uint64_t EventKeyOf(const Component& component);
[[nodiscard]] uint64_t EventKeyOf(int32_t uid, int32_t childId);

// One queued hook run: the hook's script and arguments with the values of the event that raised
// it. Scripts read the event values through the hook's magic arguments.
struct HookRequest {
    HookRequest() = default;
    HookRequest(const ComponentHook& hook, uint64_t key, const ComponentPtr& source);

    int32_t scriptId = -1;
    // Most hooks have at most six arguments, so the usual request allocates nothing for them.
    SmallVector<AnyValue, 6> arguments;
    uint64_t eventKey = 0;
    ComponentPtr component;
    ComponentPtr dragTarget;
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    int32_t keyCode = 0;
    int32_t keyChar = 0;
    int32_t valueA = 0;
    int32_t valueB = 0;
    int32_t opIndex = 0;
    String opBaseText;
    int32_t runValue = 0;
    // Set on requests made by pointer hooks, which an opaque component above can cancel.
    uint8_t pointer = 0;
    uint8_t cancelled = 0;
    String eventText;
};

// One of the manager's request lists. Requests are stored by value and built in place at the end.
//
// Main thread only.
class HookRequestList {
public:
    HookRequest& Add(const ComponentHook& hook, uint64_t eventKey, const ComponentPtr& component);
    HookRequest& AddWithMouse(const ComponentHook& hook, uint64_t eventKey, const ComponentPtr& component,
                              int32_t mouseX, int32_t mouseY, uint8_t pointer);
    void Reserve(size_t n)
    {
        if (m_requests.Capacity() < n)
            m_requests.Reserve(n);
    }
    // Moves every request into `into` (emptied first) and empties the list, keeping its capacity.
    void TakeAll(Vector<HookRequest>& into);

    [[nodiscard]] size_t Size() const { return m_requests.Size(); }
    [[nodiscard]] bool IsEmpty() const { return m_requests.IsEmpty(); }
    [[nodiscard]] size_t Capacity() const { return m_requests.Capacity(); }
    [[nodiscard]] Vector<HookRequest>& Requests() { return m_requests; }
    [[nodiscard]] const Vector<HookRequest>& Requests() const { return m_requests; }
    void Clear() { m_requests.Clear(); }

private:
    Vector<HookRequest> m_requests;
};

// How interface events reach client scripts. The script engine implements it; the interface code
// never runs a script any other way.
//
// Main thread only.
class HookRunner {
public:
    static constexpr uint32_t kInstructionLimit = 500000;

    // Runs the request's script with its arguments, the magic arguments replaced by the request's
    // event values.
    virtual void RunHook(const HookRequest& request, uint32_t limit) = 0;
    // Runs hook 36 of every component of a loaded interface, or queues the id and retries.
    virtual void RunInterfaceLoadHooks(int32_t interfaceId) = 0;

protected:
    ~HookRunner() = default;
};

} // namespace hvn
