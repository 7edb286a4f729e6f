/*
 * Passes strings to and from SDL's clipboard functions, turning their results into a bool.
 */
#include "console/Clipboard.h"

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_stdinc.h>

namespace hvn {

bool SetClipboardText(const String& text)
{
    return SDL_SetClipboardText(text.CStr()) == 0;
}

bool GetClipboardText(String& out)
{
    out.Clear();
    char* text = SDL_GetClipboardText();
    if (text == nullptr)
        return false;
    out.AssignCString(text);
    // SDL allocated this text, so SDL's own free releases it once it is copied.
    SDL_free(text);
    return true;
}

} // namespace hvn
