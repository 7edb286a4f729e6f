#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/Component.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <string_view>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

InterfaceStore* StoreOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Interfaces() : nullptr;
}

// The component of id when its interface is ready and the index lies inside it; empty otherwise
// (also for an index whose record describes no component).
const ComponentPtr* ReadyComponent(ScriptVMState& state, int32_t id)
{
    InterfaceStore* store = StoreOf(state);
    if (store == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr& component = store->GetComponent(status, id);
    return status == ArchiveStatus::Ready && component ? &component : nullptr;
}

const ScriptStatus* PushText(ScriptVMState& state, std::string_view text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    String copy;
    copy.Append(text.data(), text.data() + text.size());
    *slot = TypedValue::InitString(copy);
    return ScriptStatuses::Ok();
}

} // namespace

const ScriptStatus* MakeComponentActive(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    ActiveComponentRef& chosen = state.ChosenActive();
    InterfaceStore* store = StoreOf(state);
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr* component = store != nullptr ? &store->GetComponent(status, id[0]) : nullptr;
    if (status == ArchiveStatus::Pending)
        return PushIntResult(state, 0);
    if (status != ArchiveStatus::Ready) {
        chosen.Release();
        return PushIntResult(state, 0);
    }
    // Copies first: the new references may be the ones the record already holds.
    ComponentPtr newComponent = *component;
    InterfacePtr newInterface = store->LoadedInterface(int32_t(uint32_t(id[0]) >> 16));
    chosen.component = std::move(newComponent);
    chosen.interface = std::move(newInterface);
    return PushIntResult(state, 1);
}

const ScriptStatus* ComponentName(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    const ComponentPtr* component = ReadyComponent(state, id[0]);
    if (component == nullptr)
        return PushText(state, {});
    const String& name = (*component)->name;
    return PushText(state, { name.Begin(), name.Length() });
}

const ScriptStatus* InterfaceName(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    // Component 0 of the interface names it, up to its first colon.
    const ComponentPtr* component = ReadyComponent(state, int32_t(uint32_t(id[0] & 0xffff) << 16));
    if (component == nullptr)
        return PushText(state, {});
    const String& name = (*component)->name;
    std::string_view text(name.Begin(), name.Length());
    return PushText(state, text.substr(0, text.find(':')));
}

const ScriptStatus* ComponentValueZ(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    const ComponentPtr* component = ReadyComponent(state, id[0]);
    return PushIntResult(state, component != nullptr ? (*component)->valueZ : 0);
}

} // namespace hvn::ComponentOps
