#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// One server grid: a small table of 32-bit cells addressed by column and row keys.
struct ServerGrid {
    // The value of a cell that holds nothing.
    static constexpr int32_t kEmptyCell = int32_t(0x80000000u);
    static constexpr size_t kMaxColumns = 8;

    int32_t id = 0;
    std::vector<int32_t> columnKeys;
    std::vector<int32_t> rowKeys;
    // One per column position: the position itself when the column is marked, else -1.
    int32_t columnMarks[kMaxColumns] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // One row of cells per row key, each parallel to the column keys.
    std::vector<std::vector<int32_t>> rows;

    // Inserts a column at position (clamped to the column count): a key, and an empty cell at the
    // same position of every row. False, with nothing changed, when the grid has kMaxColumns.
    bool InsertColumn(size_t position, int32_t key);
    // Appends a row of empty cells under the key.
    void AppendRow(int32_t key);
    // Stores a cell; false, with nothing changed, for a position outside the grid.
    bool SetCell(size_t row, size_t column, int32_t value);

    // Reads for scripts, which pass positions from the network: a position outside the grid
    // answers the neutral value (0 for keys and cells, -1 for positions searched by key).
    [[nodiscard]] int32_t ColumnKey(int32_t column) const;
    [[nodiscard]] int32_t RowKey(int32_t row) const;
    [[nodiscard]] int32_t ColumnIndex(int32_t key) const;
    [[nodiscard]] int32_t RowIndex(int32_t key) const;
    [[nodiscard]] bool ColumnMarked(int32_t column) const;
    // Whether the cell holds a value, and the value (0 for an empty cell).
    [[nodiscard]] bool CellSet(int32_t row, int32_t column) const;
    [[nodiscard]] int32_t Cell(int32_t row, int32_t column) const;
};

// The server grids of the application. A server message names its grid by a byte b and works on
// grid b - 128, so the bytes 128 and 129 name grids 0 and 1. Main thread only.
class ServerGridSet {
public:
    static constexpr int32_t kFirstGridByte = 128;

    ServerGridSet() { grids.reserve(2); }

    // The grid a message byte names, or null when the set has no such grid.
    [[nodiscard]] ServerGrid* ByMessageByte(int32_t b);
    // The grid at position g, or null outside the set.
    [[nodiscard]] const ServerGrid* At(int32_t g) const;
    // The position of the first grid whose id is id; -1 when none.
    [[nodiscard]] int32_t IndexOfId(int32_t id) const;

    std::vector<ServerGrid> grids;
};

} // namespace hvn
