#pragma once

#include "archive/CoordinateTable.h"
#include "core/String.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class ArchiveStore;

// A table of map positions that its owner knows by name: the first file of the group of archive
// 42 whose name hash is the name's. The owner calls Load until it answers true; a name that no
// group carries gives an empty table.
//
// Main thread only.
class NamedCoordinateTable {
public:
    static constexpr uint32_t ArchiveId = 42;
    // Asked with class 1: the owner is waiting to show it.
    static constexpr uint8_t RequestClass = 1;

    NamedCoordinateTable(ArchiveStore& store, String name);

    // One attempt: true once the table is in place (or known to be absent); false while the
    // index or the group is still on its way, in which case nothing has changed.
    [[nodiscard]] bool Load();

    [[nodiscard]] bool IsLoaded() const { return m_loaded; }
    [[nodiscard]] const String& Name() const { return m_name; }
    [[nodiscard]] std::span<const CoordinateEntry> Entries() const { return m_entries; }

private:
    ArchiveStore& m_store;
    String m_name;
    bool m_loaded { false };
    std::vector<CoordinateEntry> m_entries;
};

} // namespace hvn
