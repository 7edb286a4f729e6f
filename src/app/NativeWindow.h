#pragma once

#include <cstdint>

struct SDL_Cursor;
struct SDL_Surface;
struct SDL_Window;

namespace hvn {

class AppWindow;
class InputDispatcher;

// The SDL window behind the application's window object, shared by the window object, the
// application and the render contexts that draw into it. It owns the SDL window, the custom
// cursor with its surface, and the reference on SDL's video subsystem taken to open the window,
// so the window is destroyed before video can stop, whichever holder lets go last.
//
// Created on the main thread; released on the main thread by its last holder.
class NativeWindow {
public:
    NativeWindow(AppWindow* owner, InputDispatcher* input)
        : m_owner(owner)
        , m_input(input)
    {
    }
    // The arrow cursor becomes current, the custom cursor and its surface are freed, the SDL
    // window is destroyed, then the video subsystem reference is given back.
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // The video subsystem was started for this window; its reference is released with it.
    void HoldVideoSubsystem() { m_holdsVideo = true; }
    // Takes ownership of the SDL window (any previous one is destroyed).
    void SetWindow(SDL_Window* window, uintptr_t nativeId);

    [[nodiscard]] SDL_Window* Window() const { return m_window; }
    // The X11 window id, 0 when there is no SDL window.
    [[nodiscard]] uintptr_t NativeId() const { return m_nativeId; }
    [[nodiscard]] AppWindow* Owner() const { return m_owner; }
    [[nodiscard]] InputDispatcher* Input() const { return m_input; }

    // Takes ownership of a colour cursor and the surface it was made from, makes the cursor
    // current and frees the previous custom cursor. Either may be null.
    void SetCustomCursor(SDL_Surface* surface, SDL_Cursor* cursor);
    [[nodiscard]] SDL_Surface* CustomCursorSurface() const { return m_cursorSurface; }
    [[nodiscard]] SDL_Cursor* CurrentCursor() const { return m_cursor; }

private:
    void FreeCustomCursor();

    AppWindow* m_owner;
    InputDispatcher* m_input;
    SDL_Window* m_window = nullptr;
    uintptr_t m_nativeId = 0;
    SDL_Surface* m_cursorSurface = nullptr;
    SDL_Cursor* m_cursor = nullptr;
    bool m_holdsVideo = false;
};

} // namespace hvn
