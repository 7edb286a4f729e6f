/*
 * Turns a script name hash into a group id through the script archive's index, answering Pending
 * for as long as the store's index request is pending.
 */
#include "script/StoreTriggerIndex.h"

#include "archive/ArchiveStore.h"

namespace hvn {

ArchiveStatus StoreTriggerIndex::FindScript(uint32_t hash, uint32_t& id)
{
    if (m_store.RequireIndex(m_scripts) == ArchiveStatus::Pending)
        return ArchiveStatus::Pending;
    const ArchiveIndex* index = m_store.Index(m_scripts.archiveId);
    if (index == nullptr)
        return ArchiveStatus::NotFound;
    return index->FindGroupByNameHash(int32_t(hash), id);
}

} // namespace hvn
