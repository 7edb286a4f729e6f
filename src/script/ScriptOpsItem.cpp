/*
 * Answers script queries about a single item definition. Each operation pops its int arguments,
 * the item id among them, fetches the record and pushes one int or one text. Too few values on the
 * stack raise a script error, while an id without a record answers a fixed default and lets the
 * script run on. Most operations only hand a small field reader to ItemInt or ItemText, which do
 * the popping, the fetch and the push; those that take a second argument or need the script
 * environment spell these steps out.
 */
#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// The same record type that the inventory and item search operations fetch items by.
constexpr uint32_t kItemRecordType = 10;
constexpr size_t kItemOptionCount = 5;
// The 16-bit and 8-bit fields mark "no value" with all bits set; ShortOrNone and ByteOrNone turn
// that into the -1 scripts see.
constexpr uint16_t kNoShort = 0xffff;
constexpr uint8_t kNoByte = 255;
// What a query answers for an item without a record: ids, list entries and the fields whose own
// "none" is -1 answer -1; flags and values answer 0; texts are empty.
constexpr int32_t kNoId = -1;


// Pushes a text onto the object stack, which is separate from the int stack. The slot needs both
// its base type and its value set, since it is handed out as a generic typed value.
const ScriptStatus* PushItemText(ScriptVMState& state, const String& text)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

// Pops the item id and pushes read(item), or missing when the item has no record.
template <typename Read>
const ScriptStatus* ItemInt(ScriptVMState& state, int32_t missing, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, id);
    return PushIntResult(state, item != nullptr ? int32_t(read(*item)) : missing);
}

// The text counterpart of ItemInt: the id still comes off the int stack, but the answer goes to
// the object stack, and a missing record gives an empty text.
template <typename Read>
const ScriptStatus* ItemText(ScriptVMState& state, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, id);
    return PushItemText(state, item != nullptr ? read(*item) : String());
}

// Widening alone would turn the marker into 65535. So 0xffff gives -1, while 0xfffe stays 65534.
int32_t ShortOrNone(uint16_t v) { return v == kNoShort ? -1 : int32_t(v); }
int32_t ByteOrNone(uint8_t v) { return v == kNoByte ? -1 : int32_t(v); }

// Pair slots of the record: pair 1 is opcodes 97/98, pair 2 opcodes 161/162; each {linked id,
// template id}.
enum class Pair { One = 0, Two = 3 };
// BothSet accepts a pair with linked and template id both present; OnlyLinked accepts one whose
// linked id stands without a template. No pair satisfies both rules.
enum class PairRule { BothSet, OnlyLinked };

// Falls back to the item's own id when the pair does not fit the rule, so a script always gets a
// usable id from an existing record. For item 20 with the pair {500, 800}, BothSet gives 500 and
// OnlyLinked gives 20; with {500, none} the answers swap; with no linked id both give 20.
int32_t PairId(const ItemDefinition& item, Pair pair, PairRule rule)
{
    // The enum value is the index into templatePairs, so the numbers given to Pair must follow the
    // layout of that array.
    const auto& slot = item.templatePairs[size_t(pair)];
    const bool linkedSet = slot[0] != ItemDefinition::kNoTemplate;
    const bool templateSet = slot[1] != ItemDefinition::kNoTemplate;
    const bool useLinked = rule == PairRule::BothSet ? linkedSet && templateSet : linkedSet && !templateSet;
    return useLinked ? int32_t(slot[0]) : item.Id();
}

// The member pointer selects which option array is read. The bound checked is kItemOptionCount
// rather than N, so an array passed here must hold at least five texts.
template <size_t N>
const ScriptStatus* OptionText(ScriptVMState& state, const std::array<String, N> ItemDefinition::*options)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, v[0]);
    // Options count from 1: 1 reads index 0 and 5 reads index 4. Zero must be turned away here,
    // because subtracting 1 from it as a size_t would wrap to a huge index.
    if (item == nullptr || v[1] < 1 || size_t(v[1]) > kItemOptionCount)
        return PushItemText(state, String());
    return PushItemText(state, (item->*options)[size_t(v[1]) - 1]);
}

// What a members' item is called on a free account, by client language; languages 4 and 5 and
// unknown ones have no text.
const char* MembersOnlyText(int32_t language)
{
    // Every path returns a real string, never null, as the caller builds a String straight from
    // the result.
    switch (language) {
    case 0: return "Login to a members' server to use this object.";
    case 1: return "Du musst auf einer Mitglieder-Welt sein, um diesen Gegenstand zu benutzen.";
    case 2: return "Connectez-vous à un serveur d'abonnés pour utiliser cet objet.";
    case 3: return "Acesse um servidor para membros para usar este objeto.";
    case 6: return "Accede a un servidor para miembros para usar este objeto.";
    default: return "";
    }
}

} // namespace

namespace ScriptOp {

const ScriptStatus* ItemDisplayName(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, id);
    if (item == nullptr)
        return PushItemText(state, String());
    const ScriptEnvironment& environment = state.runner->Environment();
    // This test comes before the item's own texts, so on a free account a members' item shows the
    // notice even when it has a text of its own.
    if (item->worldOnly && !environment.IsMemberAccount())
        return PushItemText(state, String(MembersOnlyText(environment.Language())));
    // The third text wins when present; the second is the fallback and may itself be empty.
    return PushItemText(state, item->thirdText.IsEmpty() ? item->secondText : item->thirdText);
}

const ScriptStatus* ItemOwnId(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return i.Id(); });
}

const ScriptStatus* ItemName(KilnApp*, ScriptVMState& state)
{
    return ItemText(state, [](const ItemDefinition& i) { return i.name; });
}

const ScriptStatus* ItemOptionTextA(KilnApp*, ScriptVMState& state)
{
    return OptionText(state, &ItemDefinition::groundOptions);
}

const ScriptStatus* ItemOptionTextB(KilnApp*, ScriptVMState& state)
{
    return OptionText(state, &ItemDefinition::inventoryOptions);
}

const ScriptStatus* ItemMembersFlag(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.worldOnly ? 1 : 0; });
}

const ScriptStatus* ItemKindIsOne(KilnApp*, ScriptVMState& state)
{
    // A missing record also answers 0, so a script cannot tell it from an item with another stack
    // mode.
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.stackMode == 1 ? 1 : 0; });
}

const ScriptStatus* ItemKindIsTwo(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.stackMode == 2 ? 1 : 0; });
}

const ScriptStatus* ItemValue(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.value; });
}

const ScriptStatus* ItemHasLinkedValue(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.hasNumberK ? 1 : 0; });
}

// The linked value when the record has one, else the settings record's default for members' or
// free items.
const ScriptStatus* ItemEffectiveValue(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, id);
    if (item == nullptr)
        return PushIntResult(state, 0);
    // The separate flag, not the number, decides whether a linked value exists, so a linked value
    // of 0 is returned as 0 and does not fall through to the default.
    if (item->hasNumberK)
        return PushIntResult(state, item->numberK);
    return PushIntResult(state, state.runner->Environment().ItemDefaultValue(item->worldOnly));
}

const ScriptStatus* ItemFlagD(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.flagS ? 1 : 0; });
}

const ScriptStatus* ItemFlagE(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, 0, [](const ItemDefinition& i) { return i.flagM ? 1 : 0; });
}

const ScriptStatus* ItemExtraId(KilnApp*, ScriptVMState& state)
{
    // Pushed as stored, without a marker conversion, unlike the 16-bit and 8-bit fields below.
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return i.numberH; });
}

const ScriptStatus* ItemShortValueF(KilnApp*, ScriptVMState& state)
{
    // The same field, with the same -1 for none, that the inventory group total matches its slots
    // against.
    return ItemInt(state, -1, [](const ItemDefinition& i) { return ShortOrNone(i.numberL); });
}

const ScriptStatus* ItemShortValueJ(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, -1, [](const ItemDefinition& i) { return ShortOrNone(i.divisor); });
}

const ScriptStatus* ItemByteG(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, -1, [](const ItemDefinition& i) { return ByteOrNone(i.byteP); });
}

const ScriptStatus* ItemByteH(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, -1, [](const ItemDefinition& i) { return ByteOrNone(i.byteQ); });
}

const ScriptStatus* ItemByteI(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, -1, [](const ItemDefinition& i) { return ByteOrNone(i.byteR); });
}

const ScriptStatus* ItemLinkedIdA(KilnApp*, ScriptVMState& state)
{
    // Here -1 means only that the item has no record; a record without a complete pair answers its
    // own id.
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return PairId(i, Pair::Two, PairRule::BothSet); });
}

const ScriptStatus* ItemUnlinkedIdA(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return PairId(i, Pair::Two, PairRule::OnlyLinked); });
}

const ScriptStatus* ItemLinkedIdB(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return PairId(i, Pair::One, PairRule::BothSet); });
}

const ScriptStatus* ItemUnlinkedIdB(KilnApp*, ScriptVMState& state)
{
    return ItemInt(state, kNoId, [](const ItemDefinition& i) { return PairId(i, Pair::One, PairRule::OnlyLinked); });
}

// Entry n - 1 of the five-entry list, which exists once any of its entries was decoded.
const ScriptStatus* ItemListKEntry(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ItemDefinition* item = FetchDefinition<ItemDefinition>(state, kItemRecordType, v[0]);
    // The bound is the list's actual size, so an item whose list was never decoded answers -1 for
    // every n. Entry 1 is index 0, and n = 0 has to be rejected before the subtraction wraps.
    if (item == nullptr || v[1] < 1 || size_t(v[1]) > item->listB.Size())
        return PushIntResult(state, kNoId);
    return PushIntResult(state, item->listB[size_t(v[1]) - 1]);
}

} // namespace ScriptOp

} // namespace hvn
