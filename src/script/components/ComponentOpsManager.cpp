/*
 * Passes a script's requests about a component on to the interface manager, which is reached
 * through the state's runner. ComponentManagerOf gives null when there is no runner, and the
 * operations then skip the manager's part. SetDragTarget is the exception: it needs the interface
 * store to turn a pair of ids into a component, and raises a script error without one.
 */
#include "script/components/ComponentOpsManager.h"

#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

constexpr int32_t kLastChildId = 64255;

InterfaceManager* ComponentManagerOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Manager() : nullptr;
}

} // namespace

#define KILN_MANAGER_OP(name)                                                                                \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,         \
                             ScriptVMState& state)

KILN_MANAGER_OP(FocusComponent)
{
    (void)interface;
    if (!component || (component->type != 13 && component->type != 16))
        return ScriptError::Raise();
    // The type number alone is not enough: the component must also offer a focus target, since
    // that is what the manager is given.
    FocusTarget* target = component->AsFocusTarget();
    if (target == nullptr)
        return ScriptError::Raise();
    if (InterfaceManager* manager = ComponentManagerOf(state))
        manager->SetKeyboardFocus(target);
    return ScriptStatuses::Ok();
}

KILN_MANAGER_OP(GetTargetBits)
{
    (void)interface;
    if (!component)
        return PushIntResult(state, 0);
    // The manager's settings for the component take precedence over the component's own.
    const InterfaceManager* manager = ComponentManagerOf(state);
    const uint32_t settings = manager != nullptr ? manager->GetComponentSettings(*component).settings
                                                 : component->settings;
    // Takes the seven bits 11 to 17, so the result is 0 to 127. Settings of 0x1800 give 3.
    return PushIntResult(state, int32_t((settings >> 11) & 0x7f));
}

KILN_MANAGER_OP(BeginDrag)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (InterfaceManager* manager = ComponentManagerOf(state))
        manager->BeginDrag(component, v[0], v[1], interface);
    return ScriptStatuses::Ok();
}

KILN_MANAGER_OP(SetDragTarget)
{
    (void)interface;
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t uid = v[0];
    const int32_t childId = v[1];
    // The ids are checked even when there is no component to change, so a bad pair is an error in
    // either case.
    if (uid == -1) {
        if (childId != -1)
            return ScriptError::Raise();
        if (component)
            component->dragContainer = ComponentWeakPtr();
        return ScriptStatuses::Ok();
    }
    // Adding 1 in unsigned arithmetic turns -1 into 0, so one comparison covers both ends: 64255
    // gives 64256 and passes, while -2 wraps to the largest value and is refused.
    if (uint32_t(childId) + 1u > uint32_t(kLastChildId) + 1u)
        return ScriptError::Raise();
    InterfaceStore* store = state.runner != nullptr ? state.runner->Interfaces() : nullptr;
    if (store == nullptr)
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    // Child id -1 means the component itself; 0 and above name one of its dynamic children.
    ComponentPtr target = childId == -1 ? store->GetComponent(status, uid) : store->GetDynamicChild(status, uid, childId);
    if (status != ArchiveStatus::Ready || !target)
        return ScriptError::Raise();
    if (component)
        component->dragContainer = target;
    return ScriptStatuses::Ok();
}

KILN_MANAGER_OP(RequestResume)
{
    (void)interface;
    InterfaceManager* manager = ComponentManagerOf(state);
    // A marker already set means a request is still waiting, so a second one is dropped without an
    // error.
    if (!component || manager == nullptr || manager->HasContinueMarker())
        return ScriptStatuses::Ok();
    manager->SetContinueMarker(component);
    manager->SendContinue();
    return ScriptStatuses::Ok();
}

#undef KILN_MANAGER_OP

} // namespace hvn::ComponentOps
