#pragma once

#include "archive/ArchiveStatus.h"
#include "core/Clock.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class Canvas2D;
class Clipboard;
class FontFace;
class ServerConnection;
struct ChildEntry;
struct SpriteRef;

// A cursor image: 32-bit RGBA pixels (red in the lowest byte of each little-endian word) with the
// definition's hot spot already taken against the frame's offsets.
struct CursorImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint32_t> pixels;
};

// What the interface manager needs of the rest of the application. Every operation has a neutral
// answer, so a host fills in only what it has (tests override the few they look at).
//
// Main thread only.
class InterfaceHost {
public:
    [[nodiscard]] virtual int32_t CurrentMode() const { return 10; }
    // The 20 ms tick counter.
    [[nodiscard]] virtual int32_t TickCounter() const { return 0; }
    // The counter of server interface updates.
    [[nodiscard]] virtual uint32_t ServerUpdateCount() const { return 0; }
    // The game connection when connected, else the lobby one, else empty.
    [[nodiscard]] virtual SharedPtr<ServerConnection> ActiveConnection() const { return {}; }
    // The definition registry has reached its last build stage with no step pending.
    [[nodiscard]] virtual bool DefinitionsReady() const { return true; }
    // Ends tick-only start-up: shows the window and tells the launcher once.
    virtual void LeaveStartupPresentation() {}
    // The interface canvas size in canvas units.
    virtual void CanvasSize(int32_t& width, int32_t& height) const
    {
        width = 0;
        height = 0;
    }
    // The pointer's window position mapped to the canvas.
    virtual void PointerOnCanvas(float& x, float& y) const
    {
        x = -1.0f;
        y = -1.0f;
    }
    // Contacts of the pointer device held now.
    [[nodiscard]] virtual int32_t HeldPointerCount() const { return 0; }
    // The steady clock the tick measures its interval with (the scroll-drag's momentum).
    [[nodiscard]] virtual uint64_t NowNanoseconds() const { return MonotonicNanoseconds(); }

    // The option menu: shown, and shown without taking additions (then it is in the way).
    [[nodiscard]] virtual bool MenuShown() const { return false; }
    [[nodiscard]] virtual bool MenuBlocksInterfaces() const { return false; }
    virtual void MenuCollectOptions(const ChildEntry&) {}
    virtual void MenuClearCollected() {}
    // Drops the options that target a component of this interface.
    virtual void MenuRemoveInterfaceOptions(int32_t /*interfaceId*/) {}
    virtual void MenuRunPendingClick(float /*x*/, float /*y*/) {}

    [[nodiscard]] virtual bool ConsoleOpen() const { return false; }
    // The developer overlay manager's enabled flag: components of content kind 1405 are visited
    // only while it is set.
    [[nodiscard]] virtual bool OverlaysEnabled() const { return false; }
    [[nodiscard]] virtual bool CameraTakesController() const { return false; }
    // The server message pump holds a message back for a later tick.
    [[nodiscard]] virtual bool MessageHeldBack() const { return false; }
    // The pointer is over an opaque interface component: the world stops acting on it.
    virtual void PointerOverOpaqueComponent() {}

    // The cursor definition's image; Pending while its sprite is being fetched, NotFound when
    // the definition or its sprite is missing.
    [[nodiscard]] virtual ArchiveStatus CursorImageOf(int32_t /*cursorId*/, CursorImage& /*out*/)
    {
        return ArchiveStatus::NotFound;
    }
    // Makes the image the window's colour cursor; false keeps the previous one.
    [[nodiscard]] virtual bool SetColourCursor(const CursorImage&) { return false; }
    virtual void SetSystemArrow() {}

    // The face of a font id once it is loaded (text inputs and lists lay their text out with it).
    [[nodiscard]] virtual SharedPtr<FontFace> FaceOfFont(int32_t /*fontId*/) { return {}; }
    // The system clipboard; null when the application has none.
    [[nodiscard]] virtual Clipboard* SystemClipboard() { return nullptr; }
    // Stores the callable the window runs when its size or scale changes; an empty callable
    // detaches whoever stored the previous one.
    virtual void SetWindowChangeCallback(std::function<void()> /*callback*/) {}

    // --- The screen pass --------------------------------------------------------------------
    // The loading stage keeps the screen to its own display: the interfaces are not drawn.
    [[nodiscard]] virtual bool LoadingStageHolds() const { return false; }
    // The graphics option "CustomCursors": off shows the system cursor whatever is asked.
    [[nodiscard]] virtual bool CustomCursorsEnabled() const { return true; }
    // The graphics option "VSync": the swap interval while a component asks for its own.
    [[nodiscard]] virtual int32_t VSyncSetting() const { return 1; }
    virtual void SetSwapInterval(int32_t /*interval*/) {}
    // The cursor of the option menu's entry under the pointer (its sub-menu first), or -1.
    [[nodiscard]] virtual int32_t MenuEntryCursor() const { return -1; }
    // With the option menu closed: the cursor of the hovered option target, or -1.
    [[nodiscard]] virtual int32_t HoveredOptionCursor() const { return -1; }
    // The layers above the interfaces, each drawn only when its object exists; a layer whose
    // font or sprite is missing skips itself for the frame.
    virtual void DrawOverlays(Canvas2D& /*canvas*/) {}
    virtual void DrawMenu(Canvas2D& /*canvas*/) {}
    virtual void DrawConsole(Canvas2D& /*canvas*/) {}
    // The images of the click marker's sprite (the custom sprite, or the default one for -1),
    // in order; false while any of them is missing or not placed yet.
    [[nodiscard]] virtual bool ClickMarkerImages(int32_t /*customSprite*/, std::vector<SharedPtr<SpriteRef>>& /*out*/)
    {
        return false;
    }

protected:
    ~InterfaceHost() = default;
};

} // namespace hvn
