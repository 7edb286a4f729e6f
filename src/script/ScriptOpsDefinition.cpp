#include "script/ScriptOps.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/KeyMapDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

namespace hvn {

namespace {

constexpr uint32_t kKeyMapType = 8;
constexpr uint32_t kAnimationType = 12;
constexpr uint32_t kTableType = 40;
constexpr uint32_t kRowType = 41;

// The loaded record of id, or null when there is no ready registry, the type has no manager of
// class T or the id has no record. Nothing is read from a record that is not there.
template <typename T>
const T* FetchRecord(const ScriptVMState& state, uint32_t type, int32_t id)
{
    if (state.runner == nullptr)
        return nullptr;
    const ConfigDefinitions* registry = state.runner->Environment().Definitions();
    if (registry == nullptr || !registry->IsReady())
        return nullptr;
    const auto* manager = dynamic_cast<const TypedDefinitionManager<T>*>(registry->Manager(type));
    if (manager == nullptr)
        return nullptr;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<T>* record = manager->Get(id, &status);
    if (status != ArchiveStatus::Ready || record == nullptr || !*record)
        return nullptr;
    return record->Get();
}

const ScriptStatus* PushOrFail(ScriptVMState& state, int32_t value)
{
    return state.PushInt(value) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

} // namespace

namespace ScriptOp {

const ScriptStatus* KeyMapEntryCount(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const KeyMapDefinition* map = FetchRecord<KeyMapDefinition>(state, kKeyMapType, id);
    return PushOrFail(state, map != nullptr ? map->entryCount : 0);
}

const ScriptStatus* AnimationTotalLength(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const SequenceDefinition* animation = FetchRecord<SequenceDefinition>(state, kAnimationType, id);
    return PushOrFail(state, animation != nullptr ? animation->totalDuration : 0);
}

// The column reference packs table << 12 | column << 4; the column byte reaches 255 while tables
// have 128 column slots, so columns past the table's count simply hold nothing.
const ScriptStatus* RowColumnEntryCount(KilnApp*, ScriptVMState& state)
{
    int32_t reference = 0;
    int32_t rowId = 0;
    if (!state.PopInt(reference) || !state.PopInt(rowId))
        return ScriptError::Raise();
    const DataTableDefinition* table = FetchRecord<DataTableDefinition>(state, kTableType, reference >> 12);
    const DataRowDefinition* row = table != nullptr ? FetchRecord<DataRowDefinition>(state, kRowType, rowId) : nullptr;
    if (row == nullptr)
        return PushOrFail(state, 0);
    return PushOrFail(state, DataCellTupleCount(*row, *table, (reference >> 4) & 0xff));
}

} // namespace ScriptOp

} // namespace hvn
