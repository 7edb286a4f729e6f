#pragma once

#include "camera/CameraPathSet.h"
#include "camera/CameraTransform.h"
#include "camera/WorldCamera.h"
#include "core/CameraMatrices.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "scene/SceneMapSource.h"
#include "world/HysteresisFlag.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace hvn {

class FrameClock;
class LoadAcknowledgementLink;
class CharacterTargetResolver;
class Scene;
class SceneEntity;
class SceneManager;
class WorldRenderHost;
struct WorldRenderRect;
class WorldResetHost;
class WorldTickHost;
struct WorldRenderPlayer;

// The world camera's request to load the map area around a tile before the world is entered:
// active while x and y are not -1 and `enable` is set, idle while the level is -1. The tick
// resolves the tile's area into `reference`, makes the scene for it and stores each update's
// loading answer (0..100) in `progress` until the area is loaded.
struct WorldAreaRequest {
    int32_t level = -1;
    int32_t x = 0;
    int32_t y = 0;
    bool enable = false;
    SharedPtr<SceneMapSource> reference;
    int32_t progress = 0;

    [[nodiscard]] bool IsActive() const { return x != -1 && y != -1 && enable && level != -1; }
    // Back to idle: level -1, x and y 0, the reference released.
    void Clear()
    {
        level = -1;
        x = 0;
        y = 0;
        reference.Reset();
    }
};

// Where the load acknowledgement goes: the game connection and the application's picking record.
class LoadAcknowledgementLink {
public:
    virtual ~LoadAcknowledgementLink() = default;
    [[nodiscard]] virtual bool IsConnected() = 0;
    // Queues client message 59 with its four-byte body.
    virtual void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) = 0;
    virtual void ResetPicking() = 0;
};

// Where a script puts the alternate camera's orbit around an entity: the offset in the orbit's
// frame, pitch and yaw in 16384 units a turn, whether the orientation turns with the entity's
// heading, the orbit's parameter and the blend duration in ms (below 1: at once).
struct FollowTargetValues {
    Vector3d offset;
    int32_t pitch = 0;
    int32_t yaw = 0;
    bool alignWithEntity = false;
    int32_t parameter = 0;
    int32_t duration = 0;
};

// The graphics settings the frame's visible level and ground read: `removeRoof` 1 cuts at the
// player's level, 2 hides the roofs in the way, 3 cuts depending on what covers the camera's
// target and eye, anything else never cuts; `groundDecor` 0 hides the ground decoration;
// `groundBlending` 1 blends the ground.
struct WorldGroundOptions {
    int32_t removeRoof = 2;
    int32_t groundDecor = 1;
    int32_t groundBlending = 1;
};

// A roof tile a script chose to take off instead of the walk toward the camera; level -1: none.
struct RoofTileOverride {
    int32_t level = -1;
    int32_t tileX = 0;
    int32_t tileZ = 0;
};

// The point around which the map squares are streamed: a level and a tile corner in world units
// (y is always 0). Level -1 at the origin means not set.
struct WorldFocus {
    int32_t level = -1;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    [[nodiscard]] bool IsSet() const { return !(level == -1 && x == 0.0f && y == 0.0f && z == 0.0f); }
    [[nodiscard]] Vector3f Position() const { return { x, y, z }; }
};

// The world as the server places the client in it and as the world view keeps it between ticks and
// frames: the origin of the loaded map area (the scene base, set by the scene messages), the
// value every character's per-tick state update is handed, the focus the map squares stream
// around, the loading hold, the load acknowledgement, and the two cameras through which the
// server steers the view: the world camera that follows the local player and the alternate
// camera that takes over while the camera mode is 6. Main thread only.
struct WorldState {
    // The map-square update flags that are always on, and those asked only in the first ticks of
    // a loading hold.
    static constexpr uint64_t kSteadySquareFlags = 0x64;
    static constexpr uint64_t kLoadingSquareFlags = 0x0b;
    static constexpr int32_t kLoadingFlagTicks = 200;
    // Character state updates are handed the load acknowledgement only below this load percentage.
    static constexpr int32_t kAckLoadLimit = 95;
    static constexpr int32_t kInGameMode = 30;
    static constexpr int32_t kConnectionLostMode = 35;
    static constexpr int32_t kReconnectingMode = 36;
    static constexpr int32_t kEnteringGameMode = 37;
    // The scene size in tiles: the scene origin lies half of it below the centre zone.
    static constexpr int32_t kSceneTiles = 256;
    // Camera modes (the world camera's state): following the local player, moved by the server,
    // the alternate camera in use.
    static constexpr int32_t kCameraFollowing = WorldCamera::kFollowing;
    static constexpr int32_t kCameraDirected = WorldCamera::kFixedLook;
    static constexpr int32_t kCameraAlternate = WorldCamera::kFreeCamera;
    // A ground height that is not known yet (its square is not loaded).
    static constexpr int32_t kUnknownHeight = -1;

    // One 20 ms tick of the world: the overlay list is emptied; the players, the NPCs (up to the
    // first id without a character), the projectiles, item stacks, spot effects, placement
    // changes, hints, kind-14 models and markers are advanced in that order; in game the scene
    // ticks and the transition radius moves; the changed areas are cleared, the focus follows the
    // local character, and the map squares stream around it, driving the loading hold.
    // `tick` counts the ticks run before this one, `frame` the frames drawn. Main thread only.
    void Tick(int32_t tick, int32_t frame, WorldTickHost& host);

    // The scene manager's transition radius after `seconds`: growing (state 1) at 30,000 units a
    // second up to 5,000, shrinking (state 2) at 10,000 down to 0, where the state ends.
    static void AdvanceTransitionRadius(SceneManager& scenes, double seconds);

    // Empties every world collection the server messages fill, in a fixed order: spot effects,
    // projectiles, the players' attachments, item stacks, the NPCs' attachments, kind-14 models,
    // hints and markers. Main thread only.
    static void ClearWorldEntities(WorldResetHost& host);
    // A complete rebuild of the world while connected: the entities go (the spot-effect log is
    // kept), the definition caches are emptied, and the current scene is made again from its map
    // source over the same squares (the loading hold goes on) or, without one, reloaded in place.
    // In game the world connection's pair is retired and the connections pumped. Main thread only.
    void RebuildWorld(WorldResetHost& host);

    // The frame's load acknowledgement: once a load is pending and the loading hold is off, the
    // picking record is reset and, while connected, the milliseconds since the load started go to
    // the server. The request is dropped either way (with a line on stderr when it could not be
    // sent). True when a message went out. Main thread only.
    bool AcknowledgeLoad(uint64_t nowMs, LoadAcknowledgementLink& link);

    // The world's part of one drawn frame in the world view's rectangle: the camera ticks, the
    // characters take their render transforms, the focus, near plane, view and projection are
    // decided, the scene views are rendered (none while the loading hold is on), post-processed
    // into the rectangle and overlaid, and a pending load acknowledgement goes out once the hold
    // is off. A camera that is not ready skips the frame after the characters. Main thread only.
    void Render(const WorldRenderRect& rect, WorldRenderHost& host);
    // The frame's visible level (the highest level drawn; 4 draws every level) and the scene's
    // ground options. With a local player character the level follows `options.removeRoof`; in
    // the dynamic mode the roofs between the camera and what it looks at (or the override tile)
    // are marked in the scene's hidden-tile mask, stamped with `frame`, and every level stays
    // drawn. With a scene its upper-levels flag, player level and ground-decoration flag are set,
    // and a changed ground blending sends every square back to build its terrain again; without
    // one only the cut at the player's level applies and no scene field is written.
    int32_t UpdateVisibleLevel(Scene* scene, ControlledCamera& active, const WorldRenderPlayer& player,
                               const WorldGroundOptions& options, uint32_t frame);
    // Whether the camera looks from close up (near plane 204): the directed and path states; in
    // mode 6 an eye controller that moves itself or a path, timeline or free-flight target.
    [[nodiscard]] bool UsesCloseNearPlane(const ControlledCamera& active) const;

    // The character a camera controller follows: an NPC by id when isNpc is non-zero, else the
    // player of a table slot; empty for -1, an index outside the tables, or an empty slot.
    [[nodiscard]] static SharedPtr<SceneEntity> ResolveEntity(CharacterTargetResolver& resolver, int32_t isNpc,
                                                              int32_t index);
    // Makes both cameras with the resolver through which their controllers find the entities
    // they follow (kept for the cameras made again on entering the game). The clock may be null
    // (the process frame clock).
    void CreateCameras(CameraEntityResolver resolver, const FrameClock* clock = nullptr);
    // Both cameras made again in place, so that every holder of a camera keeps a valid one:
    // every controller, effect and reference of the old ones is released.
    void ReplaceCameras();
    // The camera the server's camera messages steer: the alternate camera in mode 6, else the
    // world camera. Null before CreateCameras.
    [[nodiscard]] ControlledCamera* ActiveCamera();
    [[nodiscard]] int32_t CameraMode() const { return camera ? camera->GetState() : 0; }
    // The active camera's controller value (its heading, see ControlledCamera): the alternate
    // camera's in mode 6, else the world camera's; 0 and false without a camera.
    [[nodiscard]] bool QueryControllerValue(float& value);

    // The application mode changed: the region base returns to 0; entering the game from
    // anywhere but the connection-lost mode makes both cameras again and unsets the scene
    // transition; the free camera goes off; leaving the game (or the states between losing and
    // regaining the connection) for anything outside that road empties the scenes and feeds the
    // loading hold a 0; entering the game (or its loading mode) feeds it a 0 again. `scenes` may
    // be null (nothing to reset). Main thread only.
    void OnAppModeChange(int32_t oldMode, int32_t newMode, SceneManager* scenes);

    // Puts the world camera back on the local player's character (when there is one: the follow
    // controllers are kept when they already follow it, retargeted or made otherwise; without
    // one the world camera is made again), then selects camera mode 6 for `alternate`, else 1.
    void ResetCamera(bool alternate, const SharedPtr<SceneEntity>& player);
    // The ground under world (x, z) on the player's level (one up over a raised tile) of the
    // scene; 0 without a scene, kUnknownHeight while its square is not loaded.
    [[nodiscard]] static int32_t GroundHeightAt(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z);
    // Moves the eye (MoveToGround) or the look point (LookAtGround) of the world camera to the
    // ground at (x, z) raised by heightOffset: `step` and `rate` drive the move, a rate of 100
    // or more jumps (for the look only with snap). In mode 6 the world camera takes over the
    // alternate camera's other point at once. Each move starts at the moved point's own current
    // place. While the ground there is unknown the request waits as the pending ground target
    // and false asks for a retry.
    bool MoveToGround(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z, int32_t heightOffset,
                      int32_t step, int32_t rate);
    bool LookAtGround(const Scene* scene, const SceneEntity* player, int32_t x, int32_t z, int32_t heightOffset,
                      int32_t step, int32_t rate, bool snap);
    // Turns the active camera's orbit to pitch and yaw (2048 units a turn). A pitch-limited
    // orbit keeps the pitch within 128..384 and the yaw within 0..2047. Sets anglesChanged.
    void SetAngles(int32_t pitch, int32_t yaw);
    // Puts the alternate camera's orbit (made when its eye is no orbit) on `target` with the
    // offset and orientation of `values`, at once or blended over its duration (ms), and sets
    // anglesChanged.
    void SetFollowTarget(const SharedPtr<SceneEntity>& target, const FollowTargetValues& values);
    // The server's camera restore: with the default alternate flag the alternate camera takes
    // over from the world camera's current view (two-second blends); else the world camera
    // follows the player again. False asks for a retry (no local player information, or the
    // world camera not ready).
    bool RestoreCamera(bool defaultAlternate, bool hasPlayerInfo, const SharedPtr<SceneEntity>& player);
    // Whether the view is driven by camera controllers rather than following the player: in
    // camera modes 2 and 3; in mode 6 when `camera`'s eye controller is ready, else when its
    // target controller is a path or timeline one.
    [[nodiscard]] bool IsControllerDriven(const ControlledCamera& camera) const;
    // The steady map-square flags are always set; the loading ones only while `on`.
    void SetControlFlags(bool on);

    int32_t sceneBaseX = 0;
    int32_t sceneBaseZ = 0;
    // Set by a server message; handed unchanged to every character's per-tick state update.
    int32_t worldUpdateValue = 0;
    // The world view's region kind, set by the scene messages (6 and 7 keep what lies outside
    // the map region).
    int32_t regionKind = 0;
    // The map region's size in tiles from the scene base.
    int32_t regionSize = kSceneTiles;
    // Set once a scene message placed the scene base, with the client clock at that moment.
    uint8_t originSet = 0;
    uint64_t originTimeMs = 0;
    // A ground move that waits for its square: (x, 0, z) of the requested point; all 0: none.
    Vector3f pendingGroundTarget;
    // Set by SetAngles and by the script operations that change a camera controller.
    uint8_t anglesChanged = 0;
    // The debug free camera is on; every mode change turns it off.
    uint8_t freeCameraFlag = 0;
    // The scene transition values (-1: unset) and the reference they go with; entering the game
    // unsets them.
    int32_t transitionValues[3] { -1, -1, -1 };
    SharedPtr<SceneMapSource> transitionReference;
    uint8_t transitionsEnabled = 1;
    // The cameras (null until CreateCameras) and what they are made with.
    std::unique_ptr<WorldCamera> camera;
    std::unique_ptr<ControlledCamera> alternateCamera;
    CameraEntityResolver cameraResolver;
    const FrameClock* cameraClock = nullptr;
    // The keys of the effects scripts queue on the alternate camera, and the paths they build.
    CameraEffectKeys effectKeys;
    CameraPathSet cameraPaths;
    // The camera's pending world-area load.
    WorldAreaRequest areaRequest;

    // Set by the load-start message: the first frame after the loading hold sends the load
    // acknowledgement, timed from ackStartMs.
    uint8_t ackPending = 0;
    uint64_t ackStartMs = 0;
    WorldFocus focus;
    // The world is loading after a jump: on when the load percentage falls below 20 in a tick in
    // which the focus jumped, off at 90.
    HysteresisFlag loadingHold { 20, 90, 0, 0, 0, false };
    uint64_t squareUpdateFlags = kSteadySquareFlags | kLoadingSquareFlags;

    // The debug pose the view comes from while fixedPoseSet is on; the cameras are not ticked
    // then. Written between frames.
    bool fixedPoseSet = false;
    CameraTransform fixedPose;
    // While set, the cover-dependent roof mode keeps the cut at the player's level whatever the
    // camera sees. Written from any thread.
    std::atomic<bool> keepLevel { false };
    RoofTileOverride roofOverride;
    // A world position the focus is held at; all 0: the camera's eye anchor.
    Vector3f focusOverride;
    // A one-shot request to acknowledge the world view's update stamp in the next frame that the
    // world camera drives.
    uint8_t viewStampAckRequested = 0;
    // The view and projection the last frame with a ready camera looked through, and the size of
    // the view it was fitted to: the mouse pick casts its rays through the picture on screen.
    // Unset until such a frame, and again after every application mode change.
    CameraMatrices lastView;
    int32_t lastViewWidth = 0;
    int32_t lastViewHeight = 0;
    bool lastViewSet = false;
};

} // namespace hvn
