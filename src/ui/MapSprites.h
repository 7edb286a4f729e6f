#pragma once

#include "core/LruCache.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstdint>

namespace hvn {

class SpriteAtlas;
class TextureGroupSource;
struct SpriteRef;

// Small map images (element icons and markers) that the world map, the minimap and the map view
// load themselves: the first frame of a sprite-archive sprite added to the interface atlas once
// and kept by sprite id in one of two caches, component sprites and map-element sprites. A
// sprite whose file is missing, not there yet or not decodable is asked for again on the next
// call; nothing of it is remembered.
//
// Main thread only.
class MapSprites {
public:
    static constexpr size_t kCacheNodes = 256;
    using Cache = LruCache<SpriteRef, kCacheNodes>;

    // `sprites` and `atlas` (not owned) outlive the loaders. A budget of 0 leaves a cache
    // unbounded.
    MapSprites(TextureGroupSource& sprites, SpriteAtlas& atlas, int32_t componentBudget = 0,
               int32_t mapElementBudget = 0);
    MapSprites(const MapSprites&) = delete;
    MapSprites& operator=(const MapSprites&) = delete;

    // Adds the sprite to the component-sprite cache unless it is there already; a negative id
    // does nothing.
    void Load(int32_t spriteId);
    // The cached sprite of `spriteId` when it is placed; otherwise loads the element's four
    // sprites and answers the cache's entry for the id (possibly still empty).
    [[nodiscard]] SharedPtr<SpriteRef> GetOfElement(const std::array<int32_t, 4>& elementIds, int32_t spriteId);
    // The sprite of a map element: its alternative id when asked for and set, else its normal
    // id; empty for id -1.
    [[nodiscard]] SharedPtr<SpriteRef> GetMapElementSprite(int32_t spriteId, int32_t alternativeId,
                                                           bool useAlternative);

    [[nodiscard]] Cache& ComponentSprites() { return m_componentSprites; }
    [[nodiscard]] Cache& MapElementSprites() { return m_mapElementSprites; }

private:
    // The first frame of the sprite in the atlas (border 1); empty when the file is not Ready
    // or does not decode.
    [[nodiscard]] bool AddFirstFrame(int32_t spriteId, SharedPtr<SpriteRef>& out);

    TextureGroupSource& m_sprites;
    SpriteAtlas& m_atlas;
    Cache m_componentSprites;
    Cache m_mapElementSprites;
};

} // namespace hvn
