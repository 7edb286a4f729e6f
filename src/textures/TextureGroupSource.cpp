/*
 * Passes texture group requests on to the archive store, picking the archive handle by enum value
 * and answering NotFound for a missing handle or a negative id before the store is asked.
 */
#include "textures/TextureGroupSource.h"

#include "archive/ArchiveStore.h"

namespace hvn {

ArchiveTextureGroups::ArchiveTextureGroups(ArchiveStore& store, ArchiveHandle* dds, ArchiveHandle* ktx,
                                           ArchiveHandle* raw, ArchiveHandle* sprite)
    : m_store(store)
    , m_handles { dds, ktx, raw, sprite }
{
}

ArchiveStatus ArchiveTextureGroups::RequestGroup(TextureArchive archive, int32_t group)
{
    // The enum value is the index, so TextureArchive's values must match the constructor's order:
    // dds, ktx, raw, sprite.
    ArchiveHandle* handle = m_handles[size_t(archive)];
    if (handle == nullptr || group < 0)
        return ArchiveStatus::NotFound;
    return m_store.RequestGroup(*handle, uint32_t(group), kRequestClass, FetchUrgent);
}

ArchiveStatus ArchiveTextureGroups::FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group)
{
    ArchiveHandle* handle = m_handles[size_t(archive)];
    if (handle == nullptr || group < 0)
        return ArchiveStatus::NotFound;
    return m_store.FetchGroup(out, *handle, uint32_t(group), kRequestClass, 0);
}

} // namespace hvn
