#pragma once

#include "ui/WorldPickHost.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace hvn {

class EntityHashTable;
class EntityTable;
class Scene;
class SceneEntity;
class ThreadPool;
struct LocalPlayerInfo;
struct WorldState;

// One entry of the application's pick list: an upright box over the ground, taken from the world
// entity it stands for when the list is made. The pool's workers read only these copied values,
// never the entity itself.
class BoxPickable final : public Pickable {
public:
    // The box's footprint is `halfWidth` on either side of the foot point on x and z, and it rises
    // `height` above it.
    BoxPickable(int32_t kind, int32_t index, const Vector3f& foot, float halfWidth, float height)
        : m_kind(kind)
        , m_index(index)
        , m_foot(foot)
        , m_halfWidth(halfWidth)
        , m_height(height)
    {
    }

    // The screen rectangle (x from the left, y from the top of the view) that holds the box's
    // eight corners; none when a corner lies at or behind the eye.
    struct BoxScreenRect {
        float left;
        float top;
        float right;
        float bottom;
    };
    [[nodiscard]] std::optional<BoxScreenRect> ScreenRect(const PickCamera& camera) const;

    [[nodiscard]] Vector3f PickPosition() const override { return m_foot; }
    [[nodiscard]] float PickRadius() const override { return m_halfWidth; }
    // The rectangle grown by the tolerance holds the mouse.
    [[nodiscard]] bool ScreenTest(const PickCamera& camera, float mouseX, float mouseY,
                                  int32_t tolerance) const override;
    // Inside the rectangle is a hit; beside it (only the tolerance reached it) a candidate for
    // the probes.
    [[nodiscard]] QuickPick QuickTest(const PickCamera& camera, float mouseX, float mouseY) const override;
    // The probe point, or some point of the probe segment, lies inside the rectangle.
    [[nodiscard]] bool PreciseTest(const PickCamera& camera, const PickProbe& probe) const override;
    [[nodiscard]] int32_t PickKind() const override { return m_kind; }
    // The entity's index in its table (NPC key or player slot).
    [[nodiscard]] int32_t Index() const { return m_index; }

private:
    int32_t m_kind;
    int32_t m_index;
    Vector3f m_foot;
    float m_halfWidth;
    float m_height;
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

private:
    void AddCharacterOptions(MiniMenu& menu, int32_t kind, int32_t index, const WorldOptionContext& context,
                             int32_t stamp);
    [[nodiscard]] int32_t* StampOf(int32_t kind, int32_t index);

    Sources m_sources;
    std::vector<PickableRef> m_pickables;
    // The build stamp each character last added its options with, by kind << 16 | index.
    std::map<int32_t, int32_t> m_stamps;
};

} // namespace hvn
