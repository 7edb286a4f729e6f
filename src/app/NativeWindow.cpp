#include "app/NativeWindow.h"

#include <SDL2/SDL.h>

namespace hvn {

NativeWindow::~NativeWindow()
{
    // Back to the system arrow first: freeing the current cursor while it is shown would leave
    // the pointer without one until SDL picks its default.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        if (SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)) {
            SDL_SetCursor(arrow);
            // SDL keeps showing its default cursor once the current one is freed.
            SDL_FreeCursor(arrow);
        }
    }
    FreeCustomCursor();
    if (m_window)
        SDL_DestroyWindow(m_window);
    m_window = nullptr;
    if (m_holdsVideo)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void NativeWindow::SetWindow(SDL_Window* window, uintptr_t nativeId)
{
    if (m_window && m_window != window)
        SDL_DestroyWindow(m_window);
    m_window = window;
    m_nativeId = window ? nativeId : 0;
}

void NativeWindow::SetCustomCursor(SDL_Surface* surface, SDL_Cursor* cursor)
{
    if (cursor)
        SDL_SetCursor(cursor);
    FreeCustomCursor();
    m_cursorSurface = surface;
    m_cursor = cursor;
}

void NativeWindow::FreeCustomCursor()
{
    if (m_cursor)
        SDL_FreeCursor(m_cursor);
    if (m_cursorSurface)
        SDL_FreeSurface(m_cursorSurface);
    m_cursor = nullptr;
    m_cursorSurface = nullptr;
}

} // namespace hvn
