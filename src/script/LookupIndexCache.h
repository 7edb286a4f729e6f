#pragma once

#include "core/SharedPtr.h"
#include "script/RecentlyUsedMap.h"
#include "script/TableColumnIndex.h"

#include <cstdint>
#include <functional>
#include <span>

namespace hvn {

// Built lookup indexes by id, least recently used first out. A lookup index is a file of its own
// in the index format of the table columns; `files` answers the raw file of an id (empty when
// there is none). Indexes stay valid while a caller holds them, even after eviction. Main thread
// only.
class LookupIndexCache {
public:
    static constexpr uint32_t kCapacity = 64;
    using FileSource = std::function<std::span<const uint8_t>(int32_t id)>;

    explicit LookupIndexCache(FileSource files, uint32_t capacity = kCapacity)
        : m_files(std::move(files))
        , m_indexes(capacity)
    {
    }

    // The index of id, built on first use; empty when its file is missing or does not decode
    // (neither is cached).
    [[nodiscard]] SharedPtr<const TableColumnIndex> Get(int32_t id);

    [[nodiscard]] size_t Size() const { return m_indexes.Size(); }
    [[nodiscard]] uint64_t BuildCount() const { return m_builds; }

private:
    FileSource m_files;
    uint64_t m_builds = 0;
    RecentlyUsedMap<int32_t, SharedPtr<const TableColumnIndex>> m_indexes;
};

} // namespace hvn
