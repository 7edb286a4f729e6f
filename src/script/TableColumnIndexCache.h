#pragma once

#include "core/SharedPtr.h"
#include "script/RecentlyUsedMap.h"
#include "script/TableColumnIndex.h"

#include <cstdint>
#include <span>

namespace hvn {

// Where column index data comes from: the registry's column record of a data table (the index
// data of column k of table t). Empty when the column has no data. Main thread only.
class TableColumnSource {
public:
    virtual ~TableColumnSource() = default;
    [[nodiscard]] virtual std::span<const uint8_t> ColumnData(int32_t tableId, int32_t column) = 0;
};

// Built column indexes, least recently used first out, 64 at most. A column reference is
// table id << 12 | column << 4 | value position; one index serves every value position of a
// column, so the key is the reference >> 4. Indexes stay valid while a caller holds them, even
// after eviction. Main thread only.
class TableColumnIndexCache {
public:
    static constexpr uint32_t kCapacity = 64;
    // Tables have 128 column slots: a reference naming column 128-255 has no data.
    static constexpr int32_t kColumnSlots = 128;

    explicit TableColumnIndexCache(TableColumnSource* source, uint32_t capacity = kCapacity)
        : m_source(source)
        , m_indexes(capacity)
    {
    }

    // The index of the reference's column, built on first use; empty when the column has no data
    // or its data does not decode (neither is cached).
    [[nodiscard]] SharedPtr<const TableColumnIndex> Get(int32_t reference);

    [[nodiscard]] size_t Size() const { return m_indexes.Size(); }
    // How many indexes have been built, for tests and the benchmark.
    [[nodiscard]] uint64_t BuildCount() const { return m_builds; }

private:
    TableColumnSource* m_source;
    uint64_t m_builds = 0;
    RecentlyUsedMap<int32_t, SharedPtr<const TableColumnIndex>> m_indexes;
};

} // namespace hvn
