// Sorting two of the run's int arrays together.

#include "script/ScriptArraySort.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptVMState.h"

namespace hvn {

using script_op::PopInts;

namespace {

// Pops n, the key array and the value array (deepest first) and sorts the first n keys, moving
// the values with them. n above either array's length, an array number outside 0..4 or the same
// array twice end the run; a negative n sorts nothing.
const ScriptStatus* SortArrays(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t n = v[0];
    if (uint32_t(v[1]) >= ScriptVMState::kArrayCount || uint32_t(v[2]) >= ScriptVMState::kArrayCount || v[1] == v[2])
        return ScriptError::Raise();
    ScriptIntArray& keys = state.arrays[size_t(v[1])];
    ScriptIntArray& values = state.arrays[size_t(v[2])];
    if (n > keys.length || n > values.length || n > int32_t(keys.storage.size()) || n > int32_t(values.storage.size()))
        return ScriptError::Raise();
    if (n > 1)
        SortIntArraysTogether(keys.storage.data(), values.storage.data(), n);
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kSortBindings[] = {
    { 1208, SortArrays },
};

} // namespace

void ScriptOp::RegisterSortOps(ScriptOpTable::Table& table)
{
    BindOps(table, kSortBindings);
}

} // namespace hvn
