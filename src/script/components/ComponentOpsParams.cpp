#include "definitions/ParamDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/HookRequest.h"

namespace hvn::ComponentWidgetOps {

using namespace component_op;

namespace {

constexpr uint32_t kComponentParamType = 11;
constexpr uint8_t kLayoutHook = 43;
constexpr int32_t kOptionIdCount = 10;

// The defaults of a parameter key; a key without a definition (or no ready registry) has those of
// the empty definition, 0 and the empty text.
int32_t DefaultInteger(const ScriptVMState& state, int32_t key)
{
    const ParamDefinition* param = FetchDefinition<ParamDefinition>(state, kComponentParamType, key);
    return param != nullptr ? param->defaultInteger : 0;
}

bool IsDefaultText(const ScriptVMState& state, int32_t key, const String& text)
{
    const ParamDefinition* param = FetchDefinition<ParamDefinition>(state, kComponentParamType, key);
    return param != nullptr ? text == param->defaultText : text.IsEmpty();
}

// A parameter set to its default is dropped rather than stored; a component without parameters
// gets none for that.
void RemoveParam(Component& component, int32_t key)
{
    if (component.parameters != nullptr)
        component.parameters->Remove(key);
}

} // namespace

const ScriptStatus* SetIntParam(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: key, value.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    if (v[1] == DefaultInteger(state, v[0]))
        RemoveParam(*component, v[0]);
    else
        component->MutableParameters().SetNumber(v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetTextParam(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t key = 0;
    if (!state.PopInt(key))
        return ScriptError::Raise();
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return ScriptError::Raise();
    String text = slot->value.TypeId() == AnyValue::TypeIdString() ? slot->value.AsString() : String();
    if (!component)
        return ScriptStatuses::Ok();
    if (IsDefaultText(state, key, text))
        RemoveParam(*component, key);
    else
        component->MutableParameters().SetText(key, std::move(text));
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetOptionId(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: option number, id.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component || v[0] < 1 || v[0] > kOptionIdCount)
        return ScriptStatuses::Ok();
    Vector<int32_t>& ids = component->optionIds;
    while (ids.Size() < size_t(v[0]))
        ids.PushBack(-1);
    ids[size_t(v[0] - 1)] = v[1];
    return ScriptStatuses::Ok();
}

const ScriptStatus* FireLayoutHook(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    if (state.hookEventValue > kMaxLayoutFiring)
        return ScriptError::Raise();
    if (!component || component->Hooks() == nullptr)
        return ScriptStatuses::Ok();
    const ComponentHook* hook = component->Hooks()->Find(kLayoutHook);
    HookRequestList* queue = state.runner != nullptr ? state.runner->LayoutHookQueue() : nullptr;
    if (hook == nullptr || queue == nullptr)
        return ScriptStatuses::Ok();
    // Queued, never run here: a hook that fires itself again runs one level deeper each time, and
    // the event value stops the chain.
    HookRequest& request = queue->Add(*hook, EventKeyOf(*component), component);
    request.runValue = state.hookEventValue + 1;
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentWidgetOps
