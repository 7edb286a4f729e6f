#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/Component.h"
#include "ui/ComponentServices.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "ui/MiniMenu.h"

#include <string_view>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

InterfaceStore* ActiveStoreOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Interfaces() : nullptr;
}

// The component of id when its interface is ready and the index lies inside it; empty otherwise
// (also for an index whose record describes no component).
const ComponentPtr* ReadyComponent(ScriptVMState& state, int32_t id)
{
    InterfaceStore* store = ActiveStoreOf(state);
    if (store == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr& component = store->GetComponent(status, id);
    return status == ArchiveStatus::Ready && component ? &component : nullptr;
}

// The action kind of the option menu's entries that name an interface component.
constexpr int32_t kComponentEntryKind = 1;

// The three outcomes of choosing a component: ready, the chosen record takes the component and
// its interface and 1 is pushed; pending, the record stays as it was; not found, it is emptied;
// both push 0.
const ScriptStatus* Choose(ScriptVMState& state, ArchiveStatus status, const ComponentPtr* component,
                           InterfacePtr interface)
{
    ActiveComponentRef& chosen = state.ChosenActive();
    if (status == ArchiveStatus::Pending)
        return PushIntResult(state, 0);
    if (status != ArchiveStatus::Ready || component == nullptr) {
        chosen.Release();
        return PushIntResult(state, 0);
    }
    // A copy first: the new reference may be the one the record already holds.
    ComponentPtr newComponent = *component;
    chosen.component = std::move(newComponent);
    chosen.interface = std::move(interface);
    return PushIntResult(state, 1);
}

// Chooses component id (its interface looked up, never loaded, by id >> 16 taken unsigned).
const ScriptStatus* ChooseById(ScriptVMState& state, int32_t id)
{
    InterfaceStore* store = ActiveStoreOf(state);
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr* component = store != nullptr ? &store->GetComponent(status, id) : nullptr;
    InterfacePtr interface =
        status == ArchiveStatus::Ready ? store->LoadedInterface(int32_t(uint32_t(id) >> 16)) : InterfacePtr();
    return Choose(state, status, component, std::move(interface));
}

// Chooses the dynamic child childId of component id, with the interface of the component.
const ScriptStatus* ChooseChild(ScriptVMState& state, int32_t id, int32_t childId)
{
    InterfaceStore* store = ActiveStoreOf(state);
    if (store == nullptr)
        return Choose(state, ArchiveStatus::NotFound, nullptr, InterfacePtr());
    ArchiveStatus status = state.ChosenActive().Refresh(*store, id, childId);
    return PushIntResult(state, status == ArchiveStatus::Ready && state.ChosenActive().component ? 1 : 0);
}

constexpr uint32_t kMaxDynamicChildId = 64255;

const ScriptStatus* PushActiveText(ScriptVMState& state, std::string_view text)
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
    return ChooseById(state, id[0]);
}

const ScriptStatus* MakeMenuEntryActive(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t group = v[0];
    const int32_t index = v[1];
    const MiniMenu* menu = state.runner != nullptr ? state.runner->Environment().Client().menu : nullptr;
    const MenuEntryPtr entry = menu != nullptr ? menu->FindEntry(group, index) : MenuEntryPtr();
    if (!entry || entry->action == nullptr || entry->action->kind != kComponentEntryKind)
        return PushIntResult(state, 0);
    // A component entry carries the child index in param2 and the component id in param3.
    const int32_t childIndex = entry->param2;
    const int32_t id = entry->param3;
    if (childIndex == -1)
        return ChooseById(state, id);
    return ChooseChild(state, id, childIndex);
}

const ScriptStatus* MakeChildActive(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Dynamic children have ids up to 64255; anything above, negative ids too, changes nothing.
    if (uint32_t(v[1]) > kMaxDynamicChildId)
        return PushIntResult(state, 0);
    return ChooseChild(state, v[0], v[1]);
}

const ScriptStatus* MakeFocusedComponentActive(KilnApp*, ScriptVMState& state)
{
    InterfaceStore* store = ActiveStoreOf(state);
    const ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    ComponentPtr focused = services != nullptr ? services->FocusedComponent() : ComponentPtr();
    InterfacePtr interface = focused ? store->LoadedInterface(focused->interfaceId) : InterfacePtr();
    if (!interface)
        return PushIntResult(state, 0);
    ActiveComponentRef& chosen = state.ChosenActive();
    chosen.component = std::move(focused);
    chosen.interface = std::move(interface);
    return PushIntResult(state, 1);
}

const ScriptStatus* ComponentName(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    const ComponentPtr* component = ReadyComponent(state, id[0]);
    if (component == nullptr)
        return PushActiveText(state, {});
    const String& name = (*component)->name;
    return PushActiveText(state, { name.Begin(), name.Length() });
}

const ScriptStatus* InterfaceName(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id))
        return ScriptError::Raise();
    // Component 0 of the interface names it, up to its first colon.
    const ComponentPtr* component = ReadyComponent(state, int32_t(uint32_t(id[0] & 0xffff) << 16));
    if (component == nullptr)
        return PushActiveText(state, {});
    const String& name = (*component)->name;
    std::string_view text(name.Begin(), name.Length());
    return PushActiveText(state, text.substr(0, text.find(':')));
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
