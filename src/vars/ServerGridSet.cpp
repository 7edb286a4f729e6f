/*
 * Edits and reads small tables of 32-bit cells, and finds a table by message byte, position or id.
 * Column keys, row keys and rows of cells are kept parallel, so inserting a column also widens the
 * rows, and appending a row takes its width from the column keys. Readers take signed positions
 * and check them before indexing.
 */
#include "vars/ServerGridSet.h"

#include <algorithm>

namespace hvn {

namespace {

bool Inside(int32_t position, size_t count) { return position >= 0 && size_t(position) < count; }

int32_t IndexOf(const std::vector<int32_t>& keys, int32_t key)
{
    const auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : int32_t(it - keys.begin());
}

} // namespace

bool ServerGrid::InsertColumn(size_t position, int32_t key)
{
    if (columnKeys.size() >= kMaxColumns)
        return false;
    // A position past the end appends: with 3 columns, position 7 becomes 3.
    position = std::min(position, columnKeys.size());
    columnKeys.insert(columnKeys.begin() + ptrdiff_t(position), key);
    // The position is clamped again for each row, so a row shorter than the column keys gets its
    // cell at its own end rather than an insertion past it.
    for (std::vector<int32_t>& row : rows)
        row.insert(row.begin() + ptrdiff_t(std::min(position, row.size())), kEmptyCell);
    return true;
}

void ServerGrid::AppendRow(int32_t key)
{
    rowKeys.push_back(key);
    rows.emplace_back(columnKeys.size(), kEmptyCell);
}

bool ServerGrid::SetCell(size_t row, size_t column, int32_t value)
{
    if (row >= rows.size() || column >= rows[row].size())
        return false;
    rows[row][column] = value;
    return true;
}

int32_t ServerGrid::ColumnKey(int32_t column) const
{
    return Inside(column, columnKeys.size()) ? columnKeys[size_t(column)] : 0;
}

int32_t ServerGrid::RowKey(int32_t row) const { return Inside(row, rowKeys.size()) ? rowKeys[size_t(row)] : 0; }

int32_t ServerGrid::ColumnIndex(int32_t key) const { return IndexOf(columnKeys, key); }

int32_t ServerGrid::RowIndex(int32_t key) const { return IndexOf(rowKeys, key); }

bool ServerGrid::ColumnMarked(int32_t column) const
{
    // The bound is the fixed size of the mark array, not the current column count.
    return Inside(column, kMaxColumns) && columnMarks[size_t(column)] != -1;
}

bool ServerGrid::CellSet(int32_t row, int32_t column) const
{
    // The row must be checked first, because the column check already indexes rows with it.
    if (!Inside(row, rows.size()) || !Inside(column, rows[size_t(row)].size()))
        return false;
    return rows[size_t(row)][size_t(column)] != kEmptyCell;
}

int32_t ServerGrid::Cell(int32_t row, int32_t column) const
{
    // A stored 0 and an empty cell both answer 0; only CellSet tells them apart.
    return CellSet(row, column) ? rows[size_t(row)][size_t(column)] : 0;
}

ServerGrid* ServerGridSet::ByMessageByte(int32_t b)
{
    const int32_t g = b - kFirstGridByte;
    // Byte 129 gives position 1, and byte 127 gives -1, which answers null. The pointer refers
    // into the vector, so it does not outlive a reallocation of grids.
    return Inside(g, grids.size()) ? &grids[size_t(g)] : nullptr;
}

const ServerGrid* ServerGridSet::At(int32_t g) const { return Inside(g, grids.size()) ? &grids[size_t(g)] : nullptr; }

int32_t ServerGridSet::IndexOfId(int32_t id) const
{
    for (size_t i = 0; i < grids.size(); ++i) {
        if (grids[i].id == id)
            return int32_t(i);
    }
    return -1;
}

} // namespace hvn
