#pragma once

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "scene/ItemStackEntity.h"
#include "scene/ObjectEntity.h"
#include "ui/WorldPickHost.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace hvn {

class EntityHashTable;
class EntityTable;
class ItemDefinition;
class ItemObjectEntity;
class Model;
class Scene;
class SceneEntity;
class SceneNode;
class ThreadPool;
class TileEntityRegistry;
struct LocalPlayerInfo;
struct WorldState;

// A model whose triangles decide a pick, as it stands in the world: `world` places it, `subMesh`
// -1 tests every triangle and another id only that sub-mesh's (one item of a group's shared
// model); with `firstHit` a mesh part whose screen rectangle holds the probe is a hit.
struct PickModelPlacement {
    SharedPtr<Model> model;
    Matrix44 world;
    int32_t subMesh = -1;
    bool firstHit = false;
};

// One entry of the application's pick list: an upright box in the world, taken from the world
// entity it stands for when the list is made, and the entity's models where they have loaded.
// The pool's workers read only these copied values and the models, never the entity itself.
class BoxPickable : public Pickable {
public:
    // The box's footprint is `halfWidth` on either side of the foot point on x and z, and it rises
    // `height` above it.
    BoxPickable(int32_t kind, int32_t index, const Vector3f& foot, float halfWidth, float height)
        : m_kind(kind)
        , m_index(index)
        , m_min { foot.x - halfWidth, foot.y, foot.z - halfWidth }
        , m_max { foot.x + halfWidth, foot.y + height, foot.z + halfWidth }
    {
    }
    // A box given by its corners in world units.
    BoxPickable(int32_t kind, int32_t index, const Vector3f& min, const Vector3f& max)
        : m_kind(kind)
        , m_index(index)
        , m_min(min)
        , m_max(max)
    {
    }
    ~BoxPickable() override;

    // From now on the model's triangles decide: the box, grown to hold the model's own box where
    // it has one, only lets the pointer through to them. A model without triangles yet (still
    // loading) is not added, so the box alone goes on deciding. Main thread, while the list is
    // made.
    void AddModel(PickModelPlacement placement);
    [[nodiscard]] bool HasModels() const { return !m_models.empty(); }

    // The screen rectangle (x from the left, y from the top of the view) that holds the box's
    // eight corners; none when a corner lies at or behind the eye.
    struct BoxScreenRect {
        float left;
        float top;
        float right;
        float bottom;
    };
    [[nodiscard]] std::optional<BoxScreenRect> ScreenRect(const PickCamera& camera) const;

    // The middle of the box's floor.
    [[nodiscard]] Vector3f PickPosition() const override
    {
        return { (m_min.x + m_max.x) * 0.5f, m_min.y, (m_min.z + m_max.z) * 0.5f };
    }
    // Half the box's wider horizontal side.
    [[nodiscard]] float PickRadius() const override { return std::max(m_max.x - m_min.x, m_max.z - m_min.z) * 0.5f; }
    // The rectangle grown by the tolerance holds the mouse.
    [[nodiscard]] bool ScreenTest(const PickCamera& camera, float mouseX, float mouseY,
                                  int32_t tolerance) const override;
    // Inside the rectangle is a hit; beside it (only the tolerance reached it) a candidate for
    // the probes. With models every pointer the screen test let through is a candidate.
    [[nodiscard]] QuickPick QuickTest(const PickCamera& camera, float mouseX, float mouseY) const override;
    // The probe point, or some point of the probe segment (y upwards, as probes are), lies
    // inside the rectangle; with models, touches one of their triangles.
    [[nodiscard]] bool PreciseTest(const PickCamera& camera, const PickProbe& probe) const override;
    [[nodiscard]] int32_t PickKind() const override { return m_kind; }
    // The entity's index in its table (NPC key or player slot); the position in the list made for
    // stacks and placed objects.
    [[nodiscard]] int32_t Index() const { return m_index; }

private:
    int32_t m_kind;
    int32_t m_index;
    Vector3f m_min;
    Vector3f m_max;
    std::vector<PickModelPlacement> m_models;
};

// A ground-item stack in the pick list (kind 3). The stack is reached again only on the main
// thread, when its options are added.
class ItemStackPickable final : public BoxPickable {
public:
    ItemStackPickable(int32_t index, const Vector3f& min, const Vector3f& max, WeakPtr<ItemStackEntity> stack)
        : BoxPickable(int32_t(EntityKind::ItemStack), index, min, max)
        , stack(std::move(stack))
    {
    }
    WeakPtr<ItemStackEntity> stack;
};

// A placed object (a location, kind 0) in the pick list; reached again as the stack is.
class PlacedObjectPickable final : public BoxPickable {
public:
    PlacedObjectPickable(int32_t index, const Vector3f& min, const Vector3f& max, WeakPtr<ObjectEntity> object)
        : BoxPickable(int32_t(EntityKind::PlacedObject), index, min, max)
        , object(std::move(object))
    {
    }
    WeakPtr<ObjectEntity> object;
};

// An item of an object group (kind 12) in the pick list: its options are a location's, from the
// item's own definition and tile; reached again as the stack is.
class ItemObjectPickable final : public BoxPickable {
public:
    ItemObjectPickable(int32_t index, const Vector3f& min, const Vector3f& max, WeakPtr<ObjectEntity> item)
        : BoxPickable(int32_t(EntityKind::ItemObject), index, min, max)
        , item(std::move(item))
    {
    }
    WeakPtr<ObjectEntity> item;
};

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
// world frame was drawn with, the ground of the current scene, and a pick list made from the
// characters the NPC and player tables hold; the picked characters' options come from their
// definitions and appearances, with everyone who stands on a picked character's tile.
// Main thread only.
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
    void AddPickedOptions(MiniMenu& menu, const Pickable& picked, const WorldOptionContext& context,
                          int32_t stamp) override;

    // The list the last FillPickInput made.
    [[nodiscard]] const std::vector<PickableRef>& PickList() const { return m_pickables; }

    // How high a character's box rises when it reports no height of its own.
    static constexpr float kDefaultCharacterHeight = 200.0f;
    // A stack's items lie flat around its tile centre, lifted a little: its box is the tile,
    // this high.
    static constexpr float kItemStackHeight = 64.0f;
    // How high a placed object's box rises when its node has no bounds yet (its model is still
    // loading).
    static constexpr float kDefaultObjectHeight = 200.0f;

private:
    void ListItemStacks();
    void ListPlacedObjects(SceneNode& node);
    void ListItemObject(ItemObjectEntity& item, SceneNode& node);
    void AddItemStackOptions(MiniMenu& menu, const ItemStackPickable& picked, const WorldOptionContext& context);
    void AddPlacedObjectOptions(MiniMenu& menu, const PlacedObjectPickable& picked, const WorldOptionContext& context);
    void AddItemObjectOptions(MiniMenu& menu, const ItemObjectPickable& picked, const WorldOptionContext& context);
    void AddCharacterOptions(MiniMenu& menu, int32_t kind, int32_t index, const WorldOptionContext& context,
                             int32_t stamp);
    [[nodiscard]] int32_t* StampOf(int32_t kind, int32_t index);

    Sources m_sources;
    std::vector<PickableRef> m_pickables;
    // The ground-item options of each item id asked for in one menu build.
    std::map<int32_t, GroundItemOptionDefinition> m_itemOptions;
    // The build stamp each character last added its options with, by kind << 16 | index.
    std::map<int32_t, int32_t> m_stamps;
};

} // namespace hvn
