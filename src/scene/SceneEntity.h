#pragma once

#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "scene/SoundEmitter.h"

#include <cstdint>

namespace hvn {

struct BoundingBox;
struct Matrix44;
struct PickQuery;
struct RenderSubmission;
struct SphericalHarmonicsLighting;
struct ViewWalkQuery;
class Renderer;
class Scene;
class SceneNode;
class SceneView;

// A shared reference to a scene; may be empty.
using SceneRef = SharedPtr<Scene>;

// Entity kinds, the kind word of every entity.
enum class EntityKind : int32_t {
    PlacedObject = 0,
    NonPlayerCharacter = 1,
    PlayerCharacter = 2,
    ItemStack = 3,
    Effect = 4,
    Projectile = 5,
    Terrain = 6,
    EnvironmentPiece = 7,
    SceneryBatch = 8,
    SceneryZone = 9,
    MapSquare = 10,
    PointLight = 11,
    ItemObject = 12,
    Marker = 13,
    Model = 14,
    Environment = 15,
    FollowerModel = 17,
    HintArrow = 18,
};

// The ground shape of an entity as the pick pass tests it: a circle (shape 0) or a segment with a
// radius, in world units.
struct EntityFootprint {
    int32_t segmentX0 { 0 };
    int32_t segmentZ0 { 0 };
    int32_t segmentX1 { 0 };
    int32_t segmentZ1 { 0 };
    int32_t segmentRadius { 0 };
    int32_t centreX { 0 };
    int32_t centreZ { 0 };
    int32_t circleRadius { 0 };
    int32_t shape { 0 };

    [[nodiscard]] int32_t Radius() const { return shape == 0 ? circleRadius : segmentRadius; }
};

// The upright box (world units) that answers a pick for an entity whose model has no triangles
// yet, while it loads. Not set: nothing answers for it.
struct EntityPickBox {
    Vector3f min;
    Vector3f max;
    bool set { false };
};

// A node an entity owns, whether it took the node over from whoever made it for it or was given
// it to own: given back once the entity base has let go of it (a kind lists this base before
// SceneEntity, and bases end in reverse order). While nothing is held the maker keeps the node.
class AdoptedNodeHolder {
public:
    explicit AdoptedNodeHolder(SceneNode* node = nullptr)
        : m_adoptedNode(node)
    {
    }
    ~AdoptedNodeHolder();
    AdoptedNodeHolder(const AdoptedNodeHolder&) = delete;
    AdoptedNodeHolder& operator=(const AdoptedNodeHolder&) = delete;

protected:
    SceneNode* m_adoptedNode { nullptr };
};

// The base of everything placed in a scene. An entity owns one SceneNode (already initialised by
// its creator, whose owner field points back here), knows its kind and level, plays positioned
// sounds through its SoundEmitter base and holds a reference on its scene. Every operation has a
// neutral default that the kinds override.
//
// Main thread only; the scene reference's count is atomic because shared blocks are also
// released on pool workers.
class SceneEntity : public SoundEmitter {
public:
    // The band of an entity not placed in a band yet.
    static constexpr uint8_t kNoBand = 6;

    SceneEntity(SceneNode* node, SceneRef scene, int32_t kind, int32_t level);
    // Leaves the parent node, lets the sounds go, releases the scene and detaches the node's
    // children. The entity does not free its node.
    ~SceneEntity() override;
    SceneEntity(const SceneEntity&) = delete;
    SceneEntity& operator=(const SceneEntity&) = delete;

    // Whether the entity wants to be drawn in the view whose walk asks; a container may still be
    // walked for its children when it refuses. Every entity takes part unless its kind says not.
    [[nodiscard]] virtual bool AcceptsViewWalk(const ViewWalkQuery& query);
    // Whether SceneNode::AnyIntersects may test this entity's node: the box-query flag.
    [[nodiscard]] virtual bool AcceptsBoxQuery(const BoundingBox& box) const;
    // False for the containers (batches, map squares, placement sets).
    [[nodiscard]] virtual bool IsSingleObject() const { return true; }
    [[nodiscard]] virtual bool IsCharacter() const { return false; }
    [[nodiscard]] virtual bool TestSegment(const Vector3f& start, const Vector3f& end);
    // When the band equals its target, steps it (at most kNoBand) and passes the step to the
    // owner of the parent node: a settled entity, and those above it, are built again.
    virtual void AdvanceVisibilityState();
    virtual void Rebuild() {}
    virtual void ReleaseRebuilt() {}
    // The entity's weight in the scene's loading progress: 0 without a scene; kind 2 gives 1
    // when the scene's load flags have bit 0, kind 1 with bit 1, kind 9 gives 10 with bit 2.
    [[nodiscard]] virtual float GetLoadWeight() const;
    [[nodiscard]] virtual float GetLoadProgress() const { return 1.0f; }
    // Sets the node's local position (or height) and marks its subtree moved.
    virtual void SetPosition(const Vector3f& position);
    virtual void SetHeight(float y);
    // The node's local position, to read or to write in place (the writer marks the node).
    [[nodiscard]] virtual const Vector3f& GetLocalPosition() const;
    [[nodiscard]] virtual Vector3f& GetLocalPosition();
    [[nodiscard]] virtual bool HasDefinition() const { return false; }
    [[nodiscard]] virtual int32_t TestPick(const PickQuery& query);
    // The pick box against the query's point or segment: 1 on a hit. Any thread; reads only.
    [[nodiscard]] int32_t TestPickBox(const PickQuery& query) const;
    [[nodiscard]] virtual Vector3f GetWorldPosition();
    // The per-frame update with the node's world matrix; the base moves the voices along.
    virtual void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix);
    virtual void SetFrameMark(bool mark);
    [[nodiscard]] virtual bool HasFrameMark() const { return false; }
    virtual void SubmitForRender(RenderSubmission& submission);
    // What SceneNode::VisitAttached hands the owner of each node it visits.
    virtual void SubmitScreenBounds(SceneView* view, SceneNode& node);
    // The top of the node's local box, truncated; 0 without bounds.
    [[nodiscard]] virtual int32_t GetTopHeight() const;
    [[nodiscard]] virtual void* GetExtension() { return nullptr; }
    virtual void Dispose() {}
    [[nodiscard]] virtual int32_t GetStateCode() const { return 0; }
    [[nodiscard]] virtual int32_t GetEntityType() const { return -1; }
    [[nodiscard]] virtual int32_t GetEntityIndex() const { return 0; }
    // The owner id the audio manager's owner tests are asked about: 0 is nobody.
    [[nodiscard]] virtual int32_t GetSoundOwnerId() const { return 0; }
    virtual void StartHighlightPulse(int32_t tick);
    virtual void SetHighlightTick(int32_t tick);
    virtual void UpdateHighlight(int32_t tick, bool force, float squaredDistance);
    [[nodiscard]] virtual bool IsVisibleOnLevel() const { return true; }
    // The mixer group of the entity's sounds: kind 0 -> 11, 1 -> 10, 2 -> 9, any other -> 12.
    [[nodiscard]] virtual int32_t GetSoundGroup() const;
    // The sound kind of the entity's sounds: kind 0 -> 4, 4 -> 7, any other -> 5.
    [[nodiscard]] virtual int32_t GetSoundKind() const;

    // The emitter's position is the node's world position.
    Vector3f GetPosition() override;

    // Plays a sound of this entity for whoever asks: volume 0..255; otherPercent scales the
    // volume of sounds of other owners (-1: not); rangeTiles 0 plays only the player's own
    // sounds, and those without position.
    void RequestSound(int32_t soundId, int32_t loops, int32_t volume, int32_t otherPercent, int32_t rangeTiles,
                      int32_t finalValue);

    [[nodiscard]] SceneNode* Node() const { return m_node; }
    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] int32_t Level() const { return m_level; }
    void SetLevel(int32_t level) { m_level = level; }
    [[nodiscard]] const SceneRef& GetScene() const { return m_scene; }

    // Ground and level queries on the entity's scene (GroundHeight.cpp, TileQueries.cpp).
    // The level the entity is drawn on: its level, plus 1 over a raised tile.
    [[nodiscard]] int32_t GetRenderLevel() const;
    [[nodiscard]] int32_t GetRenderLevelAt(int32_t x, int32_t z) const;
    // The ground height under `position` (-1 without a scene), whatever the query's status.
    [[nodiscard]] float GetCurrentHeight(const Vector3f& position, int32_t offsetMode) const;
    // The same at the node's world position moved by (dx, dz).
    [[nodiscard]] float GetHeightAtOffset(float dx, float dz, int32_t offsetMode) const;
    // Writes the lighting of the entity's map square at `now` into `block`; leaves it unchanged
    // when the square under the entity is not built. True when written.
    bool ApplySquareLighting(SphericalHarmonicsLighting& block, uint64_t now) const;

    int32_t upperLevel { -1 };
    // The distance band the entity is built for (0..5, 6 = none) and the band wanted of it.
    uint8_t detailBand { kNoBand };
    uint8_t targetDetailBand { kNoBand };
    // Set once the entity may answer box-overlap queries.
    uint8_t boxQueryFlag { 0 };
    // Whether a marked square light is near the entity.
    uint8_t nearLightFlag { 1 };
    // The ground shape the pick pass measures the entity by.
    EntityFootprint footprint;
    // Set on the main thread with the footprint by whoever lists the entity for a pick; the pick
    // workers only read it.
    EntityPickBox pickBox;

protected:
    // Lets the scene go (an entity leaving its scene before its last reference does).
    void DropScene() { m_scene = SceneRef(); }
    // Moves the entity to another scene: one hung under a scene after its creation, or one that
    // outlives a scene rebuild.
    void ReplaceScene(SceneRef scene) { m_scene = std::move(scene); }

private:
    SceneNode* m_node;
    int32_t m_kind;
    int32_t m_level;
    SceneRef m_scene;
};

} // namespace hvn
