// Operations on the interface manager as a whole: options and target mode of components named
// by id, closing sub-interfaces, the root and link table, the manager's target state and script
// switches, and the application's sprite codes.

#include "script/ScriptOpsInterfaceManager.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpsTextContent.h"
#include "core/HeapShared.h"
#include "text/SpriteSubstitution.h"
#include "ui/Component.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"

#include <cstring>

namespace hvn::ScriptOp {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// The largest child index the operations accept; -1 names the component itself.
constexpr int32_t kLastChildIndex = 64255;
constexpr int32_t kOptionCount = 10;

// Null when the state has no runner or the runner has no manager, so callers test the result
// before using it.
InterfaceManager* ManagerOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Manager() : nullptr;
}

InterfaceStore* StoreOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Interfaces() : nullptr;
}

// The component or dynamic child (u, c). Ready means that the interface exists, and for a child
// that the child exists; the component may still be empty when the index names none.
ComponentPtr Lookup(ScriptVMState& state, int32_t uid, int32_t childIndex, ArchiveStatus& status)
{
    // Set before the early returns, so that a missing store or a uid of -1 reads as not found
    // whatever the caller passed in.
    status = ArchiveStatus::NotFound;
    InterfaceStore* store = StoreOf(state);
    if (store == nullptr || uid == -1)
        return {};
    // For a dynamic child the store sets the status itself.
    if (childIndex != -1)
        return store->GetDynamicChild(status, uid, childIndex);
    // A uid holds the interface id in its upper 16 bits and the component index in its lower 16:
    // 0x00A50003 is component 3 of interface 165. Shifting as unsigned keeps a uid with bit 31 set
    // from turning into a negative interface id.
    const SharedPtr<DecodedInterface>& tree = store->GetInterface(status, int32_t(uint32_t(uid) >> 16), 0);
    const size_t index = uint32_t(uid) & 0xffff;
    // When only the index is out of range the status stays Ready, so a caller that needs a
    // component must test the pointer as well as the status.
    if (status != ArchiveStatus::Ready || !tree || index >= tree->components.Size())
        return {};
    return tree->components[index].child;
}

bool IsOption(int32_t option) { return option >= 1 && option <= kOptionCount; }

// The option on the component under its own id and child index.
void PerformOwnOption(ScriptVMState& state, const ComponentPtr& component, int32_t option)
{
    InterfaceManager* manager = ManagerOf(state);
    if (manager == nullptr)
        return;
    // The ids come from the component itself, not from the script's operands. A component with no
    // index of its own is reported as -1, and so is the child id of one that is not dynamic.
    const int32_t uid = component->componentIndex == Component::kUnset ? -1 : component->Uid();
    const int32_t childId = component->IsDynamic() ? int32_t(component->dynamicChildId) : -1;
    manager->PerformComponentOp(component, uid, childId, option, String());
}

// The option number is a template argument, so each of the ten options has its own operation
// number and the script pushes just the uid and the child index.
template <int32_t Option>
const ScriptStatus* ChooseFixedOption(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t uid = v[0];
    const int32_t childIndex = v[1];
    // Adding 1 in unsigned arithmetic turns -1 into 0, so a single comparison accepts -1 to 64255.
    // An index of -2 becomes 4294967295 and 64256 becomes 64257, and both are refused.
    if (uint32_t(childIndex) + 1u > uint32_t(kLastChildIndex) + 1u)
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr component = Lookup(state, uid, childIndex, status);
    // An interface or child that is not there is no error for these operations: the script goes on
    // and nothing is performed.
    if (status != ArchiveStatus::Ready)
        return ScriptStatuses::Ok();
    // Unlike PerformOwnOption, this passes on the ids as the script gave them.
    if (InterfaceManager* manager = ManagerOf(state))
        manager->PerformComponentOp(component, uid, childIndex, Option, String());
    return ScriptStatuses::Ok();
}

// Takes the option as a third operand, so it is checked at run time against 1 to 10. It is also
// stricter than ChooseFixedOption: a lookup that finds no component ends the run instead of being
// skipped.
const ScriptStatus* ChooseOption(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr component = Lookup(state, v[0], v[1], status);
    if (!IsOption(v[2]) || !component)
        return ScriptError::Raise();
    PerformOwnOption(state, component, v[2]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* ChooseActiveOption(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The state's chosen active component takes the place of the uid and child index that
    // ChooseOption pops.
    const ComponentPtr component = state.ChosenActive().component;
    if (!IsOption(v[0]) || !component)
        return ScriptError::Raise();
    PerformOwnOption(state, component, v[0]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* BeginTargetMode(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr component = Lookup(state, v[0], v[1], status);
    InterfaceManager* manager = ManagerOf(state);
    // Returning here leaves a target mode that is already active as it was; it is cancelled only
    // once the lookup has succeeded.
    if (status != ArchiveStatus::Ready || manager == nullptr)
        return ScriptStatuses::Ok();
    // The running mode is ended before the new one is entered, so the two never overlap.
    if (manager->TargetModeActive())
        manager->CancelTargetMode();
    // The manager gets the address of this local, which is valid only until the handler returns.
    const String text;
    manager->EnterTargetMode(component, &text);
    return ScriptStatuses::Ok();
}

const ScriptStatus* CloseScriptSubInterface(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    InterfaceManager* manager = ManagerOf(state);
    if (manager == nullptr)
        return ScriptStatuses::Ok();
    const InterfaceManager::LinkPtr link = manager->FindLink(uint32_t(v[0]));
    // Only links of type kByScript are closed, the type OpenSubInterface below gives to its links.
    // Other links, and those already Closed, are left alone, so a script cannot use this operation
    // to close an interface that was opened by other means.
    if (link && link->state != InterfaceLink::Closed && link->type == InterfaceLink::kByScript)
        manager->CloseSubInterface(link, true, true);
    return ScriptStatuses::Ok();
}

const ScriptStatus* CloseModalInterfaces(KilnApp*, ScriptVMState& state)
{
    // This handler and the three below take no operands and push nothing; without a manager they
    // succeed and change nothing.
    if (InterfaceManager* manager = ManagerOf(state))
        manager->CloseModalInterfaces();
    return ScriptStatuses::Ok();
}

const ScriptStatus* CancelTargetMode(KilnApp*, ScriptVMState& state)
{
    if (InterfaceManager* manager = ManagerOf(state))
        manager->CancelTargetModeIfActive();
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetDrag(KilnApp*, ScriptVMState& state)
{
    if (InterfaceManager* manager = ManagerOf(state))
        manager->ResetDragState();
    return ScriptStatuses::Ok();
}

const ScriptStatus* ClearFocus(KilnApp*, ScriptVMState& state)
{
    if (InterfaceManager* manager = ManagerOf(state))
        manager->ClearKeyboardFocus();
    return ScriptStatuses::Ok();
}

// Opens an interface inside a component as a script link; the manager closes what was open
// there first and refuses a component id that names no component.
const ScriptStatus* OpenSubInterface(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    InterfaceManager* manager = ManagerOf(state);
    if (manager == nullptr)
        return ScriptStatuses::Ok();
    // The script pushes the component id first and the interface id second, while the link takes
    // them the other way round.
    InterfaceManager::LinkPtr link =
        MakeHeapShared<InterfaceLink>(v[1], uint32_t(v[0]), InterfaceLink::kByScript, true);
    // The state has to be set before the manager receives the link. The manager's result is
    // dropped, so the script is not told of a refusal; it can ask afterwards with
    // IsInterfaceOpenAt.
    link->state = InterfaceLink::Opening;
    (void)manager->OpenSubInterface(link, true);
    return ScriptStatuses::Ok();
}

// --- Sprite codes ----------------------------------------------------------------------------

// Pops the code object: the whole string, and its length up to the first NUL byte.
bool PopCode(ScriptVMState& state, String& code, size_t& cutLength)
{
    if (state.objectCount == 0)
        return false;
    // The slot just above the new count still holds the popped value. The text is copied into code
    // before anything else can be pushed over it.
    const TypedValue& value = state.objectStack[--state.objectCount];
    // An object of another type counts as an empty code here, not as a failure; only an empty
    // object stack makes this function return false.
    code = value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : String();
    // For the five bytes a, b, NUL, c, d the code keeps length 5 while cutLength is 2. Without a
    // NUL the two lengths are equal.
    const void* nul = std::memchr(code.Begin(), 0, code.Length());
    cutLength = nul != nullptr ? size_t(static_cast<const char*>(nul) - code.Begin()) : code.Length();
    return true;
}

bool HasCode(const SpriteSubstitution& codes, const char* code, size_t length)
{
    for (const SpriteSubstitutionEntry& entry : codes.Entries()) {
        // Lengths are compared first, so memcmp stays within both words and a code that is only a
        // prefix of an entry does not match.
        if (entry.word.Length() == length && std::memcmp(entry.word.Begin(), code, length) == 0)
            return true;
    }
    return false;
}

const ScriptStatus* AddSpriteCode(KilnApp*, ScriptVMState& state)
{
    String code;
    size_t cut = 0;
    int32_t v[2];
    // The code comes off the object stack before the two ints are touched; if no object is there,
    // the ints stay where they are.
    if (!PopCode(state, code, cut) || !PopInts(state, v))
        return ScriptError::Raise();
    // Tested as popped and again after the NUL cut: a NUL inside must not sneak a short or
    // empty code past the first test.
    if (!SpriteSubstitution::IsValidWord(code.Begin(), code.Length())
        || !SpriteSubstitution::IsValidWord(code.Begin(), cut))
        return ScriptError::Raise();
    // The code is validated before this test, so a bad one ends the run even when there is no
    // runner to add it to.
    if (state.runner == nullptr)
        return ScriptStatuses::Ok();
    SpriteSubstitution& codes = state.runner->Environment().SpriteCodes();
    // A code that is already present keeps its existing values and the new ones are ignored. To
    // change them, a script has to remove the code first.
    if (!HasCode(codes, code.Begin(), cut))
        (void)codes.AddWord(code.Begin(), cut, v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* RemoveSpriteCode(KilnApp*, ScriptVMState& state)
{
    String code;
    size_t cut = 0;
    if (!PopCode(state, code, cut))
        return ScriptError::Raise();
    // The word is cut at the first NUL just as AddSpriteCode does it, so the same string that
    // added a code also removes it. The result is dropped, and a code that was not there raises no
    // error.
    if (state.runner != nullptr)
        (void)state.runner->Environment().SpriteCodes().RemoveWord(code.Begin(), cut);
    return ScriptStatuses::Ok();
}

// --- Manager state -----------------------------------------------------------------------------

const ScriptStatus* RootInterfaceId(KilnApp*, ScriptVMState& state)
{
    InterfaceManager* manager = ManagerOf(state);
    return PushIntResult(state, manager != nullptr ? manager->RootInterfaceId() : -1);
}

const ScriptStatus* OpenInterfaceCount(KilnApp*, ScriptVMState& state)
{
    InterfaceManager* manager = ManagerOf(state);
    if (manager == nullptr)
        return PushIntResult(state, 0);
    // The root is counted apart from the link table, matching OpenInterfaceAt: with a root and
    // three links the count is 4 and the valid positions are 0 to 3.
    const int32_t root = manager->RootInterfaceId() != -1 ? 1 : 0;
    return PushIntResult(state, int32_t(manager->Links().size()) + root);
}

const ScriptStatus* OpenInterfaceAt(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    InterfaceManager* manager = ManagerOf(state);
    // A missing manager or a negative position answers -1 and lets the script go on, the same
    // answer as for a position past the end.
    if (manager == nullptr || v[0] < 0)
        return PushIntResult(state, -1);
    int32_t n = v[0];
    // An existing root takes position 0 and moves the links up by one, so position 2 is then the
    // second link. Without a root, position 0 is the first link.
    if (manager->RootInterfaceId() != -1) {
        if (n == 0)
            return PushIntResult(state, manager->RootInterfaceId());
        --n;
    }
    // Positions follow the table's iteration order, so they hold only while the table does not
    // change. A script that opens or closes interfaces while walking them may skip or repeat one.
    for (const auto& [parentUid, link] : manager->Links()) {
        if (n-- == 0)
            return PushIntResult(state, link ? link->interfaceId : -1);
    }
    return PushIntResult(state, -1);
}

const ScriptStatus* IsInterfaceOpenAt(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    InterfaceManager* manager = ManagerOf(state);
    const InterfaceManager::LinkPtr link = manager != nullptr ? manager->FindLink(uint32_t(v[0])) : nullptr;
    // A link that is still Opening already counts as open; only Closed is ruled out. The interface
    // id must match too, so another interface inside the same component gives 0.
    return PushIntResult(state, link && link->state != InterfaceLink::Closed && link->interfaceId == v[1] ? 1 : 0);
}

const ScriptStatus* ParentComponentId(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    // The child index is fixed at -1, so the question is always about the component the uid names,
    // not about a dynamic child.
    const ComponentPtr component = Lookup(state, v[0], -1, status);
    // Here an interface that is not ready ends the run, whereas ChooseFixedOption skips it; -1 is
    // kept for a component that has no parent.
    if (status != ArchiveStatus::Ready)
        return ScriptError::Raise();
    // An index that names no component has no parent either.
    if (!component || component->parentIndex == Component::kUnset)
        return PushIntResult(state, -1);
    // The parent index counts within the same interface, so the uid's upper half is reused:
    // 0x00A50003 with parent index 1 gives 0x00A50001.
    return PushIntResult(state, int32_t(uint32_t(v[0]) & 0xffff0000u) | component->parentIndex);
}

const ScriptStatus* InterfaceComponentCount(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    InterfaceStore* store = StoreOf(state);
    if (store == nullptr)
        return ScriptError::Raise();
    ArchiveStatus status = ArchiveStatus::NotFound;
    // The operand is a plain interface id, not a uid, so it is not shifted as in Lookup. The
    // result counts the slots of the component table.
    const SharedPtr<DecodedInterface> tree = store->GetInterface(status, v[0], 0);
    if (status != ArchiveStatus::Ready || !tree)
        return ScriptError::Raise();
    return PushIntResult(state, int32_t(tree->components.Size()));
}

const ScriptStatus* TargetModeActive(KilnApp*, ScriptVMState& state)
{
    InterfaceManager* manager = ManagerOf(state);
    return PushIntResult(state, manager != nullptr && manager->TargetModeActive() ? 1 : 0);
}

const ScriptStatus* PushString(ScriptVMState& state, const String& text)
{
    // Null means that the object stack gave no slot, and the run ends with nothing written.
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    // InitString is handed a local copy, so the caller's string, which may be the manager's own,
    // is not the object passed in.
    String copy = text;
    *slot = TypedValue::InitString(copy);
    return ScriptStatuses::Ok();
}

const ScriptStatus* TargetModeState(KilnApp*, ScriptVMState& state)
{
    InterfaceManager* manager = ManagerOf(state);
    const String none;
    // The flag goes to the int stack, then text and name go to the object stack, leaving the name
    // on top. The strings are pushed even when the flag is 0, so the script must take both off in
    // either case.
    const ScriptStatus* status = PushIntResult(state, manager != nullptr && manager->TargetModeActive() ? 1 : 0);
    if (status != ScriptStatuses::Ok())
        return status;
    status = PushString(state, manager != nullptr ? manager->TargetModeText() : none);
    if (status != ScriptStatuses::Ok())
        return status;
    return PushString(state, manager != nullptr ? manager->TargetModeName() : none);
}

const ScriptStatus* CurrentCursor(KilnApp*, ScriptVMState& state)
{
    InterfaceManager* manager = ManagerOf(state);
    return PushIntResult(state, manager != nullptr ? manager->CurrentCursor() : -1);
}

// Hands the manager's script settings to `change`; nothing without a manager.
template <typename Change>
const ScriptStatus* ChangeSettings(ScriptVMState& state, Change change)
{
    if (InterfaceManager* manager = ManagerOf(state))
        change(manager->ScriptState());
    return ScriptStatuses::Ok();
}

// Pops N ints and hands them (deepest first) with the settings to `store`.
template <size_t N, typename Store>
const ScriptStatus* StoreSettings(ScriptVMState& state, Store store)
{
    // The operands are popped before the manager is looked for, so the stack ends up the same with
    // or without one.
    int32_t v[N];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Capturing by reference works because ChangeSettings calls the function before it returns,
    // while v and store still exist.
    return ChangeSettings(state, [&](InterfaceManager::ScriptSettings& s) { store(s, v); });
}

const ScriptStatus* SetFirstPair(KilnApp*, ScriptVMState& state)
{
    // The array reaches the function as a bare pointer, so the count given to StoreSettings must
    // cover every index read here. The same holds for the setters below.
    return StoreSettings<2>(state, [](InterfaceManager::ScriptSettings& s, const int32_t* v) {
        s.firstPair = { v[0], v[1] };
    });
}

const ScriptStatus* SetSecondPair(KilnApp*, ScriptVMState& state)
{
    return StoreSettings<2>(state, [](InterfaceManager::ScriptSettings& s, const int32_t* v) {
        s.secondPair = { v[0], v[1] };
    });
}

const ScriptStatus* SetScreenRectangle(KilnApp*, ScriptVMState& state)
{
    return StoreSettings<4>(state, [](InterfaceManager::ScriptSettings& s, const int32_t* v) {
        // The four values are stored in the order the script pushed them.
        s.screenRectangle = { v[0], v[1], v[2], v[3] };
    });
}

const ScriptStatus* ClearScreenRectangle(KilnApp*, ScriptVMState& state)
{
    // Assigning an empty value resets the whole rectangle to its initial state, with no operands
    // taken from the script.
    return ChangeSettings(state, [](InterfaceManager::ScriptSettings& s) { s.screenRectangle = {}; });
}

const ScriptStatus* SetSwitchS(KilnApp*, ScriptVMState& state)
{
    return StoreSettings<1>(state, [](InterfaceManager::ScriptSettings& s, const int32_t* v) {
        // Only the value 1 turns the switch on; 0, 2 and -1 all turn it off.
        s.switchS = v[0] == 1 ? 1 : 0;
        // The latch is set together with the switch, but turning the switch off leaves it set. It
        // therefore records that the switch has been on, not that it is on now.
        if (s.switchS != 0)
            s.switchSLatch = 1;
    });
}

const ScriptStatus* SetSwitchT(KilnApp*, ScriptVMState& state)
{
    // Follows the same rule as switchS, on for 1 and off for anything else, but has no latch.
    return StoreSettings<1>(state, [](InterfaceManager::ScriptSettings& s, const int32_t* v) {
        s.switchT = v[0] == 1 ? 1 : 0;
    });
}

// This switch is set and cleared by two separate operations without operands, so there is no value
// to test.
const ScriptStatus* SetSwitchU(KilnApp*, ScriptVMState& state)
{
    return ChangeSettings(state, [](InterfaceManager::ScriptSettings& s) { s.switchU = 1; });
}

const ScriptStatus* ClearSwitchU(KilnApp*, ScriptVMState& state)
{
    return ChangeSettings(state, [](InterfaceManager::ScriptSettings& s) { s.switchU = 0; });
}

// clang-format off
constexpr OpBinding kInterfaceManagerBindings[] = {
    { 232, ChooseFixedOption<1> },  { 8, ChooseFixedOption<2> },    { 374, ChooseFixedOption<3> },
    { 997, ChooseFixedOption<4> },  { 1474, ChooseFixedOption<5> }, { 928, ChooseFixedOption<6> },
    { 1508, ChooseFixedOption<7> }, { 1015, ChooseFixedOption<8> }, { 837, ChooseFixedOption<9> },
    { 1432, ChooseFixedOption<10> },
    { 321, ChooseOption },          { 790, ChooseActiveOption },    { 1080, BeginTargetMode },
    { 93, CloseScriptSubInterface }, { 270, CloseModalInterfaces },
    { 1390, CancelTargetMode },     { 1132, ResetDrag },            { 1783, ClearFocus },
    { 751, OpenSubInterface },
    { 1114, AddSpriteCode },        { 1006, RemoveSpriteCode },
    { 724, ComponentOps::SubjectOverheadText },
    { 1775, RootInterfaceId },      { 695, OpenInterfaceCount },    { 236, OpenInterfaceAt },
    { 1306, IsInterfaceOpenAt },    { 120, IsInterfaceOpenAt },     { 450, ParentComponentId },
    { 1632, InterfaceComponentCount },
    { 39, TargetModeActive },       { 1155, TargetModeState },      { 1267, CurrentCursor },
    { 1294, SetFirstPair },         { 1679, SetSecondPair },
    { 1179, SetScreenRectangle },   { 1729, ClearScreenRectangle },
    { 1049, SetSwitchS },           { 1635, SetSwitchT },           { 1598, SetSwitchU },
    { 817, ClearSwitchU },
};
// clang-format on

} // namespace

// Fills the table with this group and then the viewport group, so a caller of this function gets
// both from one call.
void RegisterInterfaceManagerOps(ScriptOpTable::Table& table)
{
    BindOps(table, kInterfaceManagerBindings);
    RegisterInterfaceViewportOps(table);
}

} // namespace hvn::ScriptOp
