/*
 * Takes a definition type's archive groups into memory over repeated polls, then finds single
 * records inside the kept bytes. LoadGroups is called until it answers Ready; each call stores the
 * groups it can take and adds them to a settled count measured against a target. FindRecord then
 * answers with views into the same group table, copying nothing.
 */
#include "definitions/PagedDefinitionCache.h"

#include "definitions/DefinitionTypeManager.h"

namespace hvn {

size_t PagedGroupStore::KeptBytes() const
{
    size_t total = 0;
    for (const DataBlockRef& group : m_groupData)
        total += group ? group->Size() : 0;
    return total;
}

ArchiveStatus PagedGroupStore::LoadGroups()
{
    RecordSource& source = *m_typeManager->Source();
    ArchiveHandle& archive = *m_typeManager->Archive();
    ArchiveStatus index = source.RequireIndex(archive);
    if (index != ArchiveStatus::Ready)
        return index;
    const uint32_t groups = m_typeManager->GroupCount();
    m_target = groups + m_typeManager->EntryCount();
    // Entered once, as the state moves on at its end: later polls keep the marks and do not count
    // unlisted slots again.
    if (m_state == DefinitionLoadState::NotStarted) {
        m_marks = std::make_unique<DefinitionData>(groups);
        for (uint32_t slot = 0; slot < groups; ++slot) {
            if (source.GroupListed(archive, GroupOfSlot(slot)))
                m_marks->SetMark(slot, DefinitionData::Listed);
            else
                ++m_settled;
        }
        m_groupData.clear();
        m_groupData.resize(groups);
        m_state = DefinitionLoadState::Loading;
    }
    if (!source.RequestWholeArchive(archive))
        return ArchiveStatus::Pending;
    for (uint32_t slot = 0; slot < groups; ++slot) {
        if (m_marks->MarkOf(slot) != DefinitionData::Done && m_marks->PollUpdateCountdown(slot))
            StoreGroup(GroupOfSlot(slot), slot);
    }
    if (m_settled < m_target)
        return ArchiveStatus::Pending;
    m_marks.reset();
    m_state = DefinitionLoadState::Loaded;
    return ArchiveStatus::Ready;
}

ArchiveStatus PagedGroupStore::FindRecord(int32_t id, std::span<const uint8_t>& record)
{
    const uint32_t group = m_typeManager->GroupOf(uint32_t(id));
    const uint32_t file = m_typeManager->FileOf(uint32_t(id));
    RecordSource& source = *m_typeManager->Source();
    ArchiveHandle& archive = *m_typeManager->Archive();
    if (source.RequireIndex(archive) != ArchiveStatus::Ready)
        return ArchiveStatus::Pending;
    if (!source.FileExists(archive, group, file))
        return ArchiveStatus::NotFound;
    // A type with one group keeps it in element 0 whatever its group number, so group 12 is then
    // read from slot 0.
    const uint32_t slot = m_typeManager->GroupCount() >= 2 ? group : 0;
    if (slot >= m_groupData.size() || !m_groupData[slot])
        return ArchiveStatus::NotFound;
    std::span<const uint8_t> bytes = m_groupData[slot]->Bytes();
    record = bytes;
    // A group of one file is the record itself; otherwise the file's slot, not its id, selects its
    // part of the group.
    if (source.FileCount(archive, group) != 1
        && !GroupFileBytes(bytes, source.FileSlotOf(archive, group, file), record)) {
        ReportRejected(id, "outside its group");
        return ArchiveStatus::NotFound;
    }
    return ArchiveStatus::Ready;
}

void PagedGroupStore::ReportRejected(int32_t id, const char* why)
{
    // The insertion succeeds for a new id alone, so a second rejection stays silent even when its
    // reason differs.
    if (m_reported.insert(id).second)
        Report(nullptr, __FILE__, __LINE__, "Definition record %d of type %d rejected: %s", id,
               m_typeManager->Descriptor()->typeNumber, why);
}

uint32_t PagedGroupStore::GroupOfSlot(uint32_t slot) const
{
    return m_typeManager->Descriptor()->groupShift != 0 ? slot : uint32_t(m_typeManager->Descriptor()->typeNumber);
}

void PagedGroupStore::StoreGroup(uint32_t group, uint32_t slot)
{
    DataBlockRef data;
    RecordSource& source = *m_typeManager->Source();
    ArchiveHandle& archive = *m_typeManager->Archive();
    // Nothing is marked or counted here, so the slot stays open for a later poll.
    if (source.TakeGroup(data, archive, group, 0) != ArchiveStatus::Ready || !data)
        return;
    m_groupData[slot] = std::move(data);
    // One for the group plus its file id limit: a limit of 256 adds 257, while an unlisted group
    // added 1 in LoadGroups.
    m_settled += 1 + source.FileIdLimit(archive, group);
    m_marks->SetMark(slot, DefinitionData::Done);
}

} // namespace hvn
