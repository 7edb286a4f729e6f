#pragma once

#include "app/AppWorldPick.h"
#include "core/SharedPtr.h"
#include "ui/WorldViewServices.h"

#include <cstdint>
#include <functional>

namespace hvn {

class Component;
class ConfigDefinitions;
class DisplayScale;
class InterfaceManager;
class AppEntityOverlay;
class Canvas2D;
class MapSpriteSource;
class MiniMenu;
class RenderContext;
struct WorldRenderRect;
struct WorldState;

// The application's side of the world-view and compass components: where the world view lies on
// the canvas, the pick at the pointer into the option menu (through the application's pick host),
// and the world drawn into the component's rectangle by the world frame. Each object is read
// through its hook at each call, so remade ones are followed; a missing hook or a null answer is
// an object that is not there. Main thread only.
class AppWorldView final : public WorldViewServices {
public:
    struct Sources {
        std::function<WorldState*()> world;
        std::function<MiniMenu*()> menu;
        std::function<InterfaceManager*()> interfaces;
        // May answer null: every targeting condition then passes.
        std::function<const ConfigDefinitions*()> definitions;
        std::function<const DisplayScale*()> scale;
        // Whether there is a current scene.
        std::function<bool()> hasScene;
        // The world frame into a window rectangle (top-left origin, window pixels).
        std::function<void(const WorldRenderRect& rect)> renderWorld;
        // The context the world frame records on and the canvas the interfaces draw with: the
        // world goes to the window's own framebuffer whatever the interfaces draw into, and what
        // was bound, and the canvas's clip, come back after it. Null: nothing is rebound.
        std::function<RenderContext*()> context;
        std::function<Canvas2D*()> canvas;
        // The pointer's window position of this tick's input; false when none is queued.
        std::function<bool(float& x, float& y)> tickPointer;
        // Whether the application is in the game (its world-state word).
        std::function<bool()> worldLoaded;
        // The compass's sprite file id (the sprite cache's; -1 or a missing hook: none) and where
        // sprite files come from and are placed (null: nothing loads).
        std::function<int32_t()> compassSpriteId;
        std::function<MapSpriteSource*()> spriteFiles;
        // The overlay drawn over the world and its walk over the characters; null: none.
        std::function<AppEntityOverlay*()> overlay;
    };

    AppWorldView(Sources sources, AppWorldPickHost::Sources pick);

    // The world-view component the last interface tick named current; empty when none did.
    [[nodiscard]] SharedPtr<Component> CurrentView() const { return m_currentView.Lock(); }
    // The scene-view rectangle of the current world view, in canvas units.
    [[nodiscard]] const ViewRect& SceneViewRect() const { return m_sceneViewRect; }
    // The rectangle the last RenderWorld drew into, in window pixels; empty before any.
    [[nodiscard]] const ViewRect& LastRenderRect() const { return m_lastRenderRect; }
    [[nodiscard]] AppWorldPickHost& PickHost() { return m_pick; }
    // Whether a world-view component drew the world since the flag was last taken; taking it
    // clears it.
    [[nodiscard]] bool TakeWorldViewDrawn();

    // Interface tick.
    void SetCurrentWorldView(const SharedPtr<Component>& view) override;
    void SetSceneViewRect(const ViewRect& rect) override;
    void MaxViewSize(int32_t& width, int32_t& height) override;
    [[nodiscard]] bool MenuOpen() override;
    [[nodiscard]] bool MenuShowsOptions() override;
    void KeepSceneHighlights() override;
    [[nodiscard]] bool TickPointer(float& x, float& y) override;
    void WindowToCanvas(float& x, float& y) override;
    void PickInWorldView(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void OfferPickOptions() override;

    // Frame.
    [[nodiscard]] bool WorldViewSwitch() override;
    [[nodiscard]] bool HasScene() override;
    [[nodiscard]] bool SceneWorldDrawn() override { return m_sceneWorldDrawn; }
    void ClearSceneWorldDrawn() override { m_sceneWorldDrawn = false; }
    [[nodiscard]] bool WorldLoaded() override;
    void CanvasRectToWindow(ViewRect& rect) override;
    void WindowSizeInCanvas(int32_t& width, int32_t& height) override;
    [[nodiscard]] float RenderFactor() override { return 1.0f; }
    void RenderWorld(const ViewRect& windowRect) override;
    [[nodiscard]] EntityOverlay* Overlay() override;
    [[nodiscard]] OverheadIconPass* IconPass() override;
    [[nodiscard]] bool OverlayTextHeight(int32_t& height) override;
    void VisitCharacters(OverheadIconPass& pass) override;
    void SetWorldViewDrawn() override { m_worldViewDrawn = true; }

    // Compass.
    [[nodiscard]] bool CameraYaw(float& yaw) override;
    [[nodiscard]] SpriteRefPtr LoadCompassSprite() override;
    [[nodiscard]] OverlaySprite DescribeSprite(const SpriteRefPtr& sprite) override;

    // The pointer is over an opaque interface component: the world is not under it, so the
    // option menu's kept pick goes (the next pick over the world makes a new one).
    void PointerLeftWorld();

private:
    // The target-mode context of one menu build; `interfaces` is set to the manager, or null.
    [[nodiscard]] WorldOptionContext OptionContext(InterfaceManager*& interfaces) const;

    Sources m_sources;
    AppWorldPickHost m_pick;
    WeakPtr<Component> m_currentView;
    ViewRect m_sceneViewRect;
    ViewRect m_lastRenderRect;
    bool m_sceneWorldDrawn = false;
    bool m_worldViewDrawn = false;
    // Where the last pick looked, for a pick made again when its kept entities are gone.
    struct LastPick {
        bool valid = false;
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    } m_lastPick;
    int32_t m_pickStamp = 0;
    // The scene's entities while the list is open; kept to reuse its storage.
    WorldPickInput m_keptEntities;
};

} // namespace hvn
