#pragma once

#include "app/AppMode.h"
#include "definitions/RuleCondition.h"
#include "ui/FontHolder.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuHost.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

class KilnApp;

// The five input bindings of the option menu, in the order of MenuBinding; an empty slot never
// matches. A binding is tested with the event as its subject (the button as the mode, the click
// count as the level), the interface manager's key list and the keys held.
struct MenuBindings {
    std::array<std::unique_ptr<RuleCondition>, 5> conditions;

    // The bindings a client uses while its definitions give none: a left click selects and picks
    // a row of the open list, a right click opens the list.
    [[nodiscard]] static MenuBindings Standard();
};

// The application's one option menu and its side of it: the mouse, keyboard and canvas of the
// application, the interface manager's target mode, menu input area and held components, the
// game connection and the local player record. It hears of mode changes for the menu (which
// re-reads its language texts on each).
//
// Main thread only.
class AppMiniMenu final : public MiniMenuHost, public AppModeListener {
public:
    // `fonts` answers the face of a font id; `defaultFont` is the menu's font while its lists name
    // none of their own.
    AppMiniMenu(KilnApp& app, FontHolder::FaceSource fonts, FontHolder::DefaultFont defaultFont);
    ~AppMiniMenu() override;
    AppMiniMenu(const AppMiniMenu&) = delete;
    AppMiniMenu& operator=(const AppMiniMenu&) = delete;

    [[nodiscard]] MiniMenu& Menu() { return m_menu; }
    [[nodiscard]] const MiniMenu& Menu() const { return m_menu; }

    void SetBindings(MenuBindings bindings) { m_bindings = std::move(bindings); }
    // The client settings' always-open byte.
    void SetAlwaysOpen(bool alwaysOpen) { m_alwaysOpen = alwaysOpen; }

    // The tick's step before the list is refilled: a new list while the list is closed or
    // script-driven, the kept options dropped on the last tick of a frame.
    void ResetForTick(bool lastTickOfFrame);
    // The tick's step once the interfaces have added their options, before the tick's press is
    // consumed.
    void UpdateForTick();

    // What the menu hands to parts of the client that do not exist yet: the scene's menu-open
    // byte and the teleport (recorded). The teleport also goes to the console when there is one.
    // Destinations go to the application's markers and minimap flag.
    struct Teleport {
        int32_t count = 0;
        int32_t level = 0;
        int32_t tileX = 0;
        int32_t tileY = 0;
    };
    [[nodiscard]] bool SceneMenuOpen() const { return m_sceneMenuOpen; }
    [[nodiscard]] const Teleport& LastTeleport() const { return m_teleport; }

    // The cursor of the option under the pointer in the open list (its sub-menu first), or -1.
    [[nodiscard]] int32_t EntryCursorUnderPointer();

    // AppModeListener.
    void OnModeChanged(hvn::AppMode current, hvn::AppMode next) override;

    // MiniMenuHost.
    [[nodiscard]] MouseState* Mouse() override;
    void WindowToCanvas(float& x, float& y) const override;
    [[nodiscard]] int32_t CanvasWidth() const override;
    [[nodiscard]] int32_t CanvasHeight() const override;
    [[nodiscard]] bool BindingMatches(MenuBinding binding, const MouseEvent* event) override;
    void MenuInputArea(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const override;
    [[nodiscard]] bool MenuOnClickFlag() const override;
    [[nodiscard]] bool InputBusy() const override;
    [[nodiscard]] int32_t AppMode() const override;
    [[nodiscard]] int32_t Language() const override;
    [[nodiscard]] int32_t TickCount() const override;
    [[nodiscard]] bool TargetModeActive() const override;
    void CancelTargetMode() override;
    [[nodiscard]] int32_t DefaultOptionCursor() const override;
    [[nodiscard]] bool AlwaysOpen() const override { return m_alwaysOpen; }
    void SetSceneMenuOpen(bool open) override { m_sceneMenuOpen = open; }
    bool RunMenuScript(int32_t subject, const int32_t* arguments, int32_t count, int32_t budget) override;
    [[nodiscard]] bool LocalPlayer(int32_t& privilege, int32_t& level, float& posX, float& posY) const override;
    [[nodiscard]] int32_t KeyModifiers() const override;
    [[nodiscard]] ServerConnection* GameConnection() override;
    void ExecuteTeleport(int32_t level, int32_t tileX, int32_t tileY) override;
    [[nodiscard]] int32_t LocalPlayerIndex() const override;
    [[nodiscard]] bool LocalEntityLevel(int32_t& level) const override;
    [[nodiscard]] bool PlayerPosition(int32_t index, int32_t& worldX, int32_t& worldZ, int32_t& level) const override;
    void MarkDestinationAtTile(int32_t worldX, int32_t worldZ, int32_t level) override;
    void MarkDestinationAtEntity(const SharedPtr<MenuTargetEntity>& entity, int32_t level,
                                 int32_t markerValue) override;
    void RunMapElementTrigger(int32_t trigger, int32_t subject, int32_t category) override;
    [[nodiscard]] InterfaceManager* Interfaces() override;
    // Option icons are sprites of the interface atlas by id, kept in the sprite cache's map so
    // that every frame's list draws the placed frames; -1 and an empty frame while the sprite has
    // not arrived.
    [[nodiscard]] int32_t IconWidth(int32_t iconId) override;
    [[nodiscard]] SpriteFrame IconSprite(int32_t iconId) override;
    // The marker sprite is the interface skin's, and no skin source fills the skin registry.
    [[nodiscard]] int32_t MarkerWidth() override { return -1; }
    void OnClickCross(int32_t kind, int32_t x, int32_t y) override;

private:
    KilnApp& m_app;
    MenuBindings m_bindings;
    bool m_alwaysOpen = false;
    bool m_sceneMenuOpen = false;
    Teleport m_teleport;
    // The interface manager's key list as the bindings read it; its storage is kept.
    std::vector<RuleEntry> m_keyEntries;
    // Last: it reads the host while it is built.
    MiniMenu m_menu;
};

} // namespace hvn
