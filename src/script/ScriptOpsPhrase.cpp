/*
 * Answers script queries about phrases and phrase menus. An operation pops its operands, fetches a
 * record through Phrase or Menu, and pushes one int or one string. Both lookups go through
 * PhraseRecords, so a bad id and a registry that is not ready look the same as a missing record:
 * counts give 0, entry reads and searches give -1, and texts are empty. The paired submenu and
 * phrase operations share one helper and differ only in the list they choose.
 */
#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DualSourceCache.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <vector>

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// Phrase ids name one of two sources in 16 bits; anything else (a negative id among them) has no
// record rather than wrapping onto one.
constexpr int32_t kLargestPhraseId = 0xffff;

// The phrase record caches of a ready registry, or null.
DualSourceCache* PhraseRecords(const ScriptVMState& state, int32_t id)
{
    if (id < 0 || id > kLargestPhraseId)
        return nullptr;
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    return registry != nullptr ? registry->Records() : nullptr;
}

// An empty reference stands for every kind of miss, so callers need a single test before they read
// the record.
SharedRef<TextTemplate> Phrase(const ScriptVMState& state, int32_t id)
{
    DualSourceCache* records = PhraseRecords(state, id);
    return records != nullptr ? records->GetRecord(uint32_t(id)) : SharedRef<TextTemplate>();
}

// PhraseRecords has already turned negative ids away, so the cast to unsigned cannot change the
// id.
SharedRef<EntryListRecord> Menu(const ScriptVMState& state, int32_t id)
{
    DualSourceCache* records = PhraseRecords(state, id);
    return records != nullptr ? records->GetEntryList(uint32_t(id)) : SharedRef<EntryListRecord>();
}

const ScriptStatus* PushPhraseText(ScriptVMState& state, const String& text)
{
    // Tested before a slot is taken, so a text that is too long fails with the object stack
    // untouched. A text of exactly the limit passes.
    if (text.Length() > kMaxScriptTextLength)
        return ScriptError::Raise();
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

enum class MenuList { Submenus, Phrases };
enum class EntryField { Id, Key };

// The result refers into the menu itself, so the caller must hold its SharedRef for as long as it
// uses the list.
const std::vector<EntryListRecord::Entry>& ListOf(const EntryListRecord& menu, MenuList list)
{
    return list == MenuList::Submenus ? menu.first : menu.second;
}

const ScriptStatus* MenuCount(ScriptVMState& state, MenuList list)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    SharedRef<EntryListRecord> menu = Menu(state, id);
    // A missing menu counts as an empty list, so a script looping up to the count simply does
    // nothing.
    return PushIntResult(state, menu ? int32_t(ListOf(*menu, list).size()) : 0);
}

// Entry n of a menu list: -1 for a missing menu and for n outside the list.
const ScriptStatus* MenuListEntry(ScriptVMState& state, MenuList list, EntryField field)
{
    // v[0] is the menu id and v[1] the position in the list, counted from 0.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SharedRef<EntryListRecord> menu = Menu(state, v[0]);
    // The menu test must come first, as ListOf dereferences it. With three entries, positions 0 to
    // 2 pass and 3 gives -1.
    if (!menu || v[1] < 0 || size_t(v[1]) >= ListOf(*menu, list).size())
        return PushIntResult(state, -1);
    const EntryListRecord::Entry& entry = ListOf(*menu, list)[size_t(v[1])];
    // The key byte is sign-extended: 65 reads as 65, but 200 reads as -56 and 255 as -1, the same
    // answer as for no entry.
    return PushIntResult(state, field == EntryField::Id ? entry.value : int32_t(int8_t(entry.byte)));
}

// The id of the first entry whose key is the low byte of key; -1 when none. Key -1 asks for
// nothing, so the menu is not fetched.
const ScriptStatus* MenuFind(ScriptVMState& state, MenuList list)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Tested on the whole int, before narrowing: -1 would otherwise become 255 and match an entry
    // with that key byte. Such an entry is still found by asking for 255.
    if (v[1] == -1)
        return PushIntResult(state, -1);
    // Only the low byte takes part in the match, so 321 (0x141) finds the same entry as 65.
    SharedRef<EntryListRecord> menu = Menu(state, v[0]);
    if (menu)
        for (const EntryListRecord::Entry& entry : ListOf(*menu, list))
            if (entry.byte == uint8_t(v[1]))
                return PushIntResult(state, entry.value);
    // Reached both when the menu is missing and when no entry matches.
    return PushIntResult(state, -1);
}

} // namespace

namespace ScriptOp {

const ScriptStatus* PhraseText(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = Phrase(state, id);
    // The pieces are joined before the length check, so the limit applies to the whole text.
    return PushPhraseText(state, phrase ? phrase->JoinPieces() : String());
}

const ScriptStatus* PhraseSlotCount(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = Phrase(state, id);
    return PushIntResult(state, phrase ? int32_t(phrase->argumentKinds.size()) : 0);
}

const ScriptStatus* PhraseResponseCount(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    SharedRef<TextTemplate> phrase = Phrase(state, id);
    return PushIntResult(state, phrase ? int32_t(phrase->references.size()) : 0);
}

const ScriptStatus* PhraseMenuTitle(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    SharedRef<EntryListRecord> menu = Menu(state, id);
    return PushPhraseText(state, menu ? menu->text : String());
}

const ScriptStatus* PhraseMenuSubmenuCount(KilnApp*, ScriptVMState& state) { return MenuCount(state, MenuList::Submenus); }
const ScriptStatus* PhraseMenuPhraseCount(KilnApp*, ScriptVMState& state) { return MenuCount(state, MenuList::Phrases); }

const ScriptStatus* PhraseMenuSubmenuId(KilnApp*, ScriptVMState& state)
{
    return MenuListEntry(state, MenuList::Submenus, EntryField::Id);
}

const ScriptStatus* PhraseMenuSubmenuKey(KilnApp*, ScriptVMState& state)
{
    return MenuListEntry(state, MenuList::Submenus, EntryField::Key);
}

const ScriptStatus* PhraseMenuPhraseId(KilnApp*, ScriptVMState& state)
{
    return MenuListEntry(state, MenuList::Phrases, EntryField::Id);
}

const ScriptStatus* PhraseMenuPhraseKey(KilnApp*, ScriptVMState& state)
{
    return MenuListEntry(state, MenuList::Phrases, EntryField::Key);
}

const ScriptStatus* PhraseMenuFindSubmenu(KilnApp*, ScriptVMState& state) { return MenuFind(state, MenuList::Submenus); }
const ScriptStatus* PhraseMenuFindPhrase(KilnApp*, ScriptVMState& state) { return MenuFind(state, MenuList::Phrases); }

} // namespace ScriptOp

} // namespace hvn
