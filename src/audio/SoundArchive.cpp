/*
 * Passes sound requests on to the archive store, using the handle registered for the archive
 * number and that handle's request class; without a handle the store is not asked.
 */
#include "audio/SoundArchive.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"

namespace hvn {

ArchiveStatus StoreSoundArchive::FetchGroup(DataBlockRef& out, uint32_t archive, uint32_t group)
{
    ArchiveHandle* handle = m_handles.Find(archive);
    if (!handle)
        return ArchiveStatus::NotFound;
    return m_store.FetchGroup(out, *handle, group, handle->requestClass, FetchNone);
}

ArchiveStatus StoreSoundArchive::RequestGroup(uint32_t archive, uint32_t group)
{
    ArchiveHandle* handle = m_handles.Find(archive);
    if (!handle)
        return ArchiveStatus::NotFound;
    return m_store.RequestGroup(*handle, group, handle->requestClass, FetchNone);
}

} // namespace hvn
