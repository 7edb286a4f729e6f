#pragma once

#include "archive/ArchiveLimits.h"
#include "core/String.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// The store's own index requests use class 0 and the background prefetch class 2.
inline constexpr uint8_t IndexRequestClass = 0;
inline constexpr uint8_t PrefetchRequestClass = 2;

// One registered archive: what the application decided about it at start-up, and what the store
// learns about it from the master index. Every archive call is given its archive's handle.
//
// Main thread only.
struct ArchiveHandle {
    uint32_t archiveId = 0;
    // The class the definition caches ask with when `ownClass` is set (else they use class 3).
    uint8_t requestClass = 0;
    bool ownClass = true;
    // The archive's cache files are kept per language.
    bool translated = false;
    // Sent with each group request; 3 marks texture sets.
    uint8_t contentKind = 0;
    // Groups are fetched over HTTP, and only once the HTTP master index has confirmed the entry.
    bool http = false;
    bool httpConfirmed = false;
    // 1 or 2; with 2 the disk cache keeps the container as it was received.
    uint8_t rowForm = 1;
    bool prefetchEnabled = true;
    String name;
    // From the master index entry, written by the store.
    uint32_t groupIdCount = 0;
    uint32_t archiveSize = 0;
    // Read only; 0 leaves the master index's size in force.
    uint32_t sizeOverride = 0;
};

// The handles by archive id. Slots of ids that were never registered are null; registering an id
// again replaces its slot.
//
// Main thread only.
class ArchiveHandleTable {
public:
    // Adds (or replaces) the handle of `archiveId` and answers it; the table keeps ownership.
    ArchiveHandle& Register(uint32_t archiveId);

    // Null for an id without a handle.
    [[nodiscard]] ArchiveHandle* Find(uint32_t archiveId) const
    {
        return archiveId < m_handles.size() ? m_handles[archiveId].get() : nullptr;
    }
    // The highest registered id, -1 when empty.
    [[nodiscard]] int32_t HighestId() const { return m_highestId; }
    [[nodiscard]] size_t SlotCount() const { return m_handles.size(); }

private:
    std::vector<std::unique_ptr<ArchiveHandle>> m_handles;
    int32_t m_highestId = -1;
};

} // namespace hvn
