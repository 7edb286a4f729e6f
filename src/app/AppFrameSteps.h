#pragma once

#include "app/FrameSteps.h"
#include "app/StatusBox.h"

#include <cstdint>

namespace hvn {

class HardwareProbe;
struct WorldAreaRequest;
class InventoryIconPreload;
class InventoryIconPreloadHost;
class KilnApp;
class PreloadList;

// What the loading texts show of the camera's pending world-area load: whether it runs, and the
// map-square build progress it reached (the highest of this load: rebuilt squares lower the
// scene's own figure).
void AddWorldPreload(StatusBox::Preloads& preloads, const WorldAreaRequest& request);

// The frame steps over the application's subsystem objects. A step whose object the
// application does not have yet (renderer, camera, scene, environment, characters, preloads)
// answers false and does nothing. The inventory-icon and auto-configuration steps run once the
// start-up hands over their objects (SetIconPreload, SetHardwareProbe).
//
// Main thread only.
class AppFrameSteps final : public FrameSteps {
public:
    explicit AppFrameSteps(KilnApp& app) : m_app(app) {}

    bool WidgetEvents() override;
    bool PendingResize() override;
    bool CanvasViewport() override;
    bool TextureManagers() override { return false; }
    // Adds the time since the last frame's reading of the monotonic clock to the animation
    // clock (nothing on the first frame).
    bool AnimationClock() override;
    bool BodySimulation(float) override { return false; }
    bool FirstFrameFullscreen() override;
    bool FreeCamera(float) override { return false; }
    // The audio manager's update, then the listener moved to the local player's character.
    bool Audio(float dt) override;
    bool EnvironmentWeights(float) override { return false; }
    bool MarkupImages() override { return false; }
    bool ShaderPreload() override;
    bool IconPreload() override;
    // Players change looks and animations between two frames (AppCharacterLoads.cpp).
    bool CharacterLoads() override;
    bool ReleaseEnteringMessage(StatusBox& status) override;
    bool AutoConfiguration() override;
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

    // The warm-up's objects, borrowed from their owner for as long as they are set (null: the
    // step is skipped).
    void SetIconPreload(InventoryIconPreload* preload, PreloadList* list, InventoryIconPreloadHost* host)
    {
        m_iconPreload = preload;
        m_iconList = list;
        m_iconHost = host;
    }
    void SetHardwareProbe(HardwareProbe* probe) { m_probe = probe; }

private:
    KilnApp& m_app;
    bool m_resizePending = true;
    // The monotonic clock at the last animation-clock step; 0 before the first.
    uint64_t m_lastClockReading = 0;
    InventoryIconPreload* m_iconPreload = nullptr;
    PreloadList* m_iconList = nullptr;
    InventoryIconPreloadHost* m_iconHost = nullptr;
    HardwareProbe* m_probe = nullptr;
};

} // namespace hvn
