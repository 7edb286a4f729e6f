#pragma once

#include "core/SharedPtr.h"
#include "renderer/map/MapView.h"

#include <cstdint>
#include <memory>

namespace hvn {

class Component;

// What the minimap reads of the world each frame: the scene, the camera controller's focus and
// the local player's character.
struct MinimapWorld {
    bool hasScene = false;
    // The scene's squares are loaded far enough for the map.
    bool sceneReady = false;
    bool controllerActive = false;
    float focusX = 0.0f;
    float focusY = 0.0f;
    float focusZ = 0.0f;
    bool hasPlayer = false;
    int32_t level = 0;
    float playerX = 0.0f;
    float playerY = 0.0f;
    float playerZ = 0.0f;
    // The character's footprint side in tiles.
    int32_t playerSize = 1;
};

// The clocks a minimap frame reads.
struct MinimapClock {
    // One count per 20 ms tick.
    uint32_t ticks = 0;
    // Frames drawn so far.
    int32_t frames = 0;
    uint64_t timeMs = 0;
};

// What the minimap component needs of the application: the application-wide minimap settings
// (display mode and the two stages of the zoom), the camera, the local player, the option menu,
// and the map view's sources over the registry and the world. The application provides it
// through the component services; tests provide their own.
//
// Main thread only.
class MinimapServices {
public:
    virtual ~MinimapServices() = default;

    // ---- Settings
    // 0 normal; 1 the map is drawn but offers no option and ignores the wheel; 2 a black box.
    [[nodiscard]] virtual int32_t Mode() = 0;
    // The zoom the wheel changes during the interface tick, and the one the tick's end commits
    // for drawing; both 1..7.
    [[nodiscard]] virtual float PendingZoom() = 0;
    virtual void SetPendingZoom(float zoom) = 0;
    [[nodiscard]] virtual float AppliedZoom() = 0;
    // The most recently created minimap; the settings' reset rebuilds its map while it lives.
    virtual void SetCurrentMinimap(const SharedPtr<Component>& minimap) = 0;

    // ---- Interface tick
    // False while the option menu is open and not taking options.
    [[nodiscard]] virtual bool MenuAcceptsOptions() = 0;
    // Adds the option for a tile the pointer is over: the ground target of a target mode that
    // takes ground targets, otherwise the walk option.
    virtual void AddTileOption(int32_t tileX, int32_t tileZ) = 0;

    // ---- Both
    // The active camera's yaw in radians; false (and 0) without a camera or while it is not ready.
    [[nodiscard]] virtual bool CameraYaw(float& yaw) = 0;
    [[nodiscard]] virtual MinimapWorld World() = 0;

    // ---- Frame
    // The scene's ground height at a point of a level.
    [[nodiscard]] virtual float GroundHeight(int32_t level, float x, float z) = 0;
    [[nodiscard]] virtual MinimapClock Clock() = 0;
    // A map view over the application's definitions, canvas and render targets for a component
    // of this size; null when there is no renderer.
    [[nodiscard]] virtual std::unique_ptr<MapView> MakeMapView(int32_t width, int32_t height) = 0;
    [[nodiscard]] virtual MapSceneSource& SceneSource() = 0;
    [[nodiscard]] virtual MapElementAreas& ElementAreas() = 0;
    // The markers drawn over the map; null when there are none.
    [[nodiscard]] virtual MapView::Overlay* Overlay() = 0;
};

} // namespace hvn
