/*
 * Stands in for the two service interfaces the minimap component talks to, so a test can drive it
 * without the application. The test writes public fields, the component reads them through the
 * overridden getters, and what the component reports back lands in other fields for the test to
 * check. MinimapComponentServices hands out the MinimapServices link it was given, which is how a
 * component reaches the fake minimap link. StandingWorld supplies a filled world value to assign
 * to the fake's world field.
 */
#pragma once

// The minimap's application link from tables: settings, camera, world and clock as plain fields,
// the options it was asked to add, and map views made over the sources the test hands in.

#include "ui/ComponentServices.h"
#include "ui/MinimapServices.h"

#include <memory>
#include <vector>

namespace kiln_test {

struct MinimapTileOption {
    int32_t tileX = 0;
    int32_t tileZ = 0;
};

class FakeMinimapServices final : public hvn::MinimapServices {
public:
    // The four sources are kept as references, so they must outlive this object.
    FakeMinimapServices(hvn::MapDefinitionSource& definitionSource, hvn::MapCanvas& mapCanvas,
                        hvn::MapSceneSource& sceneSource, hvn::MapElementAreas& elementAreas)
        : definitions(definitionSource)
        , canvas(mapCanvas)
        , scene(sceneSource)
        , areas(elementAreas)
    {
    }
    int32_t Mode() override { return mode; }
    float PendingZoom() override { return pendingZoom; }
    // Leaves appliedZoom alone: a test that wants the zoom to take effect sets that field itself.
    void SetPendingZoom(float zoom) override { pendingZoom = zoom; }
    float AppliedZoom() override { return appliedZoom; }
    void SetCurrentMinimap(const hvn::SharedPtr<hvn::Component>& minimap) override { current = minimap; }
    bool MenuAcceptsOptions() override { return menuAccepts; }
    // Does not look at menuAccepts, so a call made while the menu refuses options is still
    // recorded. Duplicates are kept, in call order.
    void AddTileOption(int32_t tileX, int32_t tileZ) override { options.push_back({ tileX, tileZ }); }
    // The yaw is written even when hasYaw is false; only the return value tells the caller whether
    // there is one.
    bool CameraYaw(float& out) override
    {
        out = yaw;
        return hasYaw;
    }
    hvn::MinimapWorld World() override { return world; }
    float GroundHeight(int32_t, float, float) override { return groundHeight; }
    hvn::MinimapClock Clock() override { return clock; }
    std::unique_ptr<hvn::MapView> MakeMapView(int32_t width, int32_t height) override
    {
        // Counted so that a test can tell a reused view from one made again.
        ++viewsMade;
        return std::make_unique<hvn::MapView>(targets, definitions, canvas, width, height, 4);
    }
    hvn::MapSceneSource& SceneSource() override { return scene; }
    hvn::MapElementAreas& ElementAreas() override { return areas; }
    hvn::MapView::Overlay* Overlay() override { return nullptr; }

    int32_t mode = 0;
    float pendingZoom = 1.0f;
    float appliedZoom = 1.0f;
    bool menuAccepts = true;
    bool hasYaw = true;
    float yaw = 0.0f;
    float groundHeight = 0.0f;
    hvn::MinimapWorld world;
    hvn::MinimapClock clock;
    // Weak, so the fake does not keep the minimap alive.
    hvn::WeakPtr<hvn::Component> current;
    std::vector<MinimapTileOption> options;
    int viewsMade = 0;
    hvn::RenderTargetSet* targets = nullptr;
    hvn::MapDefinitionSource& definitions;
    hvn::MapCanvas& canvas;
    hvn::MapSceneSource& scene;
    hvn::MapElementAreas& areas;
};

class MinimapComponentServices final : public hvn::ComponentServices {
public:
    explicit MinimapComponentServices(hvn::MinimapServices* link) : m_link(link) {}
    void SetKeyboardFocus(hvn::FocusTarget*) override {}
    void ClearKeyboardFocus() override {}
    hvn::SharedPtr<hvn::FontFace> FaceOfFont(int32_t) override { return {}; }
    hvn::Clipboard* SystemClipboard() override { return nullptr; }
    void PointerPosition(int32_t& x, int32_t& y) override
    {
        x = pointerX;
        y = pointerY;
    }
    // Reports no press and leaves both outputs unwritten.
    bool PendingPress(int32_t&, int32_t&) override { return false; }
    int32_t WheelNotches() const override { return wheel; }
    int32_t CanvasHeight() const override { return 768; }
    hvn::MinimapServices* MinimapLink() override { return m_link; }

    int32_t pointerX = 0;
    int32_t pointerY = 0;
    int32_t wheel = 0;

private:
    hvn::MinimapServices* m_link;
};

// A world with a scene, an active camera and the player standing in the middle of square (50, 50).
inline hvn::MinimapWorld StandingWorld()
{
    hvn::MinimapWorld world;
    world.hasScene = true;
    world.sceneReady = true;
    world.controllerActive = true;
    world.hasPlayer = true;
    world.level = 0;
    // 50 * 32768 = 1638400 is the square's edge and 16384 half its side; with the further 256 the
    // result is 1655040, which a float holds exactly. Focus and player share the point.
    world.playerX = world.focusX = 50.0f * 32768.0f + 16384.0f + 256.0f;
    world.playerZ = world.focusZ = 50.0f * 32768.0f + 16384.0f + 256.0f;
    world.playerY = 300.0f;
    return world;
}

} // namespace kiln_test
