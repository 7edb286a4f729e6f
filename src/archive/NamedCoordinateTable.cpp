#include "archive/NamedCoordinateTable.h"

#include "archive/ArchiveStore.h"
#include "archive/NameHash.h"

#include <string_view>

namespace hvn {

NamedCoordinateTable::NamedCoordinateTable(ArchiveStore& store, String name)
    : m_store(store)
    , m_name(std::move(name))
{
}

bool NamedCoordinateTable::Load()
{
    if (m_loaded)
        return true;
    ArchiveHandle* handle = m_store.Handles().Find(ArchiveId);
    if (!handle) {
        // Without the archive registered no table can ever arrive.
        m_loaded = true;
        return true;
    }
    if (m_store.RequireIndex(*handle) != ArchiveStatus::Ready)
        return false;
    const ArchiveIndex* index = m_store.Index(ArchiveId);
    uint32_t group = 0;
    if (!index || index->FindGroupByNameHash(NameHash(std::string_view(m_name.CStr(), m_name.Length())), group) != ArchiveStatus::Ready) {
        m_loaded = true;
        return true;
    }
    DataBlockRef data;
    if (m_store.FetchGroup(data, *handle, group, RequestClass, FetchNone) != ArchiveStatus::Ready || !data)
        return false;
    // A file shorter than the entries it announces leaves the table empty rather than half read;
    // asking again would only fetch the same bytes.
    (void)DecodeCoordinateTable(data->Bytes(), m_entries);
    m_loaded = true;
    return true;
}

} // namespace hvn
