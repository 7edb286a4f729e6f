#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"

#include <cstdint>

namespace hvn {

struct ArchiveHandle;

// What the definition managers need of the archive store: the archive's index (its readiness and
// three queries on it) and one file. The client's source is StoreRecordSource over the main
// thread's ArchiveStore; tests put a small in-memory source behind the same interface.
//
// Main thread only.
class RecordSource {
public:
    virtual ~RecordSource() = default;

    // Ready when the archive's index is loaded; Pending after asking for it; NotFound when the
    // archive cannot be had.
    [[nodiscard]] virtual ArchiveStatus RequireIndex(ArchiveHandle& archive) = 0;
    // The largest group id of the loaded index, -1 when it has none (or is not loaded).
    [[nodiscard]] virtual int32_t LargestGroupId(const ArchiveHandle& archive) const = 0;
    // One past the largest file id of the group; 0 for a group the index does not describe.
    [[nodiscard]] virtual uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t group) const = 0;
    [[nodiscard]] virtual bool FileExists(const ArchiveHandle& archive, uint32_t group, uint32_t file) const = 0;
    // Ready with the file's bytes in `out`; Pending after the group was requested; NotFound when
    // the index does not list the file. Never waits.
    [[nodiscard]] virtual ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                                  uint32_t file, uint8_t requestClass, bool urgent) = 0;

    // True once the master index (the list of archives) is loaded.
    [[nodiscard]] virtual bool MasterIndexPresent() const = 0;

    // For caches that keep a whole archive's groups as raw bytes:
    // True when the loaded index lists the group.
    [[nodiscard]] virtual bool GroupListed(const ArchiveHandle& archive, uint32_t group) const = 0;
    // The number of files the group holds (0 for an unlisted group).
    [[nodiscard]] virtual uint32_t FileCount(const ArchiveHandle& archive, uint32_t group) const = 0;
    // The slot of a file inside its multi-file group.
    [[nodiscard]] virtual uint32_t FileSlotOf(const ArchiveHandle& archive, uint32_t group, uint32_t file) const = 0;
    // Asks for every group of the archive (the first call); true once all of them are available.
    [[nodiscard]] virtual bool RequestWholeArchive(ArchiveHandle& archive) = 0;
    // Ready with the whole group's bytes handed over (a multi-file group in the indexed layout of
    // archive/GroupLayout.h); the store keeps no copy of its own. Pending while it is on its way.
    [[nodiscard]] virtual ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                                  uint8_t requestClass) = 0;
    // Drops the group from the store's in-memory group cache once its bytes are decoded for good.
    virtual void EraseCachedGroup(const ArchiveHandle& archive, uint32_t group) { (void)archive, (void)group; }
};

} // namespace hvn
