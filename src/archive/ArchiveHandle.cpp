#include "archive/ArchiveHandle.h"

namespace hvn {

ArchiveHandle& ArchiveHandleTable::Register(uint32_t archiveId)
{
    if (archiveId >= m_handles.size()) {
        // Growing at least doubles the table, so registering ids in ascending order stays linear.
        size_t wanted = std::max<size_t>(size_t(archiveId) + 1, m_handles.size() * 2);
        m_handles.resize(wanted);
    }
    m_handles[archiveId] = std::make_unique<ArchiveHandle>();
    m_handles[archiveId]->archiveId = archiveId;
    if (int32_t(archiveId) > m_highestId)
        m_highestId = int32_t(archiveId);
    return *m_handles[archiveId];
}

} // namespace hvn
