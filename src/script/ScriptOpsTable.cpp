#include "script/ScriptOps.h"

#include "definitions/DataTableDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "script/TableColumnIndexCache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace hvn {

namespace {

constexpr uint32_t kTableRecordType = 40;
constexpr uint32_t kRowRecordType = 41;

enum class SearchedType : int32_t { Int = 0, Long = 1, String = 2 };

// Pops the type code, the value from its stack and the column reference, then copies the rows of
// the value in the column's index into rows. False (a script error to raise) for an unknown type
// code, a missing operand or a column without index; an unknown type code leaves the value and the
// reference on their stacks.
bool SearchColumn(ScriptVMState& state, int32_t& reference, std::vector<int32_t>& rows)
{
    int32_t code = 0;
    if (state.runner == nullptr || !state.PopInt(code) || code < 0 || code > 2)
        return false;
    TypedValue key;
    switch (SearchedType(code)) {
    case SearchedType::Int: {
        int32_t v = 0;
        if (!state.PopInt(v))
            return false;
        key.baseType = &kVarBaseTypeInt;
        key.value.SetU32(uint32_t(v));
        break;
    }
    case SearchedType::Long: {
        int64_t v = 0;
        if (!state.PopLong(v))
            return false;
        key.baseType = &kVarBaseTypeLong;
        key.value.SetU64(uint64_t(v));
        break;
    }
    case SearchedType::String: {
        TypedValue* slot = state.PopObject();
        if (slot == nullptr)
            return false;
        key.baseType = &kVarBaseTypeString;
        key.value.SetString(slot->value.TypeId() == AnyValue::TypeIdString() ? slot->value.AsString() : String());
        break;
    }
    }
    if (!state.PopInt(reference))
        return false;
    TableColumnIndexCache* cache = state.runner->Environment().ColumnIndexes();
    if (cache == nullptr)
        return false;
    SharedPtr<const TableColumnIndex> index = cache->Get(reference);
    if (!index)
        return false;
    rows = index->Find(key, uint32_t(reference) & 0xFu);
    return true;
}

const ScriptStatus* Search(ScriptVMState& state, bool pushCount)
{
    int32_t reference = 0;
    std::vector<int32_t> rows;
    if (!SearchColumn(state, reference, rows))
        return ScriptError::Raise();
    ScriptResultSet& set = state.runner->ResultSet();
    set.rows = std::move(rows);
    set.cursor = 0;
    set.tableId = reference >> 12;
    if (pushCount && !state.PushInt(int32_t(set.rows.size())))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

// Pushes one value on the stack of its base type: ints and longs on their own stacks, everything
// else (texts included) on the object stack. A value without its type's contents pushes that
// type's zero.
bool PushTyped(ScriptVMState& state, const VarBaseType* type, const TypedValue* value)
{
    const bool held = value != nullptr && !value->value.IsEmpty();
    if (type == &kVarBaseTypeInt)
        return state.PushInt(held && value->value.TypeId() == AnyValue::TypeIdU32() ? int32_t(value->value.AsU32()) : 0);
    if (type == &kVarBaseTypeLong)
        return state.PushLong(held && value->value.TypeId() == AnyValue::TypeIdU64() ? int64_t(value->value.AsU64()) : 0);
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return false;
    if (held) {
        *slot = *value;
    } else {
        slot->baseType = type;
        slot->value = AnyValue();
        if (type == &kVarBaseTypeString)
            slot->value.SetString(String());
    }
    return true;
}

} // namespace

namespace ScriptOp {

const ScriptStatus* TableSearch(KilnApp*, ScriptVMState& state) { return Search(state, true); }

const ScriptStatus* TableSearchQuiet(KilnApp*, ScriptVMState& state) { return Search(state, false); }

const ScriptStatus* TableNarrowSearch(KilnApp*, ScriptVMState& state)
{
    int32_t reference = 0;
    std::vector<int32_t> found;
    if (!SearchColumn(state, reference, found))
        return ScriptError::Raise();
    ScriptResultSet& set = state.runner->ResultSet();
    if (set.rows.empty() || set.tableId != reference >> 12)
        return ScriptError::Raise();
    std::sort(found.begin(), found.end());
    auto end = std::remove_if(set.rows.begin(), set.rows.end(),
                              [&found](int32_t row) { return !std::binary_search(found.begin(), found.end(), row); });
    set.rows.erase(end, set.rows.end());
    set.cursor = 0;
    return state.PushInt(int32_t(set.rows.size())) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// The n values of tuple b of one row's column, read from the row, else from the table's defaults,
// else the zero of each value type. A missing row or table, a column without value types or a
// tuple past the stored ones is a script error.
const ScriptStatus* TableRowTuple(KilnApp*, ScriptVMState& state)
{
    int32_t tuple = 0;
    int32_t reference = 0;
    int32_t rowId = 0;
    if (!state.PopInt(tuple) || !state.PopInt(reference) || !state.PopInt(rowId))
        return ScriptError::Raise();
    const DataRowDefinition* row = FetchDefinition<DataRowDefinition>(state, kRowRecordType, rowId);
    const DataTableDefinition* table = FetchDefinition<DataTableDefinition>(state, kTableRecordType, reference >> 12);
    const size_t column = size_t((reference >> 4) & 0xff);
    if (row == nullptr || table == nullptr || column >= table->columns.Size())
        return ScriptError::Raise();
    const Vector<const VarBaseType*>& types = table->columns[column].valueTypes;
    const size_t n = types.Size();
    if (n == 0)
        return ScriptError::Raise();
    const Vector<TypedValue>* values = nullptr;
    if (column < row->rowValues.Size() && !row->rowValues[column].values.IsEmpty())
        values = &row->rowValues[column].values;
    else if (column < table->defaultRows.Size() && !table->defaultRows[column].values.IsEmpty())
        values = &table->defaultRows[column].values;
    if (values == nullptr) {
        for (size_t j = 0; j < n; ++j)
            if (!PushTyped(state, types[j], nullptr))
                return ScriptError::Raise();
        return ScriptStatuses::Ok();
    }
    if (tuple < 0 || size_t(tuple) >= values->Size() / n)
        return ScriptError::Raise();
    for (size_t j = 0; j < n; ++j)
        if (!PushTyped(state, types[j], &(*values)[size_t(tuple) * n + j]))
            return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
