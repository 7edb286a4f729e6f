#pragma once

#include "app/FrameSteps.h"

namespace hvn {

class KilnApp;

// The frame steps over the application's subsystem objects. A step whose object the
// application does not have yet (renderer, camera, scene, environment, characters, preloads)
// answers false and does nothing. The shader, inventory-icon and auto-configuration preload
// steps belong to the start-up warm-up and are skipped here.
//
// Main thread only.
class AppFrameSteps final : public FrameSteps {
public:
    explicit AppFrameSteps(KilnApp& app) : m_app(app) {}

    bool WidgetEvents() override;
    bool PendingResize() override;
    bool CanvasViewport() override;
    bool TextureManagers() override { return false; }
    bool AnimationClock() override { return false; }
    bool BodySimulation(float) override { return false; }
    bool FirstFrameFullscreen() override;
    bool FreeCamera(float) override { return false; }
    bool Audio(float) override { return false; }
    bool EnvironmentWeights(float) override { return false; }
    bool MarkupImages() override { return false; }
    bool ShaderPreload() override { return false; }
    bool IconPreload() override { return false; }
    bool CharacterLoads() override { return false; }
    bool ReleaseEnteringMessage(StatusBox& status) override;
    bool AutoConfiguration() override { return false; }
    bool InterfacePass(float frameSeconds) override;
    // The overlay column and the open console, over the interfaces.
    bool DeveloperTools() override;
    bool WorldText() override { return false; }
    bool BlendState() override;
    bool LoadingTexts(StatusBox& status) override;
    bool DrawStatusBox(StatusBox& status) override;
    bool WorldViewUpkeep(StatusBox&) override { return false; }

    // A new renderer owes the main context one forced resize, done by the next frame whose
    // context is live.
    void MarkResizePending() { m_resizePending = true; }
    [[nodiscard]] bool IsResizePending() const { return m_resizePending; }

private:
    KilnApp& m_app;
    bool m_resizePending = true;
};

} // namespace hvn
