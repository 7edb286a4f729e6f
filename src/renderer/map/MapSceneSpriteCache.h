#pragma once

#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <unordered_set>

namespace hvn {

class DecodedImage;
class PacketBuffer;

// Where the map-scene sprites come from: the packed sprite file of a sprite id's archive group,
// and the interface sprite atlas the decoded image goes into. Main thread only.
class MapSpriteSource {
public:
    enum class Status : uint8_t { Pending, Ready, NotFound };

    virtual ~MapSpriteSource() = default;
    // Ready with the group's bytes in `out`; Pending while it is being fetched.
    [[nodiscard]] virtual Status FetchGroup(int32_t spriteId, PacketBuffer& out) = 0;
    // The image placed in the atlas as one frame; empty when it cannot be placed.
    [[nodiscard]] virtual SpriteRefPtr AddToAtlas(const DecodedImage& image) = 0;
};

// The map-scene definitions' sprites: decoded once, given a transparent one-pixel border and
// kept in the interface atlas, the least recently used evicted beyond a capacity in entries
// (0: unlimited). Main thread only.
class MapSceneSpriteCache {
public:
    MapSceneSpriteCache(MapSpriteSource& source, int32_t capacity);

    // The atlas sprite of a sprite id; empty for -1, while the group loads, for a file that does
    // not decode, and while the atlas has not placed it.
    [[nodiscard]] SpriteRefPtr GetSprite(int32_t spriteId);
    // Whether the sprite was refused: its group is not in the archive or its file does not
    // decode. A refused sprite is not fetched or decoded again.
    [[nodiscard]] bool IsRefused(int32_t spriteId) const { return m_refused.contains(spriteId); }

    [[nodiscard]] size_t Size() const { return m_entries.size(); }
    [[nodiscard]] bool Contains(int32_t spriteId) const { return m_entries.contains(spriteId); }
    // Sprite ids from the most to the least recently used.
    [[nodiscard]] const std::list<int32_t>& RecencyOrder() const { return m_recency; }

private:
    struct Entry {
        SpriteRefPtr sprite;
        int32_t cost = 1;
        uint64_t stamp = 0;
        std::list<int32_t>::iterator position;
    };
    void Remove(int32_t spriteId);

    MapSpriteSource& m_source;
    int32_t m_capacity;
    int32_t m_remaining;
    uint64_t m_stamp = 0;
    std::unordered_map<int32_t, Entry> m_entries;
    std::list<int32_t> m_recency;
    std::unordered_set<int32_t> m_refused;
};

}
