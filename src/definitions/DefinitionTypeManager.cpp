/*
 * Sizes one definition type from its archive's index, turns ids into group and file numbers, and
 * fetches single records. The constructor computes the counts once, and only if the index is ready
 * by then. The type's group shift governs both the counts and the id split.
 */
#include "definitions/DefinitionTypeManager.h"

#include "archive/ArchiveHandle.h"
#include "definitions/RecordSource.h"

namespace hvn {

DefinitionTypeManager::DefinitionTypeManager(RecordSource* source, ArchiveHandle* archive,
                                             const DefinitionTypeDescriptor* descriptor, const uint32_t* language)
    : m_source(source)
    , m_archive(archive)
    , m_descriptor(descriptor)
    , m_language(language)
{
    if (m_source != nullptr && m_archive != nullptr && m_descriptor != nullptr
        && m_source->RequireIndex(*m_archive) == ArchiveStatus::Ready)
        ComputeCounts();
}

void DefinitionTypeManager::ComputeCounts()
{
    const uint32_t shift = uint32_t(m_descriptor->groupShift);
    if (shift == 0) {
        m_entryCount = m_idLimit = m_source->FileIdLimit(*m_archive, uint32_t(m_descriptor->typeNumber));
        return;
    }
    const uint32_t largest = uint32_t(m_source->LargestGroupId(*m_archive));
    // The last group sets the limit: with shift 8, largest group 3 and a file limit of 20 there,
    // it is 3 × 256 + 20 = 788.
    m_idLimit = (largest << shift) + m_source->FileIdLimit(*m_archive, largest);
    m_groupCount = largest + 1;
    // A largest group of -1 wraps to 0 here. Without this return the loop below would run up to
    // the largest uint32_t and never end.
    if (m_groupCount == 0)
        return;  // the index has no group
    uint32_t total = 0;
    for (uint32_t group = 0; group <= largest; ++group)
        total += m_source->FileIdLimit(*m_archive, group);
    m_entryCount = total;
}

uint32_t DefinitionTypeManager::GroupOf(uint32_t id) const
{
    const uint32_t shift = uint32_t(m_descriptor->groupShift);
    return shift == 0 ? uint32_t(m_descriptor->typeNumber) : id >> shift;
}

uint32_t DefinitionTypeManager::FileOf(uint32_t id) const
{
    const uint32_t shift = uint32_t(m_descriptor->groupShift);
    // With shift 8, id 788 splits into group 3 and file 20.
    return shift == 0 ? id : id & ((1u << shift) - 1u);
}

uint8_t DefinitionTypeManager::RequestClass() const
{
    return m_archive != nullptr && m_archive->ownClass ? m_archive->requestClass : kDefinitionRequestClass;
}

ArchiveStatus DefinitionTypeManager::FetchRecord(DataBlockRef& out, ArchiveHandle& archive, uint32_t id,
                                                 uint8_t requestClass, bool urgent)
{
    const uint32_t group = GroupOf(id);
    const uint32_t file = FileOf(id);
    // The index has to be there before the file can be looked up, so any other answer is passed on
    // unchanged.
    ArchiveStatus status = m_source->RequireIndex(archive);
    if (status != ArchiveStatus::Ready)
        return status;
    status = m_source->FetchFile(out, archive, group, file, requestClass, urgent);
    // Only Ready with bytes counts as a record.
    if (status == ArchiveStatus::Ready && !out)
        return ArchiveStatus::NotFound;
    return status;
}

} // namespace hvn
