// The world frame's own steps beside a bare GL frame.
//
// WorldFrame/kiln: one WorldState::Render of a 1280 x 720 world view with both cameras ready
// (fixed eye and look point), a local player to focus, fade and declutter around, and a host
// that draws no scene view, post-processing or overlays: the camera tick, the focus and loading
// hold, the near plane, the view and projection, the player fade and the step order, then the
// same clear and present of a 1280 x 720 pbuffer (Mesa surfaceless EGL, the software renderer
// without a GPU) and glFinish as the reference. WorldFrame/reference: that clear, present and
// glFinish alone. The heap allocations of the warmed-up frames are counted (target 0), and the
// time of Render alone is a counter of the kiln side.
#include "core/Allocator.h"
#include "core/FrameClock.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

#include "BenchRatio.h"
#include "SurfacelessGl.h"

#include <GL/gl.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace {

using namespace hvn;

// Every step of the frame answered without drawing anything.
class NoDrawRenderHost final : public WorldRenderHost {
public:
    int32_t FrameNumber() override { return frame; }
    uint64_t NowMs() override { return nowMs; }
    float FrameDeltaSeconds() override { return 0.02f; }
    void StartAnimations(int32_t, uint64_t) override {}
    void JoinAnimations() override {}
    void ViewportSize(int32_t& width, int32_t& height) override
    {
        width = 1280;
        height = 720;
    }
    bool HasCurrentScene() override { return true; }
    int32_t SceneBuildMode() override { return 3; }
    CameraGround* SceneGround() override { return nullptr; }
    double FarPlane(ControlledCamera&) override { return 20000.0; }
    void AcknowledgeViewStamp() override {}
    void RunCameraTrigger(int32_t) override {}
    void UpdateCharacterTransforms(int32_t) override {}
    WorldRenderPlayer LocalPlayer() override { return player; }
    void Declutter(int32_t, int32_t) override {}
    void SetBobOffset(float) override {}
    void SetActiveCamera(ControlledCamera*) override {}
    int32_t UpdateVisibleLevel(ControlledCamera&, const WorldRenderPlayer&) override { return 4; }
    float WidenFarPlane(const Matrix44&, float farPlane) override { return farPlane; }
    void SetSceneFocus(const Vector3f&) override {}
    void UpdateSeeThrough(const CameraMatrices&, float) override {}
    void SetPlayerDistanceFade(float value) override { fade = value; }
    void HoldScene(const WorldFocus&, float, float) override {}
    void ClearMainTarget() override {}
    void CaptureEnvironmentFaces(const WorldRenderView&) override {}
    void RenderMainView(const WorldRenderView& view, const WorldFocus&) override { drawnLevel = view.visibleLevel; }
    void PostProcess(const WorldRenderRect&, float, const CameraMatrices&) override {}
    void DrawOverlays(const WorldRenderRect&) override {}
    int32_t OutputHeight() override { return 720; }
    bool IsConnected() override { return false; }
    void SendLoadAcknowledgement(const std::array<uint8_t, 4>&) override {}
    void ResetPicking() override {}

    int32_t frame = 0;
    uint64_t nowMs = 0;
    WorldRenderPlayer player;
    float fade = -1.0f;
    int32_t drawnLevel = -1;
};

void Ready(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
{
    camera.SetEyeController(CameraEyeController::kFixed, true);
    camera.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
    static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
}

void BareFrame(const bench::SurfacelessPbuffer& gl, int32_t frame)
{
    glClearColor(float(frame % 2), 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    eglSwapBuffers(gl.display, gl.surface);
    glFinish();
}

void FrameKiln(benchmark::State& state)
{
    bench::SurfacelessPbuffer gl;
    if (!gl.Create()) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    FrameClock clock;
    clock.TickAt(5000000000ull);
    WorldState world;
    world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
    Ready(*world.camera, {10496.0, 1500.0, 8000.0}, {10496.0, 100.0, 10496.0});
    Ready(*world.alternateCamera, {10496.0, 1500.0, 8000.0}, {10496.0, 100.0, 10496.0});
    world.camera->SetState(WorldState::kCameraFollowing);
    NoDrawRenderHost host;
    host.player.present = true;
    host.player.position = {10496.0f, 105.0f, 10496.0f};
    for (int i = 0; i < 4; ++i) {
        ++host.frame;
        host.nowMs += 20;
        world.Render({0, 0, 1280, 720}, host);
    }
    if (host.drawnLevel != 4) {
        state.SkipWithError("the frame drew no main view");
        return;
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    double renderSeconds = 0.0;
    for (auto _ : state) {
        ++host.frame;
        host.nowMs += 20;
        const auto start = std::chrono::steady_clock::now();
        world.Render({0, 0, 1280, 720}, host);
        renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        BareFrame(gl, host.frame);
    }
    state.counters["heap_allocs_per_frame"] =
        double(SystemAllocator::AllocationCount() - before) / double(state.iterations());
    // The world frame's own steps alone, without the clear and present.
    state.counters["render_us_per_frame"] = renderSeconds * 1e6 / double(state.iterations());
}

void FrameReference(benchmark::State& state)
{
    bench::SurfacelessPbuffer gl;
    if (!gl.Create()) {
        state.SkipWithError("no surfaceless EGL context");
        return;
    }
    int32_t frame = 0;
    for (auto _ : state)
        BareFrame(gl, ++frame);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("WorldFrame", FrameKiln, FrameReference);
    return hvn::bench::RunPairs(argc, argv);
}
