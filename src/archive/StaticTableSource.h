#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"

#include <cstdint>

namespace hvn {

class ArchiveStore;
struct ArchiveHandle;

// What the static table stages (and the particle definitions) need of the archive store. The client's source is
// StoreTableSource over the main thread's ArchiveStore; tests can put a scripted source behind
// the same interface. Main thread only.
class StaticTableSource {
public:
    virtual ~StaticTableSource() = default;

    // Ready when the whole group is cached; Pending after asking for it; NotFound when the index
    // lists no file 0 of it.
    [[nodiscard]] virtual ArchiveStatus RequestGroup(ArchiveHandle& archive, uint32_t group) = 0;
    // Ready when the archive's index is loaded, else Pending after asking for it (or NotFound).
    [[nodiscard]] virtual ArchiveStatus RequireIndex(ArchiveHandle& archive) = 0;
    // One past the largest file id of the group (its file count plus the ids it skips); 0 for a
    // group the loaded index does not describe.
    [[nodiscard]] virtual uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t group) const = 0;
    // Ready with the file's bytes when its group is cached; else Pending (the group is asked for)
    // or NotFound (the index does not list the file).
    [[nodiscard]] virtual ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                                           uint32_t file) = 0;
};

class StoreTableSource final : public StaticTableSource {
public:
    // The store is not owned and outlives the source.
    explicit StoreTableSource(ArchiveStore& store) : m_store(store) {}

    [[nodiscard]] ArchiveStatus RequestGroup(ArchiveHandle& archive, uint32_t group) override;
    [[nodiscard]] ArchiveStatus RequireIndex(ArchiveHandle& archive) override;
    [[nodiscard]] uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t group) const override;
    [[nodiscard]] ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                                   uint32_t file) override;

private:
    ArchiveStore& m_store;
};

} // namespace hvn
