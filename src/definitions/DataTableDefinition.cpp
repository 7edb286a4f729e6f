/*
 * Decodes data tables and their rows, and works out how many tuples a cell holds. A table lists
 * the value types of each column and may give default tuples; a row carries its own type lists
 * along with its values. In both, the type list of a column is read first, because it tells how
 * the tuples after it are laid out. Values are stored flat, tuple after tuple, so a count is the
 * number of values divided by the number of types.
 */
#include "definitions/DataTableDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/ValueTypeCatalog.h"

namespace hvn {

namespace {

constexpr uint8_t kEndOfColumns = 255;
// Shares the descriptor byte with the column number: 0x83 is column 3 followed by defaults.
constexpr uint8_t kHasDefaults = 0x80;

// A type count, then that many smart value-type ids.
void ReadTypeList(PacketBuffer& in, DataColumn& column)
{
    uint8_t count = in.ReadU8();
    if (!record::CountFits(in, count, 1))
        return;
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    column.valueTypes.Clear();
    column.valueTypes.Resize(count);
    for (const VarBaseType*& type : column.valueTypes) {
        uint16_t id = in.ReadSmart();
        // An unknown id is kept as null, and reading fails only if a tuple needs that type.
        type = catalog != nullptr ? catalog->ById(id) : nullptr;
    }
}

// A tuple count, then the tuples, each value read by its column type.
void ReadTuples(PacketBuffer& in, const DataColumn& column, DataValueList& list)
{
    uint16_t tuples = in.ReadSmart();
    // Computed in 64 bits below, and checked before the resize so that a bad count cannot force a
    // large allocation.
    const size_t types = column.valueTypes.Size();
    // Every value takes at least one byte.
    if (!record::CountFits(in, uint64_t(tuples) * types, 1))
        return;
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    list.values.Clear();
    list.values.Resize(size_t(tuples) * types);
    for (size_t i = 0; i < size_t(tuples) && !in.HasError(); ++i) {
        for (size_t j = 0; j < types; ++j) {
            const VarBaseType* type = column.valueTypes[j];
            if (type == nullptr || catalog == nullptr) {
                // Without its type the value's length is unknown: the rest cannot be read.
                in.SetError();
                return;
            }
            // Value j of tuple i sits at i * types + j: with 3 types, value 1 of tuple 2 is at
            // index 7.
            catalog->ReadValue(*type, list.values[i * types + j], in);
        }
    }
}

} // namespace

ArchiveStatus DataTableDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    if (opcode != 1)
        return ArchiveStatus::Ready;
    const uint8_t columnCount = in.ReadU8();
    if (in.HasError())
        return ArchiveStatus::Ready;
    columns.Clear();
    columns.Resize(columnCount);
    for (;;) {
        const uint8_t descriptor = in.ReadU8();
        // The end mark must be tested before masking, or 255 would read as column 127 with
        // defaults.
        if (in.HasError() || descriptor == kEndOfColumns)
            break;
        const size_t column = descriptor & 0x7F;
        if (column >= columnCount) {
            in.SetError();
            break;
        }
        ReadTypeList(in, columns[column]);
        if ((descriptor & kHasDefaults) != 0) {
            // Made at the first column with defaults, so a table without any keeps this empty.
            if (defaultRows.IsEmpty())
                defaultRows.Resize(columnCount);
            if (column >= defaultRows.Size()) {
                in.SetError();
                break;
            }
            ReadTuples(in, columns[column], defaultRows[column]);
        }
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus DataRowDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 3: {
        const uint8_t columnCount = in.ReadU8();
        if (in.HasError())
            break;
        rowValues.Clear();
        rowColumns.Clear();
        rowValues.Resize(columnCount);
        rowColumns.Resize(columnCount);
        for (;;) {
            const uint8_t column = in.ReadU8();
            if (in.HasError() || column == kEndOfColumns)
                break;
            if (column >= columnCount) {
                in.SetError();
                break;
            }
            // The types come from the row itself, so it decodes without its table being loaded.
            ReadTypeList(in, rowColumns[column]);
            ReadTuples(in, rowColumns[column], rowValues[column]);
        }
        break;
    }
    case 4: {
        // Seven bits per byte, least significant group first; bit 7 marks a following byte.
        uint64_t value = 0;
        // Bytes 0x85 0x01 give 5 + (1 << 7) = 133.
        uint32_t shift = 0;
        for (;;) {
            const uint8_t byte = in.ReadU8();
            if (in.HasError())
                break;
            // Shifting a 64-bit value by 64 or more is undefined, so bits of overlong input are
            // dropped while its bytes are still consumed.
            if (shift < 64)
                value |= uint64_t(byte & 0x7F) << shift;
            shift += 7;
            if ((byte & 0x80) == 0)
                break;
        }
        // Keeps the low 32 bits.
        tableId = int32_t(uint32_t(value));
        break;
    }
    default: break;
    }
    return ArchiveStatus::Ready;
}

// Gives 0 for a column the table does not have.
int32_t DataCellTupleCount(const DataRowDefinition& row, const DataTableDefinition& table, int32_t column)
{
    if (column < 0 || size_t(column) >= table.columns.Size())
        return 0;
    const size_t types = table.columns[size_t(column)].valueTypes.Size();
    // Guards the division below.
    if (types == 0)
        return 0;
    size_t values = 0;
    // A row's own values win, and an empty or absent cell falls back to the table's defaults. Six
    // values in a column of two types make 3 tuples.
    if (size_t(column) < row.rowValues.Size() && !row.rowValues[size_t(column)].values.IsEmpty())
        values = row.rowValues[size_t(column)].values.Size();
    else if (size_t(column) < table.defaultRows.Size())
        values = table.defaultRows[size_t(column)].values.Size();
    return int32_t(values / types);
}

} // namespace hvn
