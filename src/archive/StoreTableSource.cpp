#include "archive/ArchiveHandle.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStore.h"
#include "archive/StaticTableSource.h"

namespace hvn {

namespace {

// Nothing can be modelled or placed before both tables are loaded, so their groups go ahead of
// normal requests.
constexpr uint8_t kTableFetchFlags = FetchUrgent;

} // namespace

ArchiveStatus StoreTableSource::RequestGroup(ArchiveHandle& archive, uint32_t group)
{
    return m_store.RequestGroup(archive, group, archive.requestClass, kTableFetchFlags);
}

ArchiveStatus StoreTableSource::RequireIndex(ArchiveHandle& archive)
{
    return m_store.RequireIndex(archive);
}

uint32_t StoreTableSource::FileIdLimit(const ArchiveHandle& archive, uint32_t group) const
{
    const ArchiveIndex* index = m_store.Index(archive.archiveId);
    return index != nullptr ? index->FileIdLimit(group) : 0;
}

ArchiveStatus StoreTableSource::FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t group,
                                                   uint32_t file)
{
    // The store answers files only over a loaded index.
    if (m_store.Index(archive.archiveId) == nullptr) {
        const ArchiveStatus index = m_store.RequireIndex(archive);
        if (index != ArchiveStatus::Ready)
            return index;
    }
    return m_store.FetchOrRequestFile(out, archive, group, file, archive.requestClass, kTableFetchFlags);
}

} // namespace hvn
