#include "ui/Clipboard.h"

#include <SDL2/SDL_clipboard.h>
#include <SDL2/SDL_stdinc.h>

namespace hvn {

bool SdlClipboard::SetText(const String& text)
{
    return SDL_SetClipboardText(text.CStr()) == 0;
}

bool SdlClipboard::GetText(String& out)
{
    out.Clear();
    char* text = SDL_GetClipboardText();
    if (text == nullptr)
        return false;
    out.AssignCString(text);
    // SDL answers an allocated empty text when the clipboard is empty or unreadable.
    SDL_free(text);
    return !out.IsEmpty();
}

} // namespace hvn
