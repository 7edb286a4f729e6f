#pragma once

#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/HeadProjection.h"
#include "ui/OverlayPainter.h"

#include <cstdint>

namespace hvn {

class Component;
class EntityOverlay;
class OverheadIconPass;

// What the world-facing components (the world view and the compass) need of the application:
// the scene manager, the camera, the mini menu's picking, the world render and the overlays.
// The application provides it through the component services; tests provide their own.
//
// Main thread only.
class WorldViewServices {
public:
    virtual ~WorldViewServices() = default;

    // ---- Interface tick
    // The interface manager's current world view; empty when the component is going.
    virtual void SetCurrentWorldView(const SharedPtr<Component>& view) = 0;
    // The view rectangle for the scene manager, in canvas units.
    virtual void SetSceneViewRect(const ViewRect& rect) = 0;
    // The camera's largest view.
    virtual void MaxViewSize(int32_t& width, int32_t& height) = 0;
    [[nodiscard]] virtual bool MenuOpen() = 0;
    [[nodiscard]] virtual bool MenuShowsOptions() = 0;
    // Keeps the highlight of every entity of the current scene as it was last frame.
    virtual void KeepSceneHighlights() = 0;
    // The window position of the pointer in this tick's input snapshot; false when none is queued.
    [[nodiscard]] virtual bool TickPointer(float& x, float& y) = 0;
    virtual void WindowToCanvas(float& x, float& y) = 0;
    // Casts the pick ray at (x, y) inside a world view of width x height.
    virtual void PickInWorldView(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Offers again the options of the entity picks (list 0) and tile picks (list 1) of the last pick.
    virtual void OfferPickOptions() = 0;

    // ---- Frame
    // The interface manager's world-view switch.
    [[nodiscard]] virtual bool WorldViewSwitch() = 0;
    [[nodiscard]] virtual bool HasScene() = 0;
    [[nodiscard]] virtual bool SceneWorldDrawn() = 0;
    virtual void ClearSceneWorldDrawn() = 0;
    // The application's world-state word is non-zero.
    [[nodiscard]] virtual bool WorldLoaded() = 0;
    virtual void CanvasRectToWindow(ViewRect& rect) = 0;
    // The window's size in canvas units.
    virtual void WindowSizeInCanvas(int32_t& width, int32_t& height) = 0;
    [[nodiscard]] virtual float RenderFactor() = 0;
    // Renders the world into the window rectangle on the device's default target, then restores
    // the binding and the canvas's clip.
    virtual void RenderWorld(const ViewRect& windowRect) = 0;
    // The application's overlay and icon pass; null when it has none.
    [[nodiscard]] virtual EntityOverlay* Overlay() = 0;
    [[nodiscard]] virtual OverheadIconPass* IconPass() = 0;
    // Top plus bottom extent of the overlay font; false while it is not loaded.
    [[nodiscard]] virtual bool OverlayTextHeight(int32_t& height) = 0;
    // Runs the icon pass's player visitor over the players and its NPC visitor over the NPCs.
    virtual void VisitCharacters(OverheadIconPass& pass) = 0;
    virtual void SetWorldViewDrawn() = 0;

    // ---- Compass
    // The active camera's yaw; false (and 0) without a camera or while it is not ready.
    [[nodiscard]] virtual bool CameraYaw(float& yaw) = 0;
    // The compass sprite file fetched, decoded and added to the atlas; empty until the archive
    // answers and the file decodes.
    [[nodiscard]] virtual SpriteRefPtr LoadCompassSprite() = 0;
    // The drawn size and texture of an atlas entry; not loaded while the atlas has not placed it.
    [[nodiscard]] virtual OverlaySprite DescribeSprite(const SpriteRefPtr& sprite) = 0;
};

} // namespace hvn
