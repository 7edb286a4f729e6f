#pragma once

#include "core/SharedPtr.h"
#include "scene/PlacementRecord.h"

#include <cstdint>
#include <map>

namespace hvn {

class ItemStackEntity;
class ItemStackServices;
class SceneManager;

// The item stacks lying on tiles (entity kind 3), one per {level, tile x, tile z}, kept while
// their tiles lie in the map region the client holds; the minimap draws them as dots. The stacks
// are made on nodes of the current scene's root by ItemStackEntity::Add.
//
// Main thread only.
class TileEntityRegistry {
public:
    // Region kinds in which nothing is dropped when the region moves (7 also grows the kept region).
    static constexpr int32_t kKeepOutside = 6;
    static constexpr int32_t kGrowRegion = 7;
    static constexpr int32_t kInitialRegionKind = 3;

    using Map = std::map<TileLocation, SharedPtr<ItemStackEntity>, LessByTwoInts>;

    TileEntityRegistry(const SceneManager* scenes, ItemStackServices* services)
        : m_scenes(scenes)
        , m_services(services)
    {
    }
    virtual ~TileEntityRegistry();
    TileEntityRegistry(const TileEntityRegistry&) = delete;
    TileEntityRegistry& operator=(const TileEntityRegistry&) = delete;

    // The stack of a tile, or null.
    [[nodiscard]] ItemStackEntity* Find(const TileLocation& tile) const;
    // Whether a stack of the tile is kept: the tile lies in the region (inclusive) or the region
    // kind is 6 or 7.
    [[nodiscard]] bool Keeps(int32_t tileX, int32_t tileZ) const;
    [[nodiscard]] bool InRegion(int32_t tileX, int32_t tileZ) const
    {
        return tileX >= minX && tileX <= maxX && tileZ >= minZ && tileZ <= maxZ;
    }
    // Keeps a new stack under its tile.
    void Insert(const TileLocation& tile, SharedPtr<ItemStackEntity> stack);
    // Disposes and drops the stack of the tile; false when there is none.
    bool Erase(const TileLocation& tile);
    // Disposes and drops the stacks on `level` inside [x, x + size) x [z, z + size).
    void EraseInArea(int32_t level, int32_t x, int32_t z, int32_t size);
    // Disposes and drops every stack.
    virtual void Clear();
    // Every application mode change: everything is dropped and the kept region becomes empty.
    void OnAppModeChange();
    // The map region moved to [baseX, baseX + size] x [baseZ, baseZ + size]: kind 7 grows a kept
    // region that is not empty and drops nothing; otherwise the region is replaced, and unless
    // the kind is 6 or 7 the stacks outside it (bounds inclusive) are dropped.
    virtual void UpdateRegion(int32_t baseX, int32_t baseZ, int32_t size);

    // The world tick's pass over the stacks of the kept region (bounds included), in map order:
    // a stack not ordered yet is ordered, a node without a parent is hung under its scene's root,
    // a node not standing is put on the ground, and the shown entries ask for their models and
    // get their instances (ItemStackEntity::RequestModels).
    void TickStacks();

    [[nodiscard]] const Map& Entries() const { return m_map; }
    [[nodiscard]] size_t Size() const { return m_map.size(); }
    [[nodiscard]] const SceneManager* Scenes() const { return m_scenes; }
    // The scene manager new stacks are made in; null while there is none (no stack is made).
    void SetScenes(const SceneManager* scenes) { m_scenes = scenes; }
    [[nodiscard]] ItemStackServices* Services() const { return m_services; }

    int32_t regionKind { kInitialRegionKind };
    // The kept region in tiles, inclusive; all 0 while empty.
    int32_t minX { 0 };
    int32_t maxX { 0 };
    int32_t minZ { 0 };
    int32_t maxZ { 0 };

private:
    // Disposes a dropped stack; the node it stands on goes with it when nothing else holds it.
    static void Drop(SharedPtr<ItemStackEntity>& stack);

    const SceneManager* m_scenes;
    ItemStackServices* m_services;
    Map m_map;
};

} // namespace hvn
