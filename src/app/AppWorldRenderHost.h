#pragma once

#include "audio/ListenerCamera.h"
#include "camera/SceneCameraGround.h"
#include "core/CameraMatrices.h"
#include "scene/CharacterDeclutter.h"
#include "world/SeeThrough.h"
#include "world/WorldRenderHost.h"

#include <functional>
#include <memory>
#include <optional>

namespace hvn {

class AppWorldHost;
class ClientPlacedObjectServices;
class FrameBuffer;
class WorldSceneViews;
struct Subsystems;

// The audio listener's view of the camera the world frame looks through: its heading, 0 while
// there is none.
class ActiveListenerCamera final : public ListenerCamera {
public:
    void SetCamera(ControlledCamera* camera) { m_camera = camera; }
    [[nodiscard]] ControlledCamera* Camera() const { return m_camera; }
    [[nodiscard]] float GetListenerYaw() const override;

private:
    ControlledCamera* m_camera = nullptr;
};

// The world frame's side of the application: the frame clock, the character tables, the
// scripts' camera trigger, the audio listener and the reports' camera, and the scene views over
// the renderer. The world host answers the load acknowledgement and the local player. Objects are
// read from the subsystems at each call, so remade ones are followed. Main thread only.
class AppWorldRenderHost final : public WorldRenderHost {
public:
    struct Hooks {
        std::function<int32_t()> frameNumber;
        // The size of the current world-view component; false while there is none (the main
        // context's size is used then).
        std::function<bool(int32_t& width, int32_t& height)> worldViewSize;
    };

    AppWorldRenderHost(Subsystems& subsystems, AppWorldHost& world, Hooks hooks);
    ~AppWorldRenderHost() override;
    AppWorldRenderHost(const AppWorldRenderHost&) = delete;
    AppWorldRenderHost& operator=(const AppWorldRenderHost&) = delete;

    [[nodiscard]] const ActiveListenerCamera& Listener() const { return m_listener; }

    int32_t FrameNumber() override;
    uint64_t NowMs() override;
    float FrameDeltaSeconds() override;
    void StartAnimations(int32_t frame, uint64_t nowMs) override;
    void JoinAnimations() override;
    void ViewportSize(int32_t& width, int32_t& height) override;
    bool HasCurrentScene() override;
    int32_t SceneBuildMode() override;
    CameraGround* SceneGround() override;
    double FarPlane(ControlledCamera& camera) override;
    void AcknowledgeViewStamp() override;
    void RunCameraTrigger(int32_t id) override;
    void UpdateCharacterTransforms(int32_t frame) override;
    WorldRenderPlayer LocalPlayer() override;
    void Declutter(int32_t tileX, int32_t tileZ) override;
    void SetBobOffset(float offset) override;
    void SetActiveCamera(ControlledCamera* camera) override;
    int32_t UpdateVisibleLevel(ControlledCamera& camera, const WorldRenderPlayer& player) override;
    float WidenFarPlane(const Matrix44& view, float farPlane) override;
    void SetSceneFocus(const Vector3f& position) override;
    void UpdateSeeThrough(const CameraMatrices& transforms, float dt) override;
    void SetPlayerDistanceFade(float fade) override;
    void HoldScene(const WorldFocus& focus, float nearPlane, float farPlane) override;
    void ClearMainTarget() override;
    void CaptureEnvironmentFaces(const WorldRenderView& view) override;
    void RenderMainView(const WorldRenderView& view, const WorldFocus& focus) override;
    void PostProcess(const WorldRenderRect& output, float dt, const CameraMatrices& transforms) override;
    void DrawOverlays(const WorldRenderRect& output) override;
    int32_t OutputHeight() override;

    bool IsConnected() override;
    void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) override;
    void ResetPicking() override;

    // The camera and size of the last main view drawn; false before any.
    [[nodiscard]] bool LastMainView(CameraMatrices& camera, int32_t& width, int32_t& height) const;
    // The local player's see-through as the last frame measured and placed it: the meter, and
    // the cut-out's two shader vectors (also handed to the renderer's stipple cut-out effect)
    // and the player's farthest view depth.
    [[nodiscard]] const SeeThroughMeter& SeeThroughState() const { return m_seeThroughMeter; }
    [[nodiscard]] const SeeThroughValues& SeeThroughOutput() const { return m_seeThrough; }

    // How many main views the scene views have drawn; 0 before any.
    [[nodiscard]] uint64_t RenderedMainViews() const;
    // The target the main view draws into; null while it goes straight into the window.
    [[nodiscard]] FrameBuffer* MainTarget();

private:
    [[nodiscard]] Scene* CurrentScene() const;
    // The scene views of the current renderer; null without one.
    [[nodiscard]] WorldSceneViews* SceneViews();

    Subsystems& m_subsystems;
    AppWorldHost& m_world;
    Hooks m_hooks;
    ActiveListenerCamera m_listener;
    std::optional<SceneCameraGround> m_ground;
    std::unique_ptr<WorldSceneViews> m_sceneViews;
    // Placed scenery (single objects and banded groups) files its models through these: without
    // them no placed object draws.
    std::unique_ptr<ClientPlacedObjectServices> m_placedObjects;
    // Which characters sharing a tile are drawn; its maps are kept between frames.
    CharacterDeclutter m_declutter;
    std::optional<CameraMatrices> m_lastCamera;
    int32_t m_lastWidth = 0;
    int32_t m_lastHeight = 0;
    SeeThroughMeter m_seeThroughMeter;
    SeeThroughValues m_seeThrough;
};

} // namespace hvn
