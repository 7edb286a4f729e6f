#include "app/WindowIcon.h"

#include "archive/PngDecode.h"

#include <SDL2/SDL.h>

namespace hvn {

bool SetWindowIcon(SDL_Window* window, std::span<const uint8_t> png)
{
    if (!window)
        return false;
    RgbaImage image;
    if (!DecodePngRgba(png, image))
        return false;
    // The decoded bytes are R, G, B, A in memory: on this little-endian platform that is red in
    // the lowest byte of each 32-bit pixel.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(image.pixels.data(), int(image.width), int(image.height), 32,
                                                    int(image.width * 4), 0x000000FF, 0x0000FF00, 0x00FF0000,
                                                    0xFF000000);
    if (!surface)
        return false;
    // SDL copies the pixels; the surface only borrows the decoded image until then.
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

} // namespace hvn
