/*
 * Answers record questions by passing them to the archive store. The queries about groups and
 * files look up the archive's index on each call and keep no pointer to it, so they follow
 * whatever index the store has at that moment. When there is none they give a neutral answer
 * instead of failing. Fetches hand back the store's own result unchanged.
 */
#include "definitions/StoreRecordSource.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStore.h"
#include "archive/GroupCache.h"

namespace hvn {

ArchiveStatus StoreRecordSource::RequireIndex(ArchiveHandle& archive)
{
    return m_store.RequireIndex(archive);
}

int32_t StoreRecordSource::LargestGroupId(const ArchiveHandle& archive) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    // Without an index -1 is returned, so a loop from 0 up to the largest id does nothing.
    return index != nullptr ? index->MaxGroupId() : -1;
}

uint32_t StoreRecordSource::FileIdLimit(const ArchiveHandle& archive, uint32_t group) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    return index != nullptr ? index->FileIdLimit(group) : 0;
}

bool StoreRecordSource::FileExists(const ArchiveHandle& archive, uint32_t group, uint32_t file) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    return index != nullptr && index->FileExists(group, file);
}

ArchiveStatus StoreRecordSource::FetchFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group, uint32_t file,
                                           uint8_t requestClass, bool urgent)
{
    // The group stays in the store's group cache (other records of it follow) and the call never
    // waits for the disk cache.
    return m_store.FetchFile(out, archive, group, file, requestClass, urgent ? FetchUrgent : FetchNone);
}

bool StoreRecordSource::MasterIndexPresent() const
{
    return m_store.HasMasterIndex();
}

bool StoreRecordSource::GroupListed(const ArchiveHandle& archive, uint32_t group) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    // Both sides are widened because a signed maximum of -1 compared with an unsigned group would
    // turn into 4294967295 and let every group pass. The range and HasVersions checks come before
    // VersionOf, whose -1 counts as not listed.
    return index != nullptr && int64_t(group) <= int64_t(index->MaxGroupId()) && index->HasVersions()
           && index->VersionOf(group) != -1;
}

uint32_t StoreRecordSource::FileCount(const ArchiveHandle& archive, uint32_t group) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    return index != nullptr ? index->FileCountOf(group) : 0;
}

uint32_t StoreRecordSource::FileSlotOf(const ArchiveHandle& archive, uint32_t group, uint32_t file) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    // Without an index the file id serves as its own slot, so file 7 gives slot 7.
    return index != nullptr ? index->FileSlotOf(group, file) : file;
}

bool StoreRecordSource::RequestWholeArchive(ArchiveHandle& archive)
{
    return m_store.RequestWholeArchive(archive);
}

ArchiveStatus StoreRecordSource::TakeGroup(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                           uint8_t requestClass)
{
    return m_store.TakeGroup(out, archive, group, requestClass);
}

void StoreRecordSource::EraseCachedGroup(const ArchiveHandle& archive, uint32_t group)
{
    // The store may have no group cache, and then there is nothing to erase. The key takes only
    // the low 8 bits of the archive id, so ids must stay below 256: 257 would name the groups of
    // archive 1.
    if (GroupCache* groups = m_store.Groups())
        groups->Erase(GroupCache::KeyOf(uint8_t(archive.archiveId), group));
}

} // namespace hvn
