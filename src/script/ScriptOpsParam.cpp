#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/ItemDefinition.h"
#include "definitions/KeyedValueList.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/ParamDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/TaskDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr uint32_t kParamRecordType = 11;
constexpr int32_t kStringTypeId = 36;
constexpr int32_t kStringTypeKey = 's';
constexpr uint32_t kMapElementType = 36;

enum class MissingParam { PushZero, ScriptError };

bool IsStringParam(const ParamDefinition& p)
{
    return p.valueTypeKeyCode == kStringTypeKey || p.valueTypeId == kStringTypeId;
}

// Pops definition id d and parameter id p, then pushes parameter p of d: the list entry when d has
// one for key p, else p's default; a string parameter goes on the object stack, any other on the
// int stack. Without a ready registry or a record for p the value type is unknown: int 0 is pushed
// or, as missing says, the script fails. A d without a record answers p's default.
template <typename T>
const ScriptStatus* ReadParam(ScriptVMState& state, uint32_t type, MissingParam missing = MissingParam::PushZero)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ParamDefinition* param = FetchDefinition<ParamDefinition>(state, kParamRecordType, v[1]);
    if (param == nullptr)
        return missing == MissingParam::ScriptError ? ScriptError::Raise() : PushIntResult(state, 0);
    const T* definition = FetchDefinition<T>(state, type, v[0]);
    const KeyedValue* entry = nullptr;
    if (definition != nullptr && definition->Parameters())
        entry = definition->Parameters()->Find(v[1]);
    if (!IsStringParam(*param))
        return PushIntResult(state, entry != nullptr && !entry->isString ? entry->number : param->defaultInteger);
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(entry != nullptr && entry->isString ? entry->text : param->defaultText);
    return ScriptStatuses::Ok();
}

// Pops map element id d and pushes read(element), or -1 when d has no record.
template <typename Read>
const ScriptStatus* MapElementInt(ScriptVMState& state, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const MapElementDefinition* element = FetchDefinition<MapElementDefinition>(state, kMapElementType, id);
    return PushIntResult(state, element != nullptr ? int32_t(read(*element)) : -1);
}

} // namespace

namespace ScriptOp {

const ScriptStatus* TaskParam(KilnApp*, ScriptVMState& state) { return ReadParam<TaskDefinition>(state, 35); }
const ScriptStatus* ItemParam(KilnApp*, ScriptVMState& state) { return ReadParam<ItemDefinition>(state, 10); }
const ScriptStatus* LocationParam(KilnApp*, ScriptVMState& state) { return ReadParam<SceneryDefinition>(state, 6); }
const ScriptStatus* Type9Param(KilnApp*, ScriptVMState& state) { return ReadParam<TransformableDefinition>(state, 9); }
const ScriptStatus* AnimationParam(KilnApp*, ScriptVMState& state) { return ReadParam<SequenceDefinition>(state, 12); }
const ScriptStatus* Type26Param(KilnApp*, ScriptVMState& state) { return ReadParam<ParamSetDefinition>(state, 26); }

const ScriptStatus* Type36Param(KilnApp*, ScriptVMState& state)
{
    return ReadParam<MapElementDefinition>(state, kMapElementType, MissingParam::ScriptError);
}

const ScriptStatus* Type36Value19(KilnApp*, ScriptVMState& state)
{
    return MapElementInt(state, [](const MapElementDefinition& e) { return e.numberD; });
}

const ScriptStatus* Type36Value6(KilnApp*, ScriptVMState& state)
{
    return MapElementInt(state, [](const MapElementDefinition& e) { return e.labelSizeCode; });
}

const ScriptStatus* Type36Value1(KilnApp*, ScriptVMState& state)
{
    return MapElementInt(state, [](const MapElementDefinition& e) { return e.firstSpriteId; });
}

const ScriptStatus* Type36Text(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const MapElementDefinition* element = FetchDefinition<MapElementDefinition>(state, kMapElementType, id);
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(element != nullptr ? element->labelText : String());
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
