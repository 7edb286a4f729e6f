/*
 * Declares an adapter that lets code written against RecordSource read from an archive store. It
 * keeps no state besides the store reference, so all caching and loading state stays in the store.
 * The const methods only ask questions, while the others may change the store or the handle passed
 * in.
 */
#pragma once

#include "definitions/RecordSource.h"

namespace hvn {

// A forward declaration is enough because only a reference is held here; the source file includes
// the full type.
class ArchiveStore;

// The record source of the running client: the archive store's index and file fetches. The
// store is not owned and outlives the source.
//
// Main thread only.
class StoreRecordSource final : public RecordSource {
public:
    explicit StoreRecordSource(ArchiveStore& store) : m_store(store) {}

    [[nodiscard]] ArchiveStatus RequireIndex(ArchiveHandle& archive) override;
    [[nodiscard]] int32_t LargestGroupId(const ArchiveHandle& archive) const override;
    [[nodiscard]] uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t group) const override;
    [[nodiscard]] bool FileExists(const ArchiveHandle& archive, uint32_t group, uint32_t file) const override;
    [[nodiscard]] ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group, uint32_t file,
                                          uint8_t requestClass, bool urgent) override;
    [[nodiscard]] bool MasterIndexPresent() const override;
    [[nodiscard]] bool GroupListed(const ArchiveHandle& archive, uint32_t group) const override;
    [[nodiscard]] uint32_t FileCount(const ArchiveHandle& archive, uint32_t group) const override;
    [[nodiscard]] uint32_t FileSlotOf(const ArchiveHandle& archive, uint32_t group, uint32_t file) const override;
    [[nodiscard]] bool RequestWholeArchive(ArchiveHandle& archive) override;
    [[nodiscard]] ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                          uint8_t requestClass) override;
    void EraseCachedGroup(const ArchiveHandle& archive, uint32_t group) override;

private:
    // Being a reference, it is bound once in the constructor and cannot be changed, which also
    // rules out assigning one source to another.
    ArchiveStore& m_store;
};

} // namespace hvn
