#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// Inserts n copies of the unset marker (the smallest 32-bit value) at `position` of `values`,
// moving the later entries back. The position must not be past the end.
void InsertUnset(std::vector<int32_t>& values, size_t position, size_t n);

// One server-fed table of integers: up to 8 columns and 40 rows, each addressed by an id unique
// in its list, one cell per row and column (kEmptyCell when empty) and a pin per row: -1 for a
// free row, else the index the row is held at while rows are inserted and removed around it.
//
// Invariants: rows, pins and cells have one entry per row; every row has one cell per column.
// Callers check row and column indexes against RowCount and ColumnCount.
//
// Main thread only.
class ValueTable {
public:
    static constexpr size_t kMaxColumns = 8;
    static constexpr size_t kMaxRows = 40;
    static constexpr int32_t kEmptyCell = INT32_MIN;
    static constexpr int32_t kFreeRow = -1;
    // The position that appends.
    static constexpr int32_t kAppend = -1;

    // An empty table of this id.
    void Init(int32_t id);

    // A new column of empty cells at `position` (kAppend: at the end). False, and nothing
    // changed, for a ninth column or a column id already present.
    bool InsertColumn(int32_t columnId, int32_t position);
    // A new free row of empty cells at `position` (kAppend: at the end); then every later row
    // pinned at a smaller index than its own moves up by one, so pinned rows keep their place.
    // False, and nothing changed, for a 41st row or a row id already present.
    bool InsertRow(int32_t rowId, int32_t position);
    // Moves a row's id, pin and cells together from one index to another (the index after the
    // row was taken out).
    void MoveRow(size_t from, size_t to);
    // Moves a column's id and its cell in every row.
    void MoveColumn(size_t from, size_t to);
    void RemoveColumn(size_t index);
    // Removes a row; free rows after it then close the gap while pinned rows keep their pins.
    void RemoveRow(size_t index);
    // Every pinned row takes its current index as its pin.
    void RepinAtCurrentIndexes();

    // True when `position` is kAppend or a place from 0 to count.
    [[nodiscard]] static bool ValidPosition(int32_t position, size_t count)
    {
        return position == kAppend || (position >= 0 && size_t(position) <= count);
    }

    [[nodiscard]] size_t RowCount() const { return rows.size(); }
    [[nodiscard]] size_t ColumnCount() const { return columns.size(); }

    // Reads for scripts, whose positions are not trusted: a position outside the table answers
    // the neutral value (0 for ids and cells, -1 for an index searched by id, false for tests).
    [[nodiscard]] int32_t ColumnIdAt(int32_t column) const;
    [[nodiscard]] int32_t RowIdAt(int32_t row) const;
    [[nodiscard]] int32_t ColumnIndexOf(int32_t columnId) const;
    [[nodiscard]] int32_t RowIndexOf(int32_t rowId) const;
    // Whether the row at the position is pinned.
    [[nodiscard]] bool RowPinnedAt(int32_t row) const;
    // Whether the cell holds a value, and its value (0 for an empty cell).
    [[nodiscard]] bool CellSet(int32_t row, int32_t column) const;
    [[nodiscard]] int32_t CellValue(int32_t row, int32_t column) const;

    int32_t id = 0;
    std::vector<int32_t> columns;
    std::vector<int32_t> rows;
    std::vector<int32_t> pins;
    std::vector<std::vector<int32_t>> cells;
};

// The server's tables, at most five, addressed by their index in the list; table ids are unique.
// Main thread only.
class ValueTableList {
public:
    static constexpr size_t kMaxTables = 5;

    // Inserts at `position` (ValueTable::kAppend: at the end). False, and nothing changed, for a
    // sixth table or an id already present; the position must be valid.
    bool Insert(ValueTable table, int32_t position);
    void Remove(size_t index);
    void Clear() { m_tables.clear(); }

    [[nodiscard]] size_t Count() const { return m_tables.size(); }
    [[nodiscard]] ValueTable& At(size_t index) { return m_tables[index]; }
    [[nodiscard]] const ValueTable& At(size_t index) const { return m_tables[index]; }
    // The table of an id, or null.
    [[nodiscard]] const ValueTable* FindById(int32_t id) const;
    // For scripts: the position of the first table of an id (-1 when none), and the table at a
    // position (null outside the list).
    [[nodiscard]] int32_t IndexOfId(int32_t id) const;
    [[nodiscard]] const ValueTable* Find(int32_t index) const;

private:
    std::vector<ValueTable> m_tables;
};

} // namespace hvn
