// The option menu's entries as scripts that draw their own list read them: an entry's kind, text
// and cursor, choosing it, turning its target into a subject, whether the menu offers options of
// a component; and two operations on a player found by name.

#include "core/AnyValue.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/MenuActions.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// Compared with the kind of an entry's action. An entry without an action has kind 0, which
// matches none of these.
constexpr int32_t kComponentKind = 1;
constexpr int32_t kPileKind = 2;
constexpr int32_t kSceneryKind = 3;
constexpr int32_t kNpcKind = 4;
constexpr int32_t kPlayerKind = 7;
// The application mode in which a chosen entry is only looked up.
constexpr int32_t kLookUpOnlyMode = 40;
// Child indexes run from -1, the component itself, up to this value; MenuOffersComponentOp ends
// the run for others.
constexpr int32_t kMaxChildIndex = 64255;
// Bounds the walk up the parents, so a chain that loops still ends.
constexpr int32_t kMaxParentLevels = 100;
// The target-mode flags that allow the local player and other players.
constexpr uint32_t kTargetSelf = 16;
constexpr uint32_t kTargetOthers = 8;
// The player option messages of actions 1 to 10.
constexpr int kPlayerOptionMessages[10] = { 48, 26, 41, 88, 40, 44, 39, 29, 72, 98 };

ScriptEnvironment* MenuEnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? &state.runner->Environment() : nullptr;
}

// A menu from here implies a runner and an environment. The operations rely on this: once they
// hold a menu or an entry found in it, they use MenuEnvironmentOf without a null test.
MiniMenu* EntriesMenuOf(const ScriptVMState& state)
{
    ScriptEnvironment* environment = MenuEnvironmentOf(state);
    return environment != nullptr ? environment->Client().menu : nullptr;
}

int32_t KindOf(const MenuEntry& entry) { return entry.action != nullptr ? entry.action->kind : 0; }

// Pops (group, index) and finds the entry; null for none.
bool PopEntry(ScriptVMState& state, MenuEntryPtr& entry)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return false;
    const MiniMenu* menu = EntriesMenuOf(state);
    entry = menu != nullptr ? menu->FindEntry(v[0], v[1]) : MenuEntryPtr();
    // True says only that both operands were there. Callers raise an error on false, but answer a
    // null entry with an ordinary result.
    return true;
}

// Pushes kind and cursor on the int stack, cursor on top, and the text on the object stack.
const ScriptStatus* EntryDescriptionOp(KilnApp*, ScriptVMState& state)
{
    MenuEntryPtr entry;
    if (!PopEntry(state, entry))
        return ScriptError::Raise();
    if (!entry) {
        // A missing entry pushes as many values as a found one, -1, an empty text and -1, so the
        // script can pop the same layout either way.
        if (!state.PushInt(-1) || social_op::PushText(state, String()) != ScriptStatuses::Ok())
            return ScriptError::Raise();
        return PushIntResult(state, -1);
    }
    const int32_t kind = KindOf(*entry);
    String text(entry->opText);
    // Empty parts are skipped with their space: "Take", an empty target and "(2)" give "Take (2)"
    // with a single space.
    for (const String* extra : { &entry->targetText, &entry->suffixText }) {
        if (extra->Length() == 0)
            continue;
        text.PushBack(' ');
        text.Append(*extra);
    }
    // An entry without a kind of its own is reported as 5, which keeps it apart from the -1 of a
    // missing entry.
    if (!state.PushInt(kind == 0 ? 5 : kind) || social_op::PushText(state, text) != ScriptStatuses::Ok())
        return ScriptError::Raise();
    return PushIntResult(state, entry->cursor);
}

const ScriptStatus* ChooseEntryOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    MiniMenu* menu = EntriesMenuOf(state);
    const MenuEntryPtr entry = menu != nullptr ? menu->FindEntry(v[0], v[1]) : MenuEntryPtr();
    if (!entry)
        return PushIntResult(state, 0);
    const ScriptClientState& client = MenuEnvironmentOf(state)->Client();
    // Without a mode callback the mode counts as 0, so the entry is activated.
    const int32_t mode = client.mode ? client.mode() : 0;
    if (mode != kLookUpOnlyMode)
        menu->ActivateOption(entry, float(v[2]), float(v[3]));
    // 1 means the entry was found, not that it was activated: the look-up-only mode gets the same
    // answer.
    return PushIntResult(state, 1);
}

// A character entry's character into slot 1. An index outside the tables finds nothing, so the
// slot keeps what it held.
template <int32_t Kind>
const ScriptStatus* CharacterOfEntryOp(KilnApp*, ScriptVMState& state)
{
    MenuEntryPtr entry;
    if (!PopEntry(state, entry))
        return ScriptError::Raise();
    // The kind is tested before param1 is read as a character index, since other kinds use that
    // field differently; -1 names no character.
    if (!entry || KindOf(*entry) != Kind || entry->param1 == -1)
        return PushIntResult(state, 0);
    ScriptEnvironment* environment = MenuEnvironmentOf(state);
    SharedPtr<ScriptSubject> subject = Kind == kPlayerKind ? environment->PlayerSubject(entry->param1)
                                                           : environment->CharacterSubject(entry->param1);
    if (!subject)
        return PushIntResult(state, 0);
    state.Subject(1).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

const ScriptStatus* PileOfEntryOp(KilnApp*, ScriptVMState& state)
{
    MenuEntryPtr entry;
    if (!PopEntry(state, entry))
        return ScriptError::Raise();
    if (!entry || KindOf(*entry) != kPileKind)
        return PushIntResult(state, 0);
    // The pile is looked up by the entry's own level and by param2 and param3; param1 takes no
    // part.
    SharedPtr<ScriptSubject> subject = MenuEnvironmentOf(state)->PileSubject(entry->level, entry->param2, entry->param3);
    if (!subject)
        return PushIntResult(state, 0);
    state.Subject(3).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

const ScriptStatus* SceneryOfEntryOp(KilnApp*, ScriptVMState& state)
{
    MenuEntryPtr entry;
    if (!PopEntry(state, entry))
        return ScriptError::Raise();
    if (!entry || KindOf(*entry) != kSceneryKind)
        return PushIntResult(state, 0);
    // Unlike a pile, scenery is looked up with -1 in place of the entry's level, and with param1
    // as a further key.
    SharedPtr<ScriptSubject> subject = MenuEnvironmentOf(state)->ScenerySubject(-1, entry->param2, entry->param3,
                                                                            entry->param1);
    if (!subject)
        return PushIntResult(state, 0);
    // Reached only with a subject in hand, so a failed lookup leaves slot 2 as it was.
    state.Subject(2).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

// The hovered player option's player into slot 1, only while the list is closed.
const ScriptStatus* HoveredPlayerOp(KilnApp*, ScriptVMState& state)
{
    const MiniMenu* menu = EntriesMenuOf(state);
    if (menu == nullptr || menu->IsOpen())
        return PushIntResult(state, 0);
    const ScriptClientState& client = MenuEnvironmentOf(state)->Client();
    // The same choice as FirstHoveredOptionTexts makes, so the player found here belongs to the
    // option whose texts that operation pushes.
    const bool switched = client.menuRecordSwitch && client.menuRecordSwitch();
    const MenuEntryPtr& entry = switched ? menu->TopEntry() : menu->DefaultEntry();
    if (!entry || KindOf(*entry) != kPlayerKind || entry->param1 == -1)
        return PushIntResult(state, 0);
    SharedPtr<ScriptSubject> subject = MenuEnvironmentOf(state)->PlayerSubject(entry->param1);
    if (!subject)
        return PushIntResult(state, 0);
    state.Subject(1).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

// Whether `component` is `container` or lies inside it (same interface, at most 100 levels up).
bool InsideContainer(const ComponentPtr& component, const Component& container)
{
    ComponentPtr walk = component;
    // Level 0 is the component itself, so a container counts as inside itself. A null component,
    // or a parent that no longer exists, ends the walk with false.
    for (int32_t level = 0; walk && level <= kMaxParentLevels; ++level) {
        if (walk->interfaceId != container.interfaceId)
            return false;
        if (walk.Get() == &container)
            return true;
        walk = walk->parent.Lock();
    }
    return false;
}

// Pushes 1 when the open menu has an entry for the component. A container, asked for with child
// -1, also matches through entries of components inside it; anything else needs an exact match of
// uid and child.
const ScriptStatus* MenuOffersComponentOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t uid = v[0];
    const int32_t child = v[1];
    if (child < -1 || child > kMaxChildIndex)
        return ScriptError::Raise();
    const MiniMenu* menu = EntriesMenuOf(state);
    if (menu == nullptr || !menu->IsOpen())
        return PushIntResult(state, 0);
    InterfaceStore* store = state.runner->Interfaces();
    ComponentPtr component;
    if (store != nullptr) {
        ArchiveStatus status = ArchiveStatus::NotFound;
        component = store->GetComponentOrChild(status, uid, child);
    }
    // True only if the store returned a component, so the loop below can use store and component
    // without testing them again.
    const bool container = child == -1 && component && component->type == 0;
    for (const MenuEntryPtr& entry : menu->Entries()) {
        if (KindOf(*entry) != kComponentKind)
            continue;
        if (!container) {
            // Component entries keep the uid in param3 and the child index in param2.
            if (entry->param3 == uid && entry->param2 == child)
                return PushIntResult(state, 1);
            continue;
        }
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ComponentPtr named = store->GetComponentOrChild(status, entry->param3, entry->param2);
        if (InsideContainer(named, *component))
            return PushIntResult(state, 1);
    }
    return PushIntResult(state, 0);
}

// Target mode applied to a player found by its display name, when the mode allows that player.
const ScriptStatus* TargetPlayerByNameOp(KilnApp*, ScriptVMState& state)
{
    // The name is popped before any test, so the stack ends up the same whether or not something
    // is sent. No result is pushed, and a script can't tell the cases apart.
    String name;
    if (!social_op::PopText(state, name))
        return ScriptError::Raise();
    MiniMenu* menu = EntriesMenuOf(state);
    const InterfaceManager* manager = state.runner != nullptr ? state.runner->Manager() : nullptr;
    if (menu == nullptr || manager == nullptr || !manager->TargetModeActive())
        return ScriptStatuses::Ok();
    const int32_t index = MenuEnvironmentOf(state)->FindPlayerByName(name, true);
    if (index < 0)
        return ScriptStatuses::Ok();
    // One flag decides for each player: a mask of 8 lets the mode reach other players but not the
    // local one.
    const uint32_t allowed = index == menu->Host().LocalPlayerIndex() ? kTargetSelf : kTargetOthers;
    if ((manager->TargetModeMask() & allowed) != 0)
        MenuActions::SendUseOnPlayer(menu->Host(), index);
    return ScriptStatuses::Ok();
}

// Player option 1..10 on the player with that name; anything else sends nothing.
const ScriptStatus* PlayerOptionByNameOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    String name;
    if (!social_op::PopText(state, name))
        return ScriptError::Raise();
    MiniMenu* menu = EntriesMenuOf(state);
    // This range test also guards the message table, which is indexed by option - 1: option 1
    // sends 48 and option 10 sends 98.
    if (menu == nullptr || v[0] < 1 || v[0] > 10)
        return ScriptStatuses::Ok();
    const int32_t index = MenuEnvironmentOf(state)->FindPlayerByName(name, false);
    // A negative index means no player was found by that name.
    if (index >= 0)
        MenuActions::SendPlayerOption(menu->Host(), kPlayerOptionMessages[v[0] - 1], index);
    return ScriptStatuses::Ok();
}

// clang-format off
constexpr ScriptOp::OpBinding kMenuEntriesBindings[] = {
    { 373, EntryDescriptionOp },                 { 613, ChooseEntryOp },
    { 1030, CharacterOfEntryOp<kPlayerKind> },   { 1326, CharacterOfEntryOp<kNpcKind> },
    { 637, PileOfEntryOp },                      { 254, SceneryOfEntryOp },
    { 85, HoveredPlayerOp },                     { 519, MenuOffersComponentOp },
    { 1744, TargetPlayerByNameOp },              { 1463, PlayerOptionByNameOp },
};
// clang-format on

} // namespace

// The operations are local to this source file and reach the script table only through this call.
void ScriptOp::RegisterMenuEntryOps(ScriptOpTable::Table& table)
{
    BindOps(table, kMenuEntriesBindings);
}

} // namespace hvn
