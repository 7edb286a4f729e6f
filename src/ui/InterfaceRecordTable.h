#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"

#include <cstdint>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class RecordSource;

// The component records of every interface, loaded whole from the interface archive: group =
// interface id, file = component index. A record that cannot be fetched is an empty record. The
// table is filled a step per tick and read by the interface store, which never waits on the
// archive.
//
// It depends only on the archive and the record source, so the definition registry can own it and
// run LoadStep in its staged build.
//
// Main thread only.
class InterfaceRecordTable {
public:
    // The records of one interface by component index; a null or empty block is a record of
    // length 0.
    using RecordList = std::vector<DataBlockRef>;

    // One step of loading: asks for the index, then for the files of every group not yet complete.
    // Ready once every group is in the table, NotFound when the archive cannot be had, Pending
    // otherwise. Never waits.
    [[nodiscard]] ArchiveStatus LoadStep(RecordSource& source, ArchiveHandle& archive);

    // The records of an interface; an empty list for an id the table does not hold.
    [[nodiscard]] const RecordList& Records(int32_t interfaceId) const;
    // One past the highest interface id.
    [[nodiscard]] size_t InterfaceCount() const { return m_lists.size(); }
    // Puts an interface's records in place, for tools and tests that build records themselves.
    void SetRecords(int32_t interfaceId, RecordList records);

private:
    std::vector<RecordList> m_lists;
    // Per group: the next file to fetch; the file limit once the group is complete.
    std::vector<uint32_t> m_nextFile;
    std::vector<uint8_t> m_complete;
    bool m_sized = false;
    size_t m_incomplete = 0;
};

} // namespace hvn
