/*
 * Keeps small integer tables as parallel vectors and holds pinned rows in place while others come
 * and go. Row edits change ids, pins and cells together, so that one index means the same row in
 * all three. Pointers into the table list last only until a table is inserted or removed. The
 * readers at the end check positions themselves, while the edits that take an index check it with
 * KILN_VERIFY.
 */
#include "vars/ValueTable.h"

#include "core/Assertions.h"

#include <algorithm>

namespace hvn {

namespace {

// The entry is moved out before the erase, and the target index counts in the shortened list: with
// [a, b, c, d], 0 to 2 gives [b, c, a, d] and 3 to 1 gives [a, d, b, c].
template <typename T>
void MoveEntry(std::vector<T>& values, size_t from, size_t to)
{
    T moved = std::move(values[from]);
    values.erase(values.begin() + ptrdiff_t(from));
    values.insert(values.begin() + ptrdiff_t(to), std::move(moved));
}

bool Contains(const std::vector<int32_t>& ids, int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

void InsertUnset(std::vector<int32_t>& values, size_t position, size_t n)
{
    KILN_VERIFY(position <= values.size());
    values.insert(values.begin() + ptrdiff_t(position), n, ValueTable::kEmptyCell);
}

void ValueTable::Init(int32_t tableId)
{
    id = tableId;
    columns.clear();
    rows.clear();
    pins.clear();
    cells.clear();
}

bool ValueTable::InsertColumn(int32_t columnId, int32_t position)
{
    if (columns.size() >= kMaxColumns || Contains(columns, columnId))
        return false;
    KILN_VERIFY(ValidPosition(position, columns.size()));
    // kAppend is resolved once, before the id list grows, so ids and cells use the same index.
    const size_t at = position == kAppend ? columns.size() : size_t(position);
    columns.insert(columns.begin() + ptrdiff_t(at), columnId);
    for (std::vector<int32_t>& row : cells)
        InsertUnset(row, at, 1);
    return true;
}

bool ValueTable::InsertRow(int32_t rowId, int32_t position)
{
    if (rows.size() >= kMaxRows || Contains(rows, rowId))
        return false;
    KILN_VERIFY(ValidPosition(position, rows.size()));
    const size_t at = position == kAppend ? rows.size() : size_t(position);
    rows.insert(rows.begin() + ptrdiff_t(at), rowId);
    pins.insert(pins.begin() + ptrdiff_t(at), kFreeRow);
    // Built to full width first, because the column edits index every row by column.
    std::vector<int32_t> empty;
    InsertUnset(empty, 0, columns.size());
    cells.insert(cells.begin() + ptrdiff_t(at), std::move(empty));
    // Going upwards, each row pushed past its pin changes places with the row before it. Inserting
    // X at 0 into [A, B pinned at 1, C] gives [X, A, B, C], and B then returns to 1: [X, B, A, C].
    // The new row is itself pushed back when the row at its position was pinned there.
    for (size_t k = at + 1; k < rows.size(); ++k)
        if (pins[k] != kFreeRow && size_t(pins[k]) < k)
            MoveRow(k, k - 1);
    return true;
}

void ValueTable::MoveRow(size_t from, size_t to)
{
    KILN_VERIFY(from < rows.size() && to < rows.size());
    MoveEntry(rows, from, to);
    MoveEntry(pins, from, to);
    MoveEntry(cells, from, to);
}

void ValueTable::MoveColumn(size_t from, size_t to)
{
    KILN_VERIFY(from < columns.size() && to < columns.size());
    MoveEntry(columns, from, to);
    for (std::vector<int32_t>& row : cells)
        MoveEntry(row, from, to);
}

void ValueTable::RemoveColumn(size_t index)
{
    KILN_VERIFY(index < columns.size());
    columns.erase(columns.begin() + ptrdiff_t(index));
    for (std::vector<int32_t>& row : cells)
        row.erase(row.begin() + ptrdiff_t(index));
}

void ValueTable::RemoveRow(size_t index)
{
    KILN_VERIFY(index < rows.size());
    rows.erase(rows.begin() + ptrdiff_t(index));
    pins.erase(pins.begin() + ptrdiff_t(index));
    cells.erase(cells.begin() + ptrdiff_t(index));
    // The gap is the next index a free row may take; pinned rows are skipped and slide back as
    // free rows move in front of them. Removing A from [A, B, P pinned at 2, C] leaves [B, P, C];
    // C moves to 1 and P is at 2 again. With no free row behind it, a pinned row stays at a lower
    // index than its pin.
    size_t gap = index;
    for (size_t i = index; i < rows.size(); ++i) {
        if (pins[i] != kFreeRow)
            continue;
        if (gap != i)
            MoveRow(i, gap);
        gap = i + 1;
    }
}

// Settles the difference RemoveRow can leave: a row pinned at 2 but now at index 1 gets pin 1.
void ValueTable::RepinAtCurrentIndexes()
{
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i] != kFreeRow)
            pins[i] = int32_t(i);
}

bool ValueTableList::Insert(ValueTable table, int32_t position)
{
    if (m_tables.size() >= kMaxTables || FindById(table.id) != nullptr)
        return false;
    KILN_VERIFY(ValueTable::ValidPosition(position, m_tables.size()));
    const size_t at = position == ValueTable::kAppend ? m_tables.size() : size_t(position);
    m_tables.insert(m_tables.begin() + ptrdiff_t(at), std::move(table));
    return true;
}

void ValueTableList::Remove(size_t index)
{
    KILN_VERIFY(index < m_tables.size());
    m_tables.erase(m_tables.begin() + ptrdiff_t(index));
}

const ValueTable* ValueTableList::FindById(int32_t id) const
{
    for (const ValueTable& table : m_tables)
        if (table.id == id)
            return &table;
    return nullptr;
}

int32_t ValueTableList::IndexOfId(int32_t id) const
{
    for (size_t i = 0; i < m_tables.size(); ++i)
        if (m_tables[i].id == id)
            return int32_t(i);
    return -1;
}

const ValueTable* ValueTableList::Find(int32_t index) const
{
    return index >= 0 && size_t(index) < m_tables.size() ? &m_tables[size_t(index)] : nullptr;
}

namespace {

bool Inside(int32_t position, size_t count) { return position >= 0 && size_t(position) < count; }

int32_t PositionOf(const std::vector<int32_t>& ids, int32_t id)
{
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return int32_t(i);
    return -1;
}

} // namespace

int32_t ValueTable::ColumnIdAt(int32_t column) const { return Inside(column, columns.size()) ? columns[size_t(column)] : 0; }

int32_t ValueTable::RowIdAt(int32_t row) const { return Inside(row, rows.size()) ? rows[size_t(row)] : 0; }

int32_t ValueTable::ColumnIndexOf(int32_t columnId) const { return PositionOf(columns, columnId); }

int32_t ValueTable::RowIndexOf(int32_t rowId) const { return PositionOf(rows, rowId); }

bool ValueTable::RowPinnedAt(int32_t row) const { return Inside(row, pins.size()) && pins[size_t(row)] != kFreeRow; }

bool ValueTable::CellSet(int32_t row, int32_t column) const
{
    // The row is tested first because the column test reads that row's own cell count.
    if (!Inside(row, cells.size()) || !Inside(column, cells[size_t(row)].size()))
        return false;
    return cells[size_t(row)][size_t(column)] != kEmptyCell;
}

// A result of 0 can be a stored 0 or an empty cell; CellSet tells them apart.
int32_t ValueTable::CellValue(int32_t row, int32_t column) const
{
    return CellSet(row, column) ? cells[size_t(row)][size_t(column)] : 0;
}

} // namespace hvn
