#pragma once

#include "core/AnyValue.h"
#include "core/Vector.h"
#include "definitions/Definition.h"

#include <cstdint>

namespace hvn {

// The value types of one tuple of a column, in order; an entry is null when its id names no
// value type (the installed ValueTypeCatalog's answer).
struct DataColumn {
    Vector<const VarBaseType*> valueTypes;
};

// Tuples stored one after the other: value j of tuple i is element i × (type count) + j.
struct DataValueList {
    Vector<TypedValue> values;
};

// A typed table (type 40): per column the value types of its tuples and, for some columns,
// default tuples. A column number at or beyond the declared column count, or a value whose type
// is unknown, rejects the record.
class DataTableDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    Vector<DataColumn> columns;
    // Sized to the column count when the first column with defaults is read.
    Vector<DataValueList> defaultRows;
};

// One row of a table (type 41): the table's id and, per column, this row's value types and
// tuples. Rejected like the table on a bad column number or an unknown value type.
class DataRowDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    Vector<DataValueList> rowValues;
    Vector<DataColumn> rowColumns;
    // -1 until the record names the table.
    int32_t tableId = -1;
};

// The number of tuples in one cell: the row's own values for the column when it has any, else
// the table's defaults, divided by the type count of the table's column. 0 for a column outside
// either, or a column without types.
[[nodiscard]] int32_t DataCellTupleCount(const DataRowDefinition& row, const DataTableDefinition& table,
                                         int32_t column);

} // namespace hvn
