/*
 * Serves sprites by id from a map of entries, with a list of ids that orders them by last use. A
 * miss fetches the file, decodes its first frame, pads it and places it in the atlas; ids that
 * cannot succeed go into a refused set checked before anything else. The map and the list must
 * always hold the same ids.
 */
#include "renderer/map/MapSceneSpriteCache.h"

#include "core/PacketBuffer.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"

#include <utility>

namespace hvn {

MapSceneSpriteCache::MapSceneSpriteCache(MapSpriteSource& source, int32_t capacity)
    : m_source(source)
    , m_capacity(capacity > 0 ? capacity : 0)
    , m_remaining(m_capacity)
{
}

void MapSceneSpriteCache::Remove(int32_t spriteId)
{
    auto found = m_entries.find(spriteId);
    if (found == m_entries.end())
        return;
    m_remaining += found->second.cost;
    // The list node goes first, because its iterator is stored in the map entry erased next.
    m_recency.erase(found->second.position);
    m_entries.erase(found);
}

SpriteRefPtr MapSceneSpriteCache::GetSprite(int32_t spriteId)
{
    if (spriteId == -1 || m_refused.contains(spriteId))
        return {};
    ++m_stamp;
    auto found = m_entries.find(spriteId);
    if (found != m_entries.end()) {
        Entry& entry = found->second;
        // Splicing moves the node without invalidating the iterator kept in the entry.
        m_recency.splice(m_recency.begin(), m_recency, entry.position);
        entry.stamp = m_stamp;
        // An entry whose sprite is empty or not yet placed falls through and is fetched again.
        if (entry.sprite && entry.sprite->IsPlaced())
            return entry.sprite;
    }

    PacketBuffer file;
    const MapSpriteSource::Status status = m_source.FetchGroup(spriteId, file);
    if (status == MapSpriteSource::Status::NotFound) {
        m_refused.insert(spriteId);
        return {};
    }
    if (status != MapSpriteSource::Status::Ready)
        return found != m_entries.end() ? found->second.sprite : SpriteRefPtr();
    DecodedImage first;
    if (!SpriteFile::DecodeFirstFrame(first, file) || first.Width() <= 0 || first.Height() <= 0) {
        m_refused.insert(spriteId);
        return {};
    }
    DecodedImage padded;
    DecodedImage::PadBorder(padded, first, DecodedImage::Border::Transparent);
    // Not refused, so the next call tries again.
    if (padded.Width() == 0)
        return {};
    SpriteRefPtr sprite = m_source.AddToAtlas(padded);

    // Drops a stale entry first, or the id would be in the list twice.
    Remove(spriteId);
    // Capacity 0 is unlimited; a limited cache evicts from the least recently used end while it
    // is over, and an empty cache has nothing left to evict.
    if (m_capacity > 0) {
        // With capacity 2, a third sprite takes the remainder from 0 to -1, and one eviction
        // brings it back to 0.
        m_remaining -= 1;
        while (m_remaining < 0 && !m_recency.empty())
            Remove(m_recency.back());
    }
    m_recency.push_front(spriteId);
    m_entries[spriteId] = Entry {sprite, 1, m_stamp, m_recency.begin()};
    return sprite;
}

}
