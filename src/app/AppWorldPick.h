#pragma once

#include "core/SharedPtr.h"
#include "ui/WorldPickHost.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>

namespace hvn {

class Character;
class EntityHashTable;
class EntityTable;
class ItemDefinition;
class ItemStackEntity;
class Scene;
class SceneEntity;
class SceneNode;
class ThreadPool;
class TileEntityRegistry;
struct LocalPlayerInfo;
struct WorldState;

// The current scene's ground as the pick marches it: heights through the scene's terrain on the
// local player's level, one level up over a raised tile. Main thread only.
class ScenePickGround final : public PickGround {
public:
    // Either may be null: without a scene the ground is never reached, without a local player
    // the march finds nothing.
    void Set(const Scene* scene, const SceneEntity* localPlayer)
    {
        m_scene = scene;
        m_player = localPlayer;
    }
    [[nodiscard]] bool LocalPlayerLevel(int32_t& level) const override;
    [[nodiscard]] bool TileRaised(int32_t tileX, int32_t tileZ) const override;
    // A square that is not loaded has no ground: the ray passes over it.
    [[nodiscard]] float GroundHeight(int32_t level, float x, float z) const override;

private:
    const Scene* m_scene = nullptr;
    const SceneEntity* m_player = nullptr;
};

// The application's side of the mouse pick over the world view: the view and projection the last
// world frame was drawn with, the ground of the current scene, and the entities that may be picked:
// the characters the NPC and player tables hold, the ground-item stacks, the placed objects and
// the items of object groups of the current scene. Each is listed with its footprint and the box
// that answers for it while its model loads, and answers the pick with its own test on the pool.
// The picked characters' options come from their definitions and appearances, with everyone who
// stands on a picked character's tile. Main thread only.
class AppWorldPickHost final : public WorldPickHost {
public:
    // Each hook answers the object as it is now (creation steps remake them); a missing hook or
    // a null answer is an empty collection.
    struct Sources {
        std::function<const WorldState*()> world;
        std::function<const EntityHashTable*()> npcs;
        std::function<const EntityTable*()> players;
        std::function<const LocalPlayerInfo*()> localPlayer;
        // The ground of the current scene; null while there is no scene (nothing is picked).
        std::function<const PickGround*()> ground;
        std::function<ThreadPool*()> pool;
        // The ground-item stacks by tile.
        std::function<const TileEntityRegistry*()> itemStacks;
        // The current scene, whose placed objects are listed.
        std::function<Scene*()> scene;
        // An item's definition; empty while it loads or when there is none (its stack then
        // offers nothing from that item down).
        std::function<SharedPtr<ItemDefinition>(int32_t itemId)> itemDefinition;
        // The two item-name colours, the first for items that ask for it.
        // FIXME: the client settings record holds no item-name colours yet; both are white.
        std::array<int32_t, 2> itemNameColours { 0xffffff, 0xffffff };
    };

    explicit AppWorldPickHost(Sources sources) : m_sources(std::move(sources)) {}

    // False without a scene or before a world frame has looked through a ready camera.
    [[nodiscard]] bool FillPickInput(WorldPickInput& input) override;
    void AddPickedOptions(MiniMenu& menu, SceneEntity& picked, const WorldOptionContext& context,
                          int32_t stamp) override;

    // How high a character's box rises when it reports no height of its own.
    static constexpr float kDefaultCharacterHeight = 200.0f;
    // A stack's items lie flat around its tile centre, lifted a little: its box is the tile,
    // this high.
    static constexpr float kItemStackHeight = 64.0f;
    // How high a placed object's box rises when its node has no bounds yet (its model is still
    // loading).
    static constexpr float kDefaultObjectHeight = 200.0f;

private:
    void ListCharacter(WorldPickInput& input, Character& character);
    void ListItemStacks(WorldPickInput& input);
    void ListPlacedObjects(WorldPickInput& input, SceneNode& node);
    void AddItemStackOptions(MiniMenu& menu, const ItemStackEntity& stack, const WorldOptionContext& context);
    void AddCharacterOptions(MiniMenu& menu, int32_t kind, int32_t index, const WorldOptionContext& context,
                             int32_t stamp);
    void AddGatheredCharacterOptions(MiniMenu& menu, const Character& picked, int32_t kind,
                                     const WorldOptionContext& context, int32_t stamp);
    [[nodiscard]] int32_t* StampOf(int32_t kind, int32_t index);

    Sources m_sources;
    // The ground-item options of each item id asked for in one menu build.
    std::map<int32_t, GroundItemOptionDefinition> m_itemOptions;
    // The build stamp each character last added its options with, by kind << 16 | index.
    std::map<int32_t, int32_t> m_stamps;
};

} // namespace hvn
