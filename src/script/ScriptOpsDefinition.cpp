/*
 * Answers script questions about loaded definitions: the size of a key map, the length of an
 * animation and the number of entries in a table cell. Each operation pops its ids, fetches the
 * definition by type number and id, and pushes one int. A definition that cannot be fetched counts
 * as 0; only a stack failure raises an error.
 */
#include "script/ScriptOps.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/KeyMapDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ScriptDefinitionFetch.h"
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
    const KeyMapDefinition* map = FetchDefinition<KeyMapDefinition>(state, kKeyMapType, id);
    return PushOrFail(state, map != nullptr ? map->entryCount : 0);
}

const ScriptStatus* AnimationTotalLength(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const SequenceDefinition* animation = FetchDefinition<SequenceDefinition>(state, kAnimationType, id);
    return PushOrFail(state, animation != nullptr ? animation->totalDuration : 0);
}

// The column reference packs table << 12 | column << 4; the column byte reaches 255 while tables
// have 128 column slots, so columns past the table's count simply hold nothing.
const ScriptStatus* RowColumnEntryCount(KilnApp*, ScriptVMState& state)
{
    int32_t reference = 0;
    int32_t rowId = 0;
    // The column reference is on top of the stack and the row id below it.
    if (!state.PopInt(reference) || !state.PopInt(rowId))
        return ScriptError::Raise();
    // Reference 0x5030 names table 5 and column 3; the low four bits are not used.
    const DataTableDefinition* table = FetchDefinition<DataTableDefinition>(state, kTableType, reference >> 12);
    // The row is fetched only once the table is found, so a row that is not null also proves the
    // table is there for the dereferences below.
    const DataRowDefinition* row = table != nullptr ? FetchDefinition<DataRowDefinition>(state, kRowType, rowId) : nullptr;
    if (row == nullptr)
        return PushOrFail(state, 0);
    return PushOrFail(state, DataCellTupleCount(*row, *table, (reference >> 4) & 0xff));
}

} // namespace ScriptOp

} // namespace hvn
