/*
 * Implements the script operations that create, find, reorder, hide and remove the dynamic
 * children of container components. Operands are popped in full before a component is looked at,
 * and the component then comes either from the caller or from a packed id through the interface
 * store. The chosen active component in the script state links the calls: creating or selecting a
 * child sets it, and ClearActiveChildren and DeleteActiveChild work on it. Unusable operands
 * mostly end in a script error, but several operations quietly do nothing or push 0 instead, so
 * check each one before changing its failure path.
 */
#include "script/components/ComponentOpsTree.h"

#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "ui/ChildIdIndex.h"
#include "ui/Component.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "ui/SortedVector.h"

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

// The highest id a (layer, index) pair can reach is 255 + 256 x 234 + 3840 = 63,999, which still
// fits the 16-bit child id that ScriptEntry takes.
constexpr int32_t kLastLayer = 234;
constexpr int32_t kLayerZeroSize = 4096;
constexpr int32_t kLayerSize = 256;
// Layer k starts at 256 x k + 3840, so layer 1 starts right after layer 0's 4096 ids.
constexpr int32_t kLayerBase = 3840;
constexpr int32_t kHiddenChange = 7;

InterfaceStore* TreeStoreOf(const ScriptVMState& state)
{
    // A state without a runner has no store; the three lookups below then return empty, the same
    // as for an id that is not found.
    return state.runner != nullptr ? state.runner->Interfaces() : nullptr;
}

// The component of a ready id; empty otherwise.
ComponentPtr ComponentOfId(ScriptVMState& state, int32_t id)
{
    InterfaceStore* store = TreeStoreOf(state);
    if (store == nullptr)
        return {};
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr& component = store->GetComponent(status, id);
    // Returned by value, so the caller holds its own pointer and not the reference the store
    // handed out.
    return status == ArchiveStatus::Ready ? component : ComponentPtr();
}

// The interface of a component id, decoded (with the loaded-by-id flag when asked) if needed.
InterfacePtr InterfaceOfId(ScriptVMState& state, int32_t id, uint8_t loadFlag)
{
    InterfaceStore* store = TreeStoreOf(state);
    if (store == nullptr)
        return {};
    ArchiveStatus status = ArchiveStatus::NotFound;
    // The upper 16 bits of an id name the interface and the lower 16 the component: 0x00120003 is
    // component 3 of interface 18. The unsigned cast keeps a negative id from shifting in sign
    // bits, so -1 gives interface 65535 and not -1.
    const InterfacePtr& interface = store->GetInterface(status, int32_t(uint32_t(id) >> 16), loadFlag);
    return status == ArchiveStatus::Ready ? interface : InterfacePtr();
}

// The dynamic child of a component id, with the interface that holds it.
ComponentPtr ChildOfId(ScriptVMState& state, int32_t id, int32_t childId, InterfacePtr& interface)
{
    InterfaceStore* store = TreeStoreOf(state);
    if (store == nullptr)
        return {};
    ArchiveStatus status = ArchiveStatus::NotFound;
    ComponentPtr child = store->GetDynamicChild(status, id, childId);
    if (status != ArchiveStatus::Ready || !child)
        return {};
    // Set only once the child is found; on failure the caller's pointer keeps what it had.
    interface = store->LoadedInterface(int32_t(uint32_t(id) >> 16));
    return child;
}

// The component itself when it is a container, else its parent when that is one.
ComponentPtr ContainerOrParent(const ComponentPtr& component)
{
    if (!component)
        return {};
    if (ComponentRef::IsContainer(component))
        return component;
    // Looks one level up only: a component whose direct parent is gone or is no container gives an
    // empty result.
    ComponentPtr parent = component->parent.Lock();
    return ComponentRef::IsContainer(parent) ? parent : ComponentPtr();
}

// Makes a component of the type, adds it as dynamic child `childId` of parent (a container) and
// makes it the chosen active component with the interface. False when the factory makes no such
// type or the parent refuses the id.
bool CreateIn(ScriptVMState& state, const ComponentPtr& parent, const InterfacePtr& interface, int32_t type,
              int32_t childId)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(parent);
    // The type is narrowed to 8 bits for the factory, so the range is tested first; otherwise 256
    // would silently create type 0.
    if (container == nullptr || type < 0 || type > 0xff)
        return false;
    ComponentPtr child = ComponentFactory::Create(parent->store, uint8_t(type), 0);
    if (!child)
        return false;
    // AddDynamicChild receives nothing but the child, so its parent and id must be set before the
    // call.
    Component::SetDynamicParent(*child, parent, childId);
    if (!container->AddDynamicChild(child))
        return false;
    // The active record changes only after the container has accepted the child, so a failed
    // creation leaves the earlier choice in place.
    ActiveComponentRef& chosen = state.ChosenActive();
    chosen.component = std::move(child);
    chosen.interface = interface;
    return true;
}

// The entry for child id in a container's sorted dynamic list, or null.
const ChildEntry* ScriptEntry(ComponentWithScroll& container, uint16_t childId)
{
    // The binary search relies on the list being ordered by dynamicChildId. It stops at the first
    // id not below the wanted one, hence the equality test: in a list of 2, 5, 9 a search for 7
    // lands on 9 and gives null. The result points into the container's own list, so don't keep it
    // across a change to that list.
    const Vector<ChildEntry>& list = container.ScriptChildren();
    const size_t at = VectorLowerBound(list, int32_t(childId),
                                       [](const ChildEntry& entry) { return int32_t(entry.child->dynamicChildId); });
    return at < list.Size() && list[at].child->dynamicChildId == childId ? &list[at] : nullptr;
}

// The interface's entry at a component index, or null.
ComponentPtr InterfaceEntry(const InterfacePtr& interface, uint16_t index)
{
    // An index past the end gives an empty pointer, and so does an entry that holds no child;
    // callers cannot tell the two apart.
    if (!interface || index >= interface->components.Size())
        return {};
    return interface->components[index].child;
}

// The container whose lists order the component: a dynamic child's parent, a static child's
// entry at its parent index, a root's host. `missing` tells a dynamic child without parent.
ComponentPtr DrawOrderParent(const ComponentPtr& component, const InterfacePtr& interface, bool& missing)
{
    missing = false;
    if (component->IsDynamic()) {
        ComponentPtr parent = component->parent.Lock();
        // An orphaned dynamic child must be told apart from a static component with no container
        // above it, because Move raises an error for the first and ignores the second.
        missing = !parent;
        return parent;
    }
    if (component->parentIndex != Component::kUnset)
        return InterfaceEntry(interface, component->parentIndex);
    return component->parent.Lock();
}

// Shared by MoveToBack and MoveToFront. Only a dynamic child whose parent is gone is an error; a
// missing component, or a parent that is no container, counts as done, and so does a reorder the
// container turns down, since its result is dropped.
const ScriptStatus* Move(const ComponentPtr& component, const InterfacePtr& interface, bool toBack)
{
    if (!component)
        return ScriptStatuses::Ok();
    bool missing = false;
    ComponentPtr parent = DrawOrderParent(component, interface, missing);
    if (missing)
        return ScriptError::Raise();
    if (ComponentWithScroll* container = ComponentRef::IsContainer(parent))
        (void)container->ReorderChild(component, toBack);
    return ScriptStatuses::Ok();
}

} // namespace

// childId is written only when the result is true, so callers must test the result before using
// it.
bool ChildIdOfLayer(int32_t layer, int32_t index, int32_t& childId)
{
    if (layer < 0 || layer > kLastLayer || index < 0)
        return false;
    if (layer == 0) {
        if (index >= kLayerZeroSize)
            return false;
        childId = index;
        return true;
    }
    if (index >= kLayerSize)
        return false;
    // Layer 2, index 2 gives 2 + 512 + 3840 = 4354. The index limit of 256 keeps a layer from
    // running into the ids of the next one.
    childId = index + kLayerSize * layer + kLayerBase;
    return true;
}

const ScriptStatus* CreateChild(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                                ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The deepest operand arrives in v[0], so the array reads in the order the script pushed the
    // values.
    const int32_t type = v[0];
    int32_t childId = 0;
    // When the component is not a container the new child becomes its sibling, so the child id has
    // to be free in the parent's list.
    ComponentPtr parent = ContainerOrParent(component);
    if (!parent || !ChildIdOfLayer(v[1], v[2], childId))
        return ScriptError::Raise();
    if (!CreateIn(state, parent, interface, type, childId))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

const ScriptStatus* MoveToBack(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                               ScriptVMState&)
{
    return Move(component, interface, true);
}

const ScriptStatus* MoveToFront(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                                ScriptVMState&)
{
    return Move(component, interface, false);
}

const ScriptStatus* GetHidden(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                              ScriptVMState& state)
{
    // A missing component reads as hidden and is not an error.
    if (!component)
        return PushIntResult(state, 1);
    if (!component->IsDynamic()) {
        // For a static component the flag in the interface's entry wins over the component's own;
        // the latter is only used without an interface or with an index outside it.
        if (interface && component->componentIndex < interface->components.Size())
            return PushIntResult(state, interface->components[component->componentIndex].hidden);
        return PushIntResult(state, component->hidden);
    }
    ComponentPtr parent = component->parent.Lock();
    ComponentWithScroll* container = ComponentRef::IsContainer(parent);
    // Declared outside the branch so that the component stays held while the raw container pointer
    // is used below.
    ComponentPtr owner;
    if (container == nullptr) {
        // Without a container as parent, the child is looked up in the static component its
        // componentIndex names. DeleteActiveChild falls back the same way.
        owner = InterfaceEntry(interface, component->componentIndex);
        container = ComponentRef::IsContainer(owner);
    }
    const ChildEntry* entry = container != nullptr ? ScriptEntry(*container, component->dynamicChildId) : nullptr;
    return PushIntResult(state, entry != nullptr ? entry->hidden : 1);
}

const ScriptStatus* SetHidden(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                              ScriptVMState& state)
{
    int32_t v[1];
    // The operand is popped before the component is tested, so the script stack is the same
    // whether or not the component exists.
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    // Only exactly 1 hides; 0, 2 and -1 all show the component.
    const uint8_t hidden = v[0] == 1 ? 1 : 0;
    component->hidden = hidden;
    // GetHidden reads the list entries before the component's own flag, so both must be written or
    // the script would read back the old value.
    if (interface) {
        interface->SetHiddenInLists(*component, hidden);
    } else if (component->IsDynamic()) {
        // Without its interface a dynamic child is still reached through its parent's lists.
        ComponentPtr parent = component->parent.Lock();
        if (ComponentWithScroll* container = ComponentRef::IsContainer(parent))
            container->SetHiddenOfScript(component->dynamicChildId, hidden);
    }
    // Recorded on each call, even when the flag already had this value.
    RecordChange(component, interface, state, kHiddenChange);
    return ScriptStatuses::Ok();
}

const ScriptStatus* CreateChildById(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t id = v[0];
    const int32_t type = v[1];
    const int32_t childId = v[2];
    // This form takes the child id directly, without a layer. Its range runs to 64,255, so ids
    // from 64,000 up can be created here but not named by a (layer, index) pair.
    if (childId < 0 || childId > ChildIdIndex::kLookupLimit)
        return ScriptError::Raise();
    InterfacePtr interface = InterfaceOfId(state, id, 0);
    if (!interface)
        return ScriptError::Raise();
    // An index outside the interface, or an entry without a component, is an error, whereas an
    // existing component that is no container ends normally below with nothing created and the
    // active component unchanged.
    const uint32_t index = uint32_t(id) & 0xffff;
    if (index >= interface->components.Size() || !interface->components[index].child)
        return ScriptError::Raise();
    ComponentPtr parent = interface->components[index].child;
    if (!ComponentRef::IsContainer(parent))
        return ScriptStatuses::Ok();
    if (!CreateIn(state, parent, interface, type, childId))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

// Operands are the type, the new child's layer and index, then the layer and index of an existing
// dynamic child, and last the component id that child belongs to. Failures raise an error, so the
// only value pushed is 1.
const ScriptStatus* CreateChildInChild(KilnApp*, ScriptVMState& state)
{
    int32_t v[6];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t type = v[0];
    int32_t targetId = 0;
    if (!ChildIdOfLayer(v[3], v[4], targetId))
        return ScriptError::Raise();
    InterfacePtr interface;
    ComponentPtr target = ChildOfId(state, v[5], targetId, interface);
    if (!target)
        return ScriptError::Raise();
    // If the existing child is no container, the new one goes into that child's parent, beside it.
    ComponentPtr parent = ContainerOrParent(target);
    int32_t childId = 0;
    if (!parent || !ChildIdOfLayer(v[1], v[2], childId))
        return ScriptError::Raise();
    if (!CreateIn(state, parent, interface, type, childId))
        return ScriptError::Raise();
    return PushIntResult(state, 1);
}

// Takes the component id first and the pair after it, while HasChild and SelectAndClearChildren
// take the pair first.
const ScriptStatus* SelectChild(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    int32_t childId = 0;
    if (!ChildIdOfLayer(v[1], v[2], childId))
        return ScriptError::Raise();
    ComponentPtr component = ComponentOfId(state, v[0]);
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return ScriptError::Raise();
    ComponentPtr child = container->GetDynamicChild(childId);
    // An absent child is an ordinary answer: 0 is pushed and the active component stays as it was.
    // Only a bad pair or a component that is no container is an error.
    if (!child)
        return PushIntResult(state, 0);
    InterfacePtr interface = InterfaceOfId(state, v[0], 1);
    ActiveComponentRef& chosen = state.ChosenActive();
    chosen.component = std::move(child);
    chosen.interface = std::move(interface);
    return PushIntResult(state, 1);
}

const ScriptStatus* SelectAndClearChildren(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    int32_t childId = 0;
    if (!ChildIdOfLayer(v[0], v[1], childId))
        return ScriptError::Raise();
    InterfacePtr interface;
    ComponentPtr child = ChildOfId(state, v[2], childId, interface);
    // A child that is no container leads to its parent, whose dynamic children are then all
    // cleared, the named child included. An unknown child gives an empty target and ends in the 0
    // below.
    ComponentPtr target = ContainerOrParent(child);
    ComponentWithScroll* container = ComponentRef::IsContainer(target);
    if (container == nullptr)
        return PushIntResult(state, 0);
    container->ClearDynamicChildren();
    // The raw container pointer belongs to target, so target is handed over only after the
    // clearing is finished.
    state.ChosenActive().component = std::move(target);
    return PushIntResult(state, 1);
}

const ScriptStatus* HasChild(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    int32_t childId = 0;
    if (!ChildIdOfLayer(v[0], v[1], childId))
        return ScriptError::Raise();
    ComponentPtr component = ComponentOfId(state, v[2]);
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    // A component that cannot hold children is an error, so a pushed 0 means a real container
    // without that child.
    if (container == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, container->GetDynamicChild(childId) ? 1 : 0);
}

const ScriptStatus* NextFreeChildIndex(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t layer = v[0];
    ComponentPtr component = ComponentOfId(state, v[1]);
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    // The layer must be known to be non-negative before it is cast to unsigned for the search.
    if (layer < 0 || layer > kLastLayer || container == nullptr)
        return ScriptError::Raise();
    const int32_t next = container->FindFreeChildId(uint32_t(layer));
    // A negative result means the layer has no id to offer, which ends the run and does not reach
    // the script as a value.
    if (next < 0)
        return ScriptError::Raise();
    return PushIntResult(state, next);
}

const ScriptStatus* NextFreeChildIndexOfLayer0(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComponentPtr component = ComponentOfId(state, v[0]);
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    // Unlike NextFreeChildIndex, a missing component or one that is no container pushes 0 here and
    // raises no error.
    if (container == nullptr)
        return PushIntResult(state, 0);
    const int32_t next = container->FindFreeChildId(0);
    if (next < 0)
        return ScriptError::Raise();
    return PushIntResult(state, next);
}

const ScriptStatus* ClearActiveChildren(KilnApp*, ScriptVMState& state)
{
    ActiveComponentRef& chosen = state.ChosenActive();
    // A copy, because the active record is overwritten further down while the old component may
    // still be in use.
    const ComponentPtr component = chosen.component;
    if (ComponentWithScroll* container = ComponentRef::IsContainer(component)) {
        container->ClearDynamicChildren();
        return ScriptStatuses::Ok();
    }
    ComponentPtr parent = component ? component->parent.Lock() : ComponentPtr();
    ComponentWithScroll* container = ComponentRef::IsContainer(parent);
    if (container == nullptr)
        return ScriptError::Raise();
    // Clearing the parent's list also drops the active component when it is one of its dynamic
    // children, so the parent takes its place as the active one.
    chosen.component = parent;
    container->ClearDynamicChildren();
    return ScriptStatuses::Ok();
}

const ScriptStatus* ClearChildrenById(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComponentPtr component = ComponentOfId(state, v[0]);
    // An unknown id or a component that is no container is ignored; the script gets neither an
    // error nor a value.
    if (ComponentWithScroll* container = ComponentRef::IsContainer(component))
        container->ClearDynamicChildren();
    return ScriptStatuses::Ok();
}

const ScriptStatus* DeleteActiveChild(KilnApp*, ScriptVMState& state)
{
    const ActiveComponentRef& chosen = state.ChosenActive();
    const ComponentPtr child = chosen.component;
    // Static components cannot be deleted this way. Past this test the operation always ends
    // normally, even if no container lists the child any more.
    if (!child || !child->IsDynamic())
        return ScriptError::Raise();
    // The child leaves the container that lists it, which for a child of a dynamic container is
    // that container rather than the static owner of the tree.
    ComponentPtr parent = child->parent.Lock();
    if (!ComponentRef::IsContainer(parent))
        parent = InterfaceEntry(chosen.interface, child->componentIndex);
    ComponentWithScroll* container = ComponentRef::IsContainer(parent);
    if (container == nullptr)
        return ScriptStatuses::Ok();
    const ChildEntry* entry = ScriptEntry(*container, child->dynamicChildId);
    // Only this very child: an id since taken over by a newer child stays.
    if (entry != nullptr && entry->child.Get() == child.Get())
        (void)container->RemoveDynamicChild(child->dynamicChildId);
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentOps
