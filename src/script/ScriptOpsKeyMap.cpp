#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/KeyMapDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kKeyMapRecordType = 8;
constexpr int32_t kNoMap = -1;

// The map of id m; null (a script error for every key-map operation) for -1, a registry that is
// not ready or an id without a record.
const KeyMapDefinition* MapOf(const ScriptVMState& state, int32_t m)
{
    return m == kNoMap ? nullptr : FetchDefinition<KeyMapDefinition>(state, kKeyMapRecordType, m);
}

int32_t KeyMapIntOf(const TypedValue& value)
{
    return value.value.TypeId() == AnyValue::TypeIdU32() ? int32_t(value.value.AsU32()) : 0;
}

const ScriptStatus* PushKeyMapText(ScriptVMState& state, const TypedValue& value)
{
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : String());
    return ScriptStatuses::Ok();
}

// The value stored under key, else the default of the map's value type.
const TypedValue& ValueOrDefault(const KeyMapDefinition& map, int32_t key)
{
    bool found = false;
    const TypedValue& value = map.Lookup(found, key);
    return found ? value : map.DefaultFor();
}

// Pops the searched text; false when the object stack is empty.
bool PopTextKey(ScriptVMState& state, TypedValue& key)
{
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return false;
    key.baseType = &kVarBaseTypeString;
    key.value.SetString(slot->value.TypeId() == AnyValue::TypeIdString() ? slot->value.AsString() : String());
    return true;
}

// Ops 1089 and 1112: pops m and a text; the keys of a text-valued map that hold it, or null (a
// script error) for a missing map or one whose values are not texts.
const Vector<int32_t>* KeysOfText(ScriptVMState& state)
{
    TypedValue value;
    int32_t m = 0;
    if (!PopTextKey(state, value) || !state.PopInt(m))
        return nullptr;
    const KeyMapDefinition* map = MapOf(state, m);
    if (map == nullptr || !map->HasTextValues())
        return nullptr;
    return &map->KeysWithValue(value);
}

// Ops 582 and 427: pops value type, m and an int value; the keys that hold it, or null (a script
// error) for a missing map or a value type other than the map's.
const Vector<int32_t>* KeysOfInt(ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return nullptr;
    const KeyMapDefinition* map = MapOf(state, v[1]);
    if (map == nullptr || v[0] != map->valueTypeId)
        return nullptr;
    return &map->KeysWithValue(TypedValue::FromU32(uint32_t(v[2])));
}

// Key n of keys; a script error when n is outside them (a value no key has included).
const ScriptStatus* PushNthKey(ScriptVMState& state, const Vector<int32_t>& keys, int32_t n)
{
    if (n < 0 || size_t(n) >= keys.Size())
        return ScriptError::Raise();
    return PushIntResult(state, keys[size_t(n)]);
}

} // namespace

namespace ScriptOp {

const ScriptStatus* KeyMapLookup(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const KeyMapDefinition* map = MapOf(state, v[2]);
    if (map == nullptr || v[0] != map->keyTypeId || v[1] != map->valueTypeId)
        return ScriptError::Raise();
    const TypedValue& value = ValueOrDefault(*map, v[3]);
    return map->HasTextValues() ? PushKeyMapText(state, value) : PushIntResult(state, KeyMapIntOf(value));
}

const ScriptStatus* KeyMapLookupText(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const KeyMapDefinition* map = MapOf(state, v[0]);
    if (map == nullptr || !map->HasTextValues())
        return ScriptError::Raise();
    return PushKeyMapText(state, ValueOrDefault(*map, v[1]));
}

const ScriptStatus* KeyMapHasTextValue(KilnApp*, ScriptVMState& state)
{
    const Vector<int32_t>* keys = KeysOfText(state);
    return keys != nullptr ? PushIntResult(state, keys->IsEmpty() ? 0 : 1) : ScriptError::Raise();
}

const ScriptStatus* KeyMapHasValue(KilnApp*, ScriptVMState& state)
{
    const Vector<int32_t>* keys = KeysOfInt(state);
    return keys != nullptr ? PushIntResult(state, keys->IsEmpty() ? 0 : 1) : ScriptError::Raise();
}

const ScriptStatus* KeyMapCountTextValue(KilnApp*, ScriptVMState& state)
{
    const Vector<int32_t>* keys = KeysOfText(state);
    return keys != nullptr ? PushIntResult(state, int32_t(keys->Size())) : ScriptError::Raise();
}

const ScriptStatus* KeyMapCountValue(KilnApp*, ScriptVMState& state)
{
    const Vector<int32_t>* keys = KeysOfInt(state);
    return keys != nullptr ? PushIntResult(state, int32_t(keys->Size())) : ScriptError::Raise();
}

const ScriptStatus* KeyMapKeyOfTextValue(KilnApp*, ScriptVMState& state)
{
    TypedValue value;
    int32_t v[3];
    if (!PopTextKey(state, value) || !PopInts(state, v))
        return ScriptError::Raise();
    const KeyMapDefinition* map = MapOf(state, v[1]);
    if (map == nullptr || v[0] != map->keyTypeId || !map->HasTextValues())
        return ScriptError::Raise();
    return PushNthKey(state, map->KeysWithValue(value), v[2]);
}

const ScriptStatus* KeyMapKeyOfValue(KilnApp*, ScriptVMState& state)
{
    int32_t v[5];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const KeyMapDefinition* map = MapOf(state, v[2]);
    if (map == nullptr || v[0] != map->valueTypeId || v[1] != map->keyTypeId)
        return ScriptError::Raise();
    return PushNthKey(state, map->KeysWithValue(TypedValue::FromU32(uint32_t(v[3]))), v[4]);
}

} // namespace ScriptOp

} // namespace hvn
