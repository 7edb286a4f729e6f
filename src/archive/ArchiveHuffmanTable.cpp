/*
 * Finds one group of a fixed archive by the hash of its name and hands its bytes to the caller,
 * giving up while the index or group is not ready.
 */
#include "archive/ArchiveHuffmanTable.h"

#include "archive/ArchiveStore.h"
#include "archive/NameHash.h"

namespace hvn {

bool ArchiveHuffmanTable::FetchTable(Vector<uint8_t>& lengths)
{
    ArchiveHandle* handle = m_store.Handles().Find(kArchiveId);
    if (handle == nullptr || m_store.RequireIndex(*handle) != ArchiveStatus::Ready)
        return false;
    const ArchiveIndex* index = m_store.Index(kArchiveId);
    uint32_t group = 0;
    if (index == nullptr || index->FindGroupByNameHash(NameHash(kFileName), group) != ArchiveStatus::Ready)
        return false;
    DataBlockRef data;
    if (m_store.FetchGroup(data, *handle, group, handle->requestClass, FetchNone) != ArchiveStatus::Ready || !data)
        return false;
    // Bytes are appended only once every check has passed, so a failed call leaves `lengths`
    // untouched.
    for (uint8_t length : data->Bytes())
        lengths.PushBack(length);
    return true;
}

} // namespace hvn
