/*
 * Passes each request for a square's files to the archive store under one archive handle, and
 * copies fetched data into the caller's own vector.
 */
#include "scene/square/SquareFiles.h"

#include "archive/ArchiveStore.h"
#include "archive/DataBlock.h"

namespace hvn {

ArchiveStatus ArchiveSquareFiles::Fetch(uint32_t group, uint32_t file, std::vector<uint8_t>& out)
{
    DataBlockRef block;
    const ArchiveStatus status = m_store.FetchFile(block, m_handle, group, file, 0, 0);
    if (status != ArchiveStatus::Ready)
        return status;
    // Cleared only once Ready, so other statuses leave the caller's bytes alone; a null or empty
    // block gives an empty vector.
    out.clear();
    if (block && block->Size() > 0)
        out.assign(block->Data(), block->Data() + block->Size());
    return status;
}

ArchiveStatus ArchiveSquareFiles::RequestGroup(uint32_t group)
{
    return m_store.RequestGroup(m_handle, group, 0, 0);
}

ArchiveStatus ArchiveSquareFiles::RequestFile(uint32_t group, uint32_t file)
{
    return m_store.RequestFile(m_handle, group, file, 0, 0);
}

} // namespace hvn
