/*
 * Puts an item on a tile, making the tile's stack on first use: a node under the scene root, the
 * entity on that node, then the registry entry. Each failure on the way returns null with no item
 * added. New and existing stacks share the last steps, where OrderLayers must follow AddEntry to
 * sort the entry in and rebuild what is shown.
 */
#include "scene/ItemStackEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TileEntityRegistry.h"

namespace hvn {

namespace {

constexpr uint32_t kStackChildCapacity = 3;

} // namespace

ItemStackEntity* ItemStackEntity::Add(TileEntityRegistry& registry, const TileLocation& tile, int32_t itemId,
                                      int32_t count)
{
    ItemStackEntity* stack = registry.Find(tile);
    if (stack == nullptr) {
        // The area is tested once, before anything is made.
        if (!registry.Keeps(tile.x, tile.z) || registry.Scenes() == nullptr)
            return nullptr;
        const SceneRef& scene = registry.Scenes()->GetCurrentScene();
        if (!scene || scene->Root() == nullptr)
            return nullptr;
        SceneNode* node = AllocateSceneNode(kStackChildCapacity);
        if (node == nullptr)
            return nullptr;
        scene->Root()->AddChild(*node);
        const TileLocation::WorldCorner corner = tile.ToWorld();
        SharedPtr<ItemStackEntity> made =
            Make(node, scene, registry.Services(), tile.level, {corner.x, corner.y, corner.z});
        if (!made) {
            SceneNode::Release(node);
            return nullptr;
        }
        // The raw pointer is taken before the move gives `made` away.
        stack = made.Get();
        registry.Insert(tile, std::move(made));
    }
    stack->AddEntry(itemId, count);
    stack->OrderLayers();
    return stack;
}

} // namespace hvn
