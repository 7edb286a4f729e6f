#include "app/AppGraphicsTargets.h"

namespace hvn {

AppGraphicsTargets::AppGraphicsTargets(const DeviceCapabilities* device, SDL_Window* sdlWindow, bool fullScreen)
    : window(sdlWindow, fullScreen)
    , renderer(calls)
    , effects(calls)
{
    if (device)
        renderer.capabilities = MakeGraphicsCapabilities(*device);
    renderer.window = sdlWindow ? &window : nullptr;
}

int32_t FrameCapFromOption(int32_t framesPerSecond)
{
    constexpr int32_t kUncappedFrom = 300;
    return framesPerSecond >= kUncappedFrom ? 0 : framesPerSecond;
}

}
