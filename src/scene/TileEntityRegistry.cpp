/*
 * Holds the item stacks by tile and drops them when they are erased or their tiles leave the kept
 * region. Erase and Clear both end in Drop, which disposes the stack and releases its node with
 * the last reference. TickStacks then readies the stacks that lie in the region.
 */
#include "scene/TileEntityRegistry.h"

#include "scene/ItemStackEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <vector>

namespace hvn {

TileEntityRegistry::~TileEntityRegistry()
{
    // In a destructor the virtual call runs this class's Clear, not an override.
    Clear();
}

ItemStackEntity* TileEntityRegistry::Find(const TileLocation& tile) const
{
    const auto found = m_map.find(tile);
    return found != m_map.end() ? found->second.Get() : nullptr;
}

bool TileEntityRegistry::Keeps(int32_t tileX, int32_t tileZ) const
{
    return regionKind == kKeepOutside || regionKind == kGrowRegion || InRegion(tileX, tileZ);
}

void TileEntityRegistry::Insert(const TileLocation& tile, SharedPtr<ItemStackEntity> stack)
{
    m_map[tile] = std::move(stack);
}

void TileEntityRegistry::Drop(SharedPtr<ItemStackEntity>& stack)
{
    if (!stack)
        return;
    stack->Dispose();
    SceneNode* node = stack->Node();
    if (node != nullptr)
        node->Detach();
    // Read before the reference is given up: a count of 1 means this was the last holder, so the
    // node can go too.
    const bool last = stack.UseCount() == 1;
    stack = SharedPtr<ItemStackEntity>();
    if (last && node != nullptr) {
        // The stack is already gone here, so the node must not keep pointing at it.
        node->owner = nullptr;
        SceneNode::Release(node);
    }
}

bool TileEntityRegistry::Erase(const TileLocation& tile)
{
    const auto found = m_map.find(tile);
    if (found == m_map.end())
        return false;
    // Taken out of the map first, so the entry is no longer found while the stack is disposed.
    SharedPtr<ItemStackEntity> stack = std::move(found->second);
    m_map.erase(found);
    Drop(stack);
    return true;
}

void TileEntityRegistry::EraseInArea(int32_t level, int32_t x, int32_t z, int32_t size)
{
    // Collected first because Erase would invalidate the iterator of the running loop.
    std::vector<TileLocation> keys;
    for (const auto& [tile, stack] : m_map) {
        // The 64-bit sums keep x + size from overflowing; x 10 with size 5 takes tiles 10 to 14.
        if (tile.level == level && int64_t(uint32_t(tile.x)) >= x && int64_t(uint32_t(tile.x)) < int64_t(x) + size
            && int64_t(uint32_t(tile.z)) >= z && int64_t(uint32_t(tile.z)) < int64_t(z) + size)
            keys.push_back(tile);
    }
    for (const TileLocation& tile : keys)
        Erase(tile);
}

void TileEntityRegistry::Clear()
{
    Map map;
    map.swap(m_map);
    for (auto& entry : map)
        Drop(entry.second);
}

void TileEntityRegistry::OnAppModeChange()
{
    Clear();
    minX = maxX = minZ = maxZ = 0;
}

void TileEntityRegistry::UpdateRegion(int32_t baseX, int32_t baseZ, int32_t size)
{
    // All zeros mark an empty region, so the first growth replaces it instead of stretching it
    // from tile 0.
    const bool empty = minX == 0 && maxX == 0 && minZ == 0 && maxZ == 0;
    if (regionKind == kGrowRegion && !empty) {
        // A region 100 to 204 joined by base 150 and size 104 becomes 100 to 254.
        minX = std::min(minX, baseX);
        maxX = std::max(maxX, baseX + size);
        minZ = std::min(minZ, baseZ);
        maxZ = std::max(maxZ, baseZ + size);
        return;
    }
    minX = baseX;
    maxX = baseX + size;
    minZ = baseZ;
    maxZ = baseZ + size;
    if (regionKind == kKeepOutside || regionKind == kGrowRegion)
        return;
    std::vector<TileLocation> keys;
    for (const auto& [tile, stack] : m_map) {
        if (!InRegion(tile.x, tile.z))
            keys.push_back(tile);
    }
    for (const TileLocation& tile : keys)
        Erase(tile);
}

void TileEntityRegistry::TickStacks()
{
    for (const auto& [tile, stack] : m_map) {
        if (!stack || !InRegion(tile.x, tile.z))
            continue;
        if (!stack->IsOrdered())
            stack->SortEntries();
        SceneNode* node = stack->Node();
        const SceneRef& scene = stack->GetScene();
        if (node->parent == nullptr && scene && scene->Root() != nullptr)
            scene->Root()->AddChild(*node);
        // The sentinel height marks a stack that still has to be put on the ground.
        if (node->localPosition.y == ItemStackEntity::kNotPlaced)
            stack->GroundToTerrain();
        (void)stack->RequestModels();
    }
}

} // namespace hvn
