// Loading the row list of a lookup index into the runner's results.

#include "script/LookupIndexCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

// Pops an index id and copies the rows its first column keeps under the int key 0 (none: an
// empty list) into the runner's results, cursor 0, pushing their number. An id without an index
// ends the run.
const ScriptStatus* LoadLookupRows(KilnApp*, ScriptVMState& state)
{
    int32_t id[1];
    if (!PopInts(state, id) || state.runner == nullptr)
        return ScriptError::Raise();
    LookupIndexCache* cache = state.runner->Environment().LookupIndexes();
    SharedPtr<const TableColumnIndex> index = cache != nullptr ? cache->Get(id[0]) : SharedPtr<const TableColumnIndex>();
    if (!index)
        return ScriptError::Raise();
    const TypedValue key = TypedValue::FromU32(0);
    ScriptResultSet& set = state.runner->ResultSet();
    set.rows = index->Find(key, 0);
    set.cursor = 0;
    set.tableId = id[0];
    return PushIntResult(state, int32_t(set.rows.size()));
}

constexpr ScriptOp::OpBinding kLookupBindings[] = {
    { 1482, LoadLookupRows },
};

} // namespace

void ScriptOp::RegisterLookupOps(ScriptOpTable::Table& table)
{
    BindOps(table, kLookupBindings);
}

} // namespace hvn
