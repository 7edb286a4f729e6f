#pragma once

#include "app/AppMinimapOverlay.h"
#include "app/AppMinimapSources.h"
#include "core/SharedPtr.h"
#include "renderer/map/MapSceneSquares.h"
#include "ui/MinimapServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class Canvas2D;
class Component;
class ComponentIndex;
class ConfigDefinitions;
class InterfaceManager;
class MapCanvas2D;
class MiniMenu;
class PlacementRecord;
class RenderTargetSet;
class Renderer;
class Scene;
class SceneEntity;
struct MinimapState;
struct WorldState;

// The application's side of the minimap component: the application-wide minimap settings (the
// display mode and the two stages of the zoom), the camera and local player it follows, the tile
// option it offers the option menu, and the map view over the registry, the current scene and the
// renderer's canvas and shared targets. Each object is read through its hook at each call, so
// remade ones are followed; a missing hook or a null answer is an object that is not there.
//
// Main thread only.
class AppMinimap final : public MinimapServices {
public:
    struct Sources {
        std::function<WorldState*()> world;
        std::function<MiniMenu*()> menu;
        std::function<InterfaceManager*()> interfaces;
        std::function<const ConfigDefinitions*()> definitions;
        std::function<Scene*()> scene;
        // The local player's character; null without one.
        std::function<SceneEntity*()> player;
        // The renderer, its canvas and shared targets; null without a renderer.
        std::function<Renderer*()> renderer;
        std::function<Canvas2D*()> canvas;
        std::function<RenderTargetSet*()> targets;
        // Ticks run so far, one per 20 ms.
        std::function<uint32_t()> ticks;
        // The minimap state the server's messages set (display mode, destination flag); null
        // without a session: the mode is then this object's own.
        std::function<MinimapState*()> state;
        std::function<ComponentIndex*()> changes;
        // What the overlay over the map reads; its definitions, state and ticks are the ones
        // above.
        std::function<SpriteCache*()> sprites;
        // The client variables map elements read.
        std::function<VarDomain*()> clientVars;
        // The sprite archive and the interface atlas map-scene sprites are placed in.
        std::function<TextureGroupSource*()> spriteGroups;
        std::function<SpriteAtlas*()> atlas;
        std::function<const TileEntityRegistry*()> stacks;
        std::function<const EntityHashTable*()> npcs;
        std::function<const EntityTable*()> players;
        std::function<int32_t()> localIndex;
        std::function<const PlayerNameList*()> names;
        std::function<const MarkerIconSet*()> markers;
        // The world map areas whose element lists the map shows, and how a list is fetched.
        std::function<const WorldMapAreaList*()> worldMapAreas;
        AppMinimapAreas::ElementFile areaElementFile;
    };
    // Ground targets: the target mode bit of components whose targets include the ground.
    static constexpr uint32_t kGroundTargetBit = 0x40;

    explicit AppMinimap(Sources sources);
    ~AppMinimap() override;

    // The interface tick's end: the wheel's zoom is what the next frames draw.
    void CommitZoom() { m_appliedZoom = m_pendingZoom; }
    // A server's display mode byte, modulo 3.
    void SetMode(int32_t mode);
    // A world change: mode 0, no destination flag, and the current minimap's map is rebuilt at
    // its next frame.
    void Reset();
    // The current minimap's map is rebuilt at its next frame (a new scene or a changed region);
    // nothing without a minimap showing a map.
    void RebuildMapView();
    // A placed object a server added or removed: the current minimap's map is drawn again around
    // it; nothing without a minimap showing a map.
    void OnPlacementChange(const PlacementRecord& record);
    // What the map view is told of such a record: its level, tile, rotation and object (-1 for a
    // removal).
    [[nodiscard]] static MapPlacementChange PlacementChangeOf(const PlacementRecord& record);
    // What the map views read of the registry.
    [[nodiscard]] AppMinimapDefinitions& Definitions() { return m_definitions; }
    // What the map views collect their elements from.
    [[nodiscard]] AppMinimapAreas& Areas() { return m_areas; }
    // The minimap most recently made; empty when it is gone.
    [[nodiscard]] SharedPtr<Component> CurrentMinimap() const { return m_current.Lock(); }

    // MinimapServices.
    [[nodiscard]] int32_t Mode() override;
    [[nodiscard]] float PendingZoom() override { return m_pendingZoom; }
    void SetPendingZoom(float zoom) override { m_pendingZoom = zoom; }
    [[nodiscard]] float AppliedZoom() override { return m_appliedZoom; }
    void SetCurrentMinimap(const SharedPtr<Component>& minimap) override { m_current = minimap; }
    [[nodiscard]] bool MenuAcceptsOptions() override;
    void AddTileOption(int32_t tileX, int32_t tileZ) override;
    [[nodiscard]] bool CameraYaw(float& yaw) override;
    [[nodiscard]] MinimapWorld World() override;
    [[nodiscard]] float GroundHeight(int32_t level, float x, float z) override;
    [[nodiscard]] MinimapClock Clock() override;
    [[nodiscard]] std::unique_ptr<MapView> MakeMapView(int32_t width, int32_t height) override;
    [[nodiscard]] MapSceneSource& SceneSource() override { return m_scene; }
    [[nodiscard]] MapElementAreas& ElementAreas() override { return m_areas; }
    [[nodiscard]] MapView::Overlay* Overlay() override { return &m_overlay.Overlay(); }

private:
    [[nodiscard]] MinimapState* State() const { return m_sources.state ? m_sources.state() : nullptr; }

    Sources m_sources;
    AppMinimapSpriteSource m_sceneSprites;
    AppMinimapDefinitions m_definitions;
    MapSceneSquares m_scene;
    AppMinimapAreas m_areas;
    AppMinimapOverlay m_overlay;
    // The canvas adapters the map views draw through, one per canvas met.
    std::vector<std::unique_ptr<MapCanvas2D>> m_canvases;
    Canvas2D* m_canvasOf = nullptr;
    WeakPtr<Component> m_current;
    int32_t m_mode = 0;
    float m_pendingZoom = 1.0f;
    float m_appliedZoom = 1.0f;
    int32_t m_frames = 0;
};

} // namespace hvn
