/*
 * Applies the server's edits to the context's value tables, grids of integer cells with ids and
 * pins on the rows. Each handler decodes its bytes, checks the read state and every index against
 * the current counts, and only then changes a table, so an Error leaves all tables as they were.
 * Tables, rows and columns are addressed by their current index, not by id, so messages must be
 * applied in arrival order. The two bulk handlers collect the whole body first and write in a
 * second pass.
 */
#include "handlers/ValueTableMessages.h"

#include "core/PacketBuffer.h"

#include <array>
#include <vector>

namespace hvn {

namespace {

// Because this byte ends a list, index 255 cannot be addressed in the cell message.
constexpr uint8_t kListEnd = 0xFF;

// The helpers undo the byte transforms of the wire, and each field must use its own one. Index 3
// arrives as 131 for Add, 253 for Neg and 125 for Sub. The narrowing to 8 bits makes the
// arithmetic wrap, so the result stays in 0..255.
int32_t Add(uint8_t b) { return uint8_t(b - 128); }
int32_t Neg(uint8_t b) { return uint8_t(-b); }
int32_t Sub(uint8_t b) { return uint8_t(128 - b); }
// The signed forms give -128..127, so a position can be negative: -1 arrives as 127 here and as
// 129 in SignedSub.
int32_t SignedAdd(uint8_t b) { return int8_t(uint8_t(b - 128)); }
int32_t SignedSub(uint8_t b) { return int8_t(uint8_t(128 - b)); }

// Null for an index outside the list. Handlers call this before they test the read state, so the
// pointer may come from a failed read and must not be used until that test has passed.
ValueTable* TableAt(HandlerContext& context, int32_t index)
{
    return index >= 0 && size_t(index) < context.valueTables.Count() ? &context.valueTables.At(size_t(index)) : nullptr;
}

bool Below(int32_t index, size_t count)
{
    return index >= 0 && size_t(index) < count;
}

} // namespace

HandlerStatus HandleCreateValueTable(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Wire bytes carry bits 8-15, 0-7, 24-31, 16-23.
    const int32_t id = int32_t(body.ReadU32Mixed());
    const int32_t position = SignedAdd(body.ReadU8());
    // Checked against the count before insertion, since the handler ignores what Insert returns.
    if (body.HasError() || !ValueTable::ValidPosition(position, context.valueTables.Count()))
        return HandlerStatus::Error;
    ValueTable table;
    table.Init(id);
    (void)context.valueTables.Insert(std::move(table), position);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetValueTables(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Holds one table of the message as it was sent, before the table itself can refuse rows or
    // columns.
    struct Block {
        int32_t id = 0;
        std::vector<int32_t> rows;
        std::vector<int32_t> columns;
        std::vector<int32_t> pins;
        std::vector<int32_t> cells; // rows x columns, in message order
    };
    std::vector<Block> blocks(body.ReadU8());
    for (Block& block : blocks) {
        block.id = body.ReadInt32BE();
        block.rows.resize(body.ReadU8());
        for (int32_t& row : block.rows)
            row = body.ReadInt32BE();
        block.columns.resize(body.ReadU8());
        for (int32_t& column : block.columns)
            column = body.ReadInt32BE();
        // Stopping on a read error avoids filling up to 255 x 255 cells from a body that has
        // already ended.
        for (size_t r = 0; r < block.rows.size() && !body.HasError(); ++r) {
            // One pin byte leads each row, followed by that row's cells. A cell is a flag byte
            // and, only when that is not 0, a four-byte value.
            block.pins.push_back(body.ReadS8());
            for (size_t c = 0; c < block.columns.size(); ++c)
                block.cells.push_back(body.ReadU8() != 0 ? body.ReadInt32BE() : ValueTable::kEmptyCell);
        }
        if (body.HasError())
            return HandlerStatus::Error;
    }
    // Needed for a failed read of the table count itself, where the loop above may not run at all.
    if (body.HasError())
        return HandlerStatus::Error;

    // From here on nothing can fail, so the old tables are dropped only once the whole message is
    // known to be good. A message with no tables simply clears the list.
    context.valueTables.Clear();
    for (const Block& block : blocks) {
        ValueTable table;
        table.Init(block.id);
        // Where each row and column of the message landed; -1 for those the table refused.
        std::vector<int32_t> rowAt;
        // An appended row is the last one, so its index is the new count less one. Rows and
        // columns must all be in place before the cells are written, as both indexes are needed.
        for (int32_t row : block.rows)
            rowAt.push_back(table.InsertRow(row, ValueTable::kAppend) ? int32_t(table.RowCount()) - 1 : -1);
        std::vector<int32_t> columnAt;
        for (int32_t column : block.columns)
            columnAt.push_back(table.InsertColumn(column, ValueTable::kAppend) ? int32_t(table.ColumnCount()) - 1 : -1);
        for (size_t r = 0; r < block.rows.size(); ++r) {
            // A refused row is skipped, but its cells still take up room in the block, so the
            // source index keeps using the message's row number.
            if (rowAt[r] < 0)
                continue;
            table.pins[size_t(rowAt[r])] = block.pins[r];
            // The source index uses the message's column count and the target the landed one. With
            // three columns and the second refused, columnAt is {0, -1, 1}, and row 1, column 2
            // reads cell 1 * 3 + 2 = 5 and writes table column 1.
            for (size_t c = 0; c < block.columns.size(); ++c)
                if (columnAt[c] >= 0)
                    table.cells[size_t(rowAt[r])][size_t(columnAt[c])] = block.cells[r * block.columns.size() + c];
        }
        (void)context.valueTables.Insert(std::move(table), ValueTable::kAppend);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemoveValueTable(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // A negative index is possible here; TableAt turns it into null and so into an Error.
    const int32_t index = SignedSub(body.ReadU8());
    if (body.HasError() || TableAt(context, index) == nullptr)
        return HandlerStatus::Error;
    context.valueTables.Remove(size_t(index));
    return HandlerStatus::Handled;
}

HandlerStatus HandleMoveValueTableColumn(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ValueTable* table = TableAt(context, Add(body.ReadU8()));
    const int32_t from = Neg(body.ReadU8());
    const int32_t to = Add(body.ReadU8());
    // The null test must come before the count tests, which read the table. Both ends must be
    // existing columns, so the column count itself is not a valid destination.
    if (body.HasError() || table == nullptr || !Below(from, table->ColumnCount()) || !Below(to, table->ColumnCount()))
        return HandlerStatus::Error;
    table->MoveColumn(size_t(from), size_t(to));
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemoveValueTableColumn(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ValueTable* table = TableAt(context, Sub(body.ReadU8()));
    const int32_t column = Neg(body.ReadU8());
    if (body.HasError() || table == nullptr || !Below(column, table->ColumnCount()))
        return HandlerStatus::Error;
    table->RemoveColumn(size_t(column));
    return HandlerStatus::Handled;
}

HandlerStatus HandleInsertValueTableColumn(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadInt32BE();
    // Here the table index comes last, after the id and the position; the reads must keep this
    // order.
    const int32_t position = SignedSub(body.ReadU8());
    ValueTable* table = TableAt(context, body.ReadU8());
    if (body.HasError() || table == nullptr || !ValueTable::ValidPosition(position, table->ColumnCount()))
        return HandlerStatus::Error;
    (void)table->InsertColumn(id, position);
    return HandlerStatus::Handled;
}

HandlerStatus HandleMoveValueTableRow(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ValueTable* table = TableAt(context, Add(body.ReadU8()));
    const int32_t from = Add(body.ReadU8());
    const int32_t to = body.ReadU8();
    if (body.HasError() || table == nullptr || !Below(from, table->RowCount()) || !Below(to, table->RowCount()))
        return HandlerStatus::Error;
    table->MoveRow(size_t(from), size_t(to));
    // A pin stores a row index, so pins set before the move would no longer match their rows.
    table->RepinAtCurrentIndexes();
    return HandlerStatus::Handled;
}

HandlerStatus HandleInsertValueTableRow(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ValueTable* table = TableAt(context, Add(body.ReadU8()));
    const int32_t position = SignedSub(body.ReadU8());
    // Wire bytes carry bits 16-23, 24-31, 0-7, 8-15.
    std::array<uint8_t, 4> b {};
    // A short read is turned into a body error, so the single check below covers it and an id
    // built from missing bytes is never used.
    if (!body.ReadBytes(b.data(), b.size()))
        body.SetError();
    // Id 0x11223344 arrives as 22 11 44 33.
    const int32_t id = int32_t(uint32_t(b[1]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[3]) << 8 | b[2]);
    if (body.HasError() || table == nullptr || !ValueTable::ValidPosition(position, table->RowCount()))
        return HandlerStatus::Error;
    (void)table->InsertRow(id, position);
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemoveValueTableRow(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ValueTable* table = TableAt(context, Neg(body.ReadU8()));
    const int32_t row = Neg(body.ReadU8());
    if (body.HasError() || table == nullptr || !Below(row, table->RowCount()))
        return HandlerStatus::Error;
    table->RemoveRow(size_t(row));
    return HandlerStatus::Handled;
}

HandlerStatus HandleClearValueTableCell(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Column, row and table arrive in this order, the reverse of how the cell is looked up below.
    const int32_t column = Neg(body.ReadU8());
    const int32_t row = Neg(body.ReadU8());
    ValueTable* table = TableAt(context, Sub(body.ReadU8()));
    if (body.HasError() || table == nullptr || !Below(row, table->RowCount()) || !Below(column, table->ColumnCount()))
        return HandlerStatus::Error;
    table->cells[size_t(row)][size_t(column)] = ValueTable::kEmptyCell;
    return HandlerStatus::Handled;
}

HandlerStatus HandlePinValueTableRow(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Only 129 pins the row; every other byte frees it.
    const bool pinned = body.ReadU8() == 129;
    ValueTable* table = TableAt(context, Add(body.ReadU8()));
    const int32_t row = body.ReadU8();
    if (body.HasError() || table == nullptr || !Below(row, table->RowCount()))
        return HandlerStatus::Error;
    // A pinned row holds its own current index, which is why moving rows has to renew the pins.
    table->pins[size_t(row)] = pinned ? row : ValueTable::kFreeRow;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetValueTableCells(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    struct Cell {
        ValueTable* table;
        size_t row;
        size_t column;
        int32_t value;
    };
    std::vector<Cell> cells;
    // Three nested lists, each ended by 0xFF: tables, their rows, and the columns with a value
    // each. Setting row 2, column 1 of table 0 is sent as 0, 2, 1, four value bytes, then 255
    // three times. The error test in each loop ends it when the body runs out before an end byte.
    for (uint8_t t = body.ReadU8(); t != kListEnd && !body.HasError(); t = body.ReadU8()) {
        ValueTable* table = TableAt(context, t);
        if (table == nullptr)
            return HandlerStatus::Error;
        for (uint8_t r = body.ReadU8(); r != kListEnd && !body.HasError(); r = body.ReadU8()) {
            if (!Below(r, table->RowCount()))
                return HandlerStatus::Error;
            for (uint8_t c = body.ReadU8(); c != kListEnd && !body.HasError(); c = body.ReadU8()) {
                const int32_t value = body.ReadInt32BE();
                if (!Below(c, table->ColumnCount()))
                    return HandlerStatus::Error;
                // Only recorded here, so a bad index later in the message leaves every cell
                // untouched. The table pointers stay good because no table is added or removed
                // before the writes.
                cells.push_back({table, r, c, value});
            }
        }
    }
    if (body.HasError())
        return HandlerStatus::Error;
    // Written in message order, so when a cell is named twice the later value stays.
    for (const Cell& cell : cells)
        cell.table->cells[cell.row][cell.column] = cell.value;
    return HandlerStatus::Handled;
}

} // namespace hvn
