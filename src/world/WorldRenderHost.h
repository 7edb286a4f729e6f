#pragma once

#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "world/WorldState.h"

#include <cstdint>

namespace hvn {

class CameraGround;
class ControlledCamera;

// The world view's rectangle on screen in pixels, top-left origin, already in output pixels.
struct WorldRenderRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The local player's character as the frame reads it.
struct WorldRenderPlayer {
    bool present = false;
    Vector3f position;
    int32_t level = 0;
    // The character's footprint in tiles.
    int32_t sizeTiles = 1;
};

// The view a frame renders: its transforms, its near and far planes, the visible level and the
// view flags of the main view.
struct WorldRenderView {
    CameraMatrices transforms;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    int32_t visibleLevel = 0;
    uint32_t flags = 0;
};

// What the world view's frame needs of the application, the scene and the renderer: the frame
// clock, the animation work of the overlay instances, the character tables, the script trigger of
// the camera's path events, and the scene-view, post-processing and overlay drawing. The frame
// decides the order, the camera, the focus, the near plane, the view and the loading hold; the
// host carries out each step on objects above the world. Main thread only.
class WorldRenderHost : public LoadAcknowledgementLink {
public:
    ~WorldRenderHost() override = default;

    [[nodiscard]] virtual int32_t FrameNumber() = 0;
    [[nodiscard]] virtual uint64_t NowMs() = 0;
    [[nodiscard]] virtual float FrameDeltaSeconds() = 0;

    // Starts the asynchronous animation work of every live overlay instance, and waits for it.
    virtual void StartAnimations(int32_t frame, uint64_t nowMs) = 0;
    virtual void JoinAnimations() = 0;

    // The world view's size: the current world-view component's, else the main context's in
    // interface pixels.
    virtual void ViewportSize(int32_t& width, int32_t& height) = 0;

    // Whether there is a current scene, its build mode, and its ground for the camera (null
    // without a scene).
    [[nodiscard]] virtual bool HasCurrentScene() = 0;
    [[nodiscard]] virtual int32_t SceneBuildMode() = 0;
    [[nodiscard]] virtual CameraGround* SceneGround() = 0;
    // The active camera's far plane for the current scene.
    [[nodiscard]] virtual double FarPlane(ControlledCamera& camera) = 0;

    // Acknowledges the world view's slot in the update-stamp table.
    virtual void AcknowledgeViewStamp() = 0;
    // Runs client-script trigger 76 with the path event id as its subject.
    virtual void RunCameraTrigger(int32_t id) = 0;

    // The players' and the NPCs' render transforms (the NPCs up to the first id without a
    // character) and the player model marks, nearest to the local player first.
    virtual void UpdateCharacterTransforms(int32_t frame) = 0;
    [[nodiscard]] virtual WorldRenderPlayer LocalPlayer() = 0;
    // The per-level declutter of levels 0 to 3 around the local player's tile.
    virtual void Declutter(int32_t tileX, int32_t tileZ) = 0;
    virtual void SetBobOffset(float offset) = 0;
    // The camera the frame looks through: the audio listener and the reports follow it.
    virtual void SetActiveCamera(ControlledCamera* camera) = 0;

    // The visible level of the frame (the roofs that come off toward the camera are hidden on the
    // way) and the ground options.
    [[nodiscard]] virtual int32_t UpdateVisibleLevel(ControlledCamera& camera, const WorldRenderPlayer& player) = 0;
    // The far plane widened to enclose the view settings' listed objects when both of their
    // effects ask for it; `farPlane` unchanged otherwise.
    [[nodiscard]] virtual float WidenFarPlane(const Matrix44& view, float farPlane) = 0;
    // The scene's focus position and the local player's see-through parameters.
    virtual void SetSceneFocus(const Vector3f& position) = 0;
    virtual void UpdateSeeThrough(const CameraMatrices& transforms, float dt) = 0;
    virtual void SetPlayerDistanceFade(float fade) = 0;

    // While the loading hold is on: the scene's view state is let go and its environment follows
    // the focus, without a view.
    virtual void HoldScene(const WorldFocus& focus, float nearPlane, float farPlane) = 0;
    // Without a scene the main target is cleared to transparent black.
    virtual void ClearMainTarget() = 0;
    // The six environment faces around the eye, when the scene manager captures them.
    virtual void CaptureEnvironmentFaces(const WorldRenderView& view) = 0;
    // The current scene's main view.
    virtual void RenderMainView(const WorldRenderView& view, const WorldFocus& focus) = 0;
    // Post-processing into `output` (bottom-left origin), then the two overlay passes.
    virtual void PostProcess(const WorldRenderRect& output, float dt, const CameraMatrices& transforms) = 0;
    virtual void DrawOverlays(const WorldRenderRect& output) = 0;
    // The main context's height in output pixels (for the bottom-left origin).
    [[nodiscard]] virtual int32_t OutputHeight() = 0;
};

} // namespace hvn
