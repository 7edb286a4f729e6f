#pragma once

#include "core/AnyValue.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// The index of one data-table column: for each value position of the column's tuples, the
// distinct values in ascending order (ints and longs by signed value, texts byte by byte, a
// prefix before the longer text, coordinates by level then x, y, z), each with the ids of the rows
// that hold it. Built once from the column's index data and read-only afterwards. Main thread only.
class TableColumnIndex {
public:
    struct Entry {
        TypedValue key;
        std::vector<int32_t> rows;
    };

    // Decodes index data: LEB128 counts; a position count, then per position a key-type byte
    // (0 int, 1 long, 2 string, 3 coordinate), a key count and per key the value and its rows. A
    // repeated key replaces its earlier rows. False (the index unusable) for cut-off data, an
    // unknown key type or bytes left over.
    [[nodiscard]] bool Build(std::span<const uint8_t> data);
    // A shared index built from data; empty when the data is empty or does not decode.
    [[nodiscard]] static SharedPtr<const TableColumnIndex> BuildShared(std::span<const uint8_t> data);

    // The rows of the entry equal to key at the value position; the shared empty list when there
    // is none, when the position is outside the index or when key is of another base type.
    [[nodiscard]] const std::vector<int32_t>& Find(const TypedValue& key, uint32_t position) const;

    [[nodiscard]] size_t PositionCount() const { return m_positions.size(); }
    [[nodiscard]] const std::vector<Entry>& Position(size_t i) const { return m_positions[i]; }

private:
    std::vector<std::vector<Entry>> m_positions;
};

} // namespace hvn
