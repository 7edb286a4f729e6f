/*
 * Fetches component records group by group over repeated LoadStep calls and serves them by
 * interface id. The first call that gets the index sizes the parallel per-group arrays, and later
 * calls resume from the cursors kept in them. Records may be read meanwhile, but a group still
 * loading shows empty blocks for the files not yet fetched.
 */
#include "ui/InterfaceRecordTable.h"

#include "archive/ArchiveHandle.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/RecordSource.h"

#include <utility>

namespace hvn {

namespace {

const InterfaceRecordTable::RecordList g_noRecords;

} // namespace

ArchiveStatus InterfaceRecordTable::LoadStep(RecordSource& source, ArchiveHandle& archive)
{
    if (!m_sized) {
        const ArchiveStatus index = source.RequireIndex(archive);
        if (index != ArchiveStatus::Ready)
            return index;
        const int32_t largest = source.LargestGroupId(archive);
        // A negative largest id gives no groups, so this same call returns Ready; a largest id of
        // 4 gives five groups, 0 to 4.
        const size_t count = largest < 0 ? 0 : size_t(largest) + 1;
        m_lists.assign(count, RecordList());
        m_nextFile.assign(count, 0);
        m_complete.assign(count, 0);
        m_incomplete = count;
        m_sized = true;
    }
    const uint8_t requestClass = archive.ownClass ? archive.requestClass : kDefinitionRequestClass;
    for (size_t group = 0; group < m_lists.size() && m_incomplete != 0; ++group) {
        if (m_complete[group] != 0)
            continue;
        const uint32_t limit = source.FileIdLimit(archive, uint32_t(group));
        RecordList& records = m_lists[group];
        records.resize(limit);
        uint32_t& next = m_nextFile[group];
        // The cursor outlives the call: if file 3 of 5 is pending, files 0 to 2 stay stored and
        // the next step asks for 3 again, while this step moves on to the next group.
        while (next < limit) {
            DataBlockRef bytes;
            const ArchiveStatus status =
                source.FetchFile(bytes, archive, uint32_t(group), next, requestClass, false);
            if (status == ArchiveStatus::Pending)
                break;
            // A file the archive cannot give is an empty record; the interface keeps its others.
            records[next] = status == ArchiveStatus::Ready ? std::move(bytes) : DataBlockRef();
            ++next;
        }
        // A group with a file limit of 0 also completes here, with an empty list.
        if (next >= limit) {
            m_complete[group] = 1;
            --m_incomplete;
        }
    }
    return m_incomplete == 0 ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

const InterfaceRecordTable::RecordList& InterfaceRecordTable::Records(int32_t interfaceId) const
{
    if (interfaceId < 0 || size_t(interfaceId) >= m_lists.size())
        return g_noRecords;
    return m_lists[size_t(interfaceId)];
}

void InterfaceRecordTable::SetRecords(int32_t interfaceId, RecordList records)
{
    if (interfaceId < 0)
        return;
    if (size_t(interfaceId) >= m_lists.size())
        m_lists.resize(size_t(interfaceId) + 1);
    m_lists[size_t(interfaceId)] = std::move(records);
}

} // namespace hvn
