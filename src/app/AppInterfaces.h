#pragma once

#include "app/AppDrawServices.h"
#include "app/AppMode.h"
#include "ui/ChangeLog.h"
#include "ui/Clipboard.h"
#include "ui/HookRequest.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class AppEntityOverlay;
class AppMinimap;
class AppMinimapSpriteSource;
class AppWorldMap;
class AppWorldView;
class ConfigDefinitions;
class ScenePickGround;
class HandlerContext;
class KilnApp;
class RegistryItemLabels;
class TextureGroupSource;
class TwoPointerTracker;
struct PointerEntry;
struct PointerGestureRecord;
struct PointerMove;

// The application's interfaces: the store over the registry's interface records, the change log
// and the interface manager, with the application's side of the manager (its host) and the mode
// listener that hands mode changes on. The manager draws through the renderer's canvas, handed to
// it with SetCanvas by whoever owns the renderer; until then the screen pass draws nothing.
//
// Main thread only.
class AppInterfaces final : public InterfaceHost, public AppModeListener, public HookRunner {
public:
    AppInterfaces(KilnApp& app, ConfigDefinitions& definitions);
    ~AppInterfaces();
    AppInterfaces(const AppInterfaces&) = delete;
    AppInterfaces& operator=(const AppInterfaces&) = delete;

    // The interface step of one application tick: the client-variable changes of a game tick go
    // into the change log, the interface tick runs, then the tick's press is consumed and the
    // key table copied for the next tick.
    void Tick();

    [[nodiscard]] InterfaceManager& Manager() { return m_manager; }
    // What the manager's components draw with, handed to it at construction.
    [[nodiscard]] AppDrawServices& Services() { return m_drawServices; }
    [[nodiscard]] ChangeLog& Log() { return m_log; }
    [[nodiscard]] InterfaceStore& Store() { return m_store; }
    [[nodiscard]] int32_t TickCounterValue() const { return m_tickCounter; }
    // The world view's and the compass's link to the world, handed to the manager's components.
    [[nodiscard]] AppWorldView& WorldView() { return *m_worldView; }
    // The minimap's link to the application, handed to the manager's components.
    [[nodiscard]] AppMinimap& Minimap() { return *m_minimap; }
    // The world map's link and its services, handed to the manager's components and the scripts.
    [[nodiscard]] AppWorldMap& WorldMap() { return *m_worldMap; }

    // AppModeListener.
    void OnModeChanged(hvn::AppMode current, hvn::AppMode next) override;

    // InterfaceHost.
    [[nodiscard]] int32_t CurrentMode() const override;
    [[nodiscard]] int32_t TickCounter() const override { return m_tickCounter; }
    [[nodiscard]] SharedPtr<ServerConnection> ActiveConnection() const override;
    [[nodiscard]] bool DefinitionsReady() const override;
    void LeaveStartupPresentation() override;
    void CanvasSize(int32_t& width, int32_t& height) const override;
    void PointerOnCanvas(float& x, float& y) const override;
    // The sprites cursors are fetched from: the application's sprite groups until another source
    // is given (null gives the application's back).
    void SetCursorSprites(TextureGroupSource* sprites) { m_cursorSprites = sprites; }
    // The registry's cursor definition with its sprite from the sprite archive.
    [[nodiscard]] ArchiveStatus CursorImageOf(int32_t cursorId, CursorImage& out) override;
    [[nodiscard]] bool SetColourCursor(const CursorImage& image) override;
    // The fingers held on the window, from the variable store's two-pointer feed; its tracker
    // hands each change of the two contacts to the manager.
    [[nodiscard]] int32_t HeldPointerCount() const override;
    // A pressed pointer of the tracker as the manager's contact: its press position, and how far
    // it has moved since as the offset; a pointer that is not down has id -1.
    [[nodiscard]] static ContactPoint ContactOf(const PointerEntry& pointer, const PointerMove& move);
    void SetSystemArrow() override;
    [[nodiscard]] bool LoadingStageHolds() const override;
    [[nodiscard]] bool CustomCursorsEnabled() const override;
    [[nodiscard]] int32_t VSyncSetting() const override;
    // On the main render context; the request reaches EGL whatever interval it had.
    void SetSwapInterval(int32_t interval) override;
    // The application's option menu, when there is one.
    [[nodiscard]] bool MenuShown() const override;
    [[nodiscard]] bool MenuBlocksInterfaces() const override;
    void MenuRunPendingClick(float x, float y) override;
    // The hovered component's options into the option menu.
    void MenuCollectOptions(const ChildEntry& entry) override;
    // An opaque component under the pointer hides what lies below it: the options collected so
    // far this tick (the world's, those of the components beneath) are dropped, unless the open
    // list takes no additions.
    void MenuClearCollected() override;
    // The world is not under the pointer: the world view's kept pick is forgotten.
    void PointerOverOpaqueComponent() override;
    [[nodiscard]] int32_t MenuEntryCursor() const override;
    // Draws the option menu's open list over the interfaces, at the pointer's canvas position.
    void DrawMenu(Canvas2D& canvas) override;

    // The skins the components' ApplySkin reads, handed to the store at construction. Empty
    // until a skin source fills it.
    [[nodiscard]] SkinRegistry& Skins() { return m_skins; }

    // The registry's face for the id: layout needs only the metrics, which are there before a
    // bitmap font's sprite is.
    [[nodiscard]] SharedPtr<FontFace> FaceOfFont(int32_t fontId) override;
    [[nodiscard]] Clipboard* SystemClipboard() override { return &m_clipboard; }
    void SetWindowChangeCallback(std::function<void()> callback) override;

    // Runs the stored window change callback (nothing when it is empty). Tick calls it when the
    // canvas size or the display factors differ from the previous tick's.
    void NotifyWindowChanged();

    // HookRunner: hooks run through the application's script runner; while there is none they
    // are counted and dropped.
    void RunHook(const HookRequest& request, uint32_t limit) override;
    void RunInterfaceLoadHooks(int32_t interfaceId) override;
    [[nodiscard]] uint64_t DroppedHooks() const { return m_droppedHooks; }

private:
    struct CursorState;
    // What the interfaces are laid out against: a change of any of it is a window change.
    struct WindowShape {
        int32_t canvasWidth = 0;
        int32_t canvasHeight = 0;
        float scale = 0.0f;
        float fitScale = 0.0f;
        bool operator==(const WindowShape&) const = default;
    };
    [[nodiscard]] WindowShape CurrentWindowShape() const;
    // Makes the world view's link and hands it to the manager (construction only).
    void MakeWorldView();
    // Makes the minimap's link and hands it to the manager (construction only).
    void MakeMinimap();

    KilnApp& m_app;
    ConfigDefinitions& m_definitions;
    // Declared before the store that points at it.
    SkinRegistry m_skins;
    // Before the manager, which stores its callback while it is built and empties it while it
    // is destroyed.
    std::function<void()> m_windowChange;
    // Before the store and the manager: the world map components they hold reach its link until
    // they are destroyed.
    std::unique_ptr<AppWorldMap> m_worldMap;
    InterfaceStore m_store;
    ChangeLog m_log;
    InterfaceManager m_manager;
    // After the manager they read; the destructor takes them back from it first.
    std::unique_ptr<RegistryItemLabels> m_itemLabels;
    AppDrawServices m_drawServices;
    int32_t m_tickCounter = 0;
    uint64_t m_droppedHooks = 0;
    std::unique_ptr<CursorState> m_cursor;
    TextureGroupSource* m_cursorSprites = nullptr;
    // Listens to the variable store's two-pointer tracker, which outlives this object.
    std::function<bool(const PointerGestureRecord&)> m_contactListener;
    TwoPointerTracker* m_contactTracker = nullptr;
    SdlClipboard m_clipboard;
    WindowShape m_windowShape;
    // The ground the world view's picks march; its scene and local player are set before each.
    std::unique_ptr<ScenePickGround> m_pickGround;
    // The sprite files the compass loads, placed in the interface atlas.
    std::unique_ptr<AppMinimapSpriteSource> m_compassFiles;
    // The overlay the world view draws over the world.
    std::unique_ptr<AppEntityOverlay> m_overlay;
    // Declared after the manager, which points at it until the destructor takes it back.
    std::unique_ptr<AppWorldView> m_worldView;
    std::unique_ptr<AppMinimap> m_minimap;
};

// Hands the interfaces to the server's interface messages: the manager they open, move and close
// interfaces through, the store they load them from, the change log and the runner of the scripts
// the server asks for. The interfaces and the handlers' context are made by separate start-up
// steps, in either order and each possibly again: whichever comes second calls this. Either may
// be null (nothing is handed over). Main thread only.
void HandInterfacesToHandlers(AppInterfaces* interfaces, HandlerContext* context);

} // namespace hvn
