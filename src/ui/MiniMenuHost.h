#pragma once

#include "core/SharedPtr.h"
#include "textures/sprites/SpriteCache.h"

#include <cstdint>

namespace hvn {

class InterfaceManager;
class MenuTargetEntity;
struct MouseEvent;
class MouseState;
class ServerConnection;

// The five input bindings of the client settings, in their order.
enum class MenuBinding : uint8_t { Select, Secondary, Open, MenuClick, PreferSecond };

// What the option menu needs of the application around it: input, the interface manager, the
// settings' bindings, the game connection and the local player. The application implements it;
// tests implement it in code. Main thread only.
class MiniMenuHost {
public:
    virtual ~MiniMenuHost() = default;

    [[nodiscard]] virtual MouseState* Mouse() = 0;
    // Window pixels to canvas pixels.
    virtual void WindowToCanvas(float& x, float& y) const = 0;
    [[nodiscard]] virtual int32_t CanvasWidth() const = 0;
    [[nodiscard]] virtual int32_t CanvasHeight() const = 0;
    // A binding tested with the event; an absent binding never matches.
    [[nodiscard]] virtual bool BindingMatches(MenuBinding binding, const MouseEvent* event) = 0;
    // The interface manager's menu input area in window pixels (all zero: the whole window).
    virtual void MenuInputArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const = 0;
    [[nodiscard]] virtual bool MenuOnClickFlag() const = 0;
    // A pressed or dragged component is held, or the input-hold count is above 0.
    [[nodiscard]] virtual bool InputBusy() const = 0;
    [[nodiscard]] virtual int32_t AppMode() const = 0;
    [[nodiscard]] virtual int32_t Language() const = 0;
    [[nodiscard]] virtual int32_t TickCount() const = 0;
    [[nodiscard]] virtual bool TargetModeActive() const = 0;
    virtual void CancelTargetMode() = 0;
    [[nodiscard]] virtual int32_t DefaultOptionCursor() const = 0;
    // The client settings' always-open byte.
    [[nodiscard]] virtual bool AlwaysOpen() const = 0;
    // The scene manager's menu-open byte.
    virtual void SetSceneMenuOpen(bool open) = 0;
    // The menu trigger script of a subject (0 open, 1 close): false when there is none, else it
    // was run (or deferred) with the arguments and the budget.
    virtual bool RunMenuScript(int32_t subject, const int32_t* arguments, int32_t count, int32_t budget) = 0;

    // The walk action's needs. False without a local player.
    [[nodiscard]] virtual bool LocalPlayer(int32_t& privilege, int32_t& level, float& posX, float& posY) const = 0;
    // Keyboard modifiers: bit 0 shift, bit 2 ctrl.
    [[nodiscard]] virtual int32_t KeyModifiers() const = 0;
    // The game connection; null when not connected.
    [[nodiscard]] virtual ServerConnection* GameConnection() = 0;
    virtual void ExecuteTeleport(int32_t level, int32_t tileX, int32_t tileY) = 0;

    // The option actions' needs.
    // The local player's index in the player table, or -1.
    [[nodiscard]] virtual int32_t LocalPlayerIndex() const = 0;
    // The level of the local player's entity; false while the player is not in the world.
    [[nodiscard]] virtual bool LocalEntityLevel(int32_t& level) const = 0;
    // The world position (truncated) and level of the entity in a player-table slot; false for
    // an index outside the table or an empty slot.
    [[nodiscard]] virtual bool PlayerPosition(int32_t index, int32_t& worldX, int32_t& worldZ,
                                              int32_t& level) const = 0;
    // The destination marker at a point in world units, or following an entity (a marker value
    // of -1 lets the marker use the ground sprite).
    virtual void MarkDestinationAtTile(int32_t worldX, int32_t worldZ, int32_t level) = 0;
    virtual void MarkDestinationAtEntity(const SharedPtr<MenuTargetEntity>& entity, int32_t level,
                                         int32_t markerValue) = 0;
    // Runs a map element's client-script trigger (10 to 14) with the element and its category.
    virtual void RunMapElementTrigger(int32_t trigger, int32_t subject, int32_t category) = 0;
    // The interface manager the component options, continue and target mode go to; null when
    // there is none.
    [[nodiscard]] virtual InterfaceManager* Interfaces() = 0;
    // The sprite width of an icon id (the sum of its frame's three horizontal values), or -1
    // when the atlas holds no valid entry for it.
    [[nodiscard]] virtual int32_t IconWidth(int32_t iconId) = 0;
    // The skin's marker sprite width, or -1 while it is not loaded with pixels.
    [[nodiscard]] virtual int32_t MarkerWidth() = 0;
    // The sprites the open list draws: an icon's frame and the marker drawn after rows whose
    // marker flag is set; empty frames while they are not there.
    [[nodiscard]] virtual SpriteFrame IconSprite(int32_t /*iconId*/) { return {}; }
    [[nodiscard]] virtual SpriteFrame MarkerSprite() { return {}; }
    // A performed option left a click cross of kind 1 (walk) or 2 (action) at a canvas point.
    virtual void OnClickCross(int32_t /*kind*/, int32_t /*x*/, int32_t /*y*/) {}
};

} // namespace hvn
