/*
 * Ties the graphics options to the window, the renderer and its effect registry, with the detached
 * set taking the registry's place when there is no renderer.
 */
#include "app/AppGraphicsTargets.h"

#include "renderer/Renderer.h"
#include "shaders/ShaderEffectRegistry.h"

namespace hvn {

// The renderer member receives the address of window, which must therefore stay declared before
// it.
AppGraphicsTargets::AppGraphicsTargets(Renderer* mainRenderer, const DeviceCapabilities* device, SDL_Window* sdlWindow,
                                       bool fullScreen)
    : window(sdlWindow, fullScreen)
    , renderer(mainRenderer, device, sdlWindow ? &window : nullptr)
    , effects(mainRenderer ? static_cast<OptionEffectSet&>(mainRenderer->Effects())
                           : static_cast<OptionEffectSet&>(m_detachedEffects))
{
}

int32_t FrameCapFromOption(int32_t framesPerSecond)
{
    // A cap of 299 stays 299, while 300 and 1000 both give 0.
    constexpr int32_t kUncappedFrom = 300;
    return framesPerSecond >= kUncappedFrom ? 0 : framesPerSecond;
}

}
