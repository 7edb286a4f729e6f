#pragma once

#include "core/SharedPtr.h"
#include "gl/GpuTexture.h"

#include <cstdint>

namespace hvn {

// The environment cube map shown as a timed mix of two maps: `fromMap` (cube A) fading out,
// `toMap` (cube B) fading in between fadeStartMs and fadeEndMs (frame-clock milliseconds; both 0
// when no fade is defined). The renderer draws the mix into its 128-texel blend cube while a fade
// runs. Main thread.
struct CubeMapCrossFade {
    // How long the environment's cube maps take to fade into each other.
    static constexpr uint64_t kEnvironmentFadeMs = 5000;

    uint64_t lastUpdateMs = 0;
    uint64_t fadeStartMs = 0;
    uint64_t fadeEndMs = 0;
    SharedPtr<GpuTexture> fromMap;
    SharedPtr<GpuTexture> toMap;
    // The maps the two samplers read ("sTextureCubeA" the outgoing one, "sTextureCubeB" the
    // incoming one); null for none.
    GpuTexture* samplerA = nullptr;
    GpuTexture* samplerB = nullptr;
    // Forgotten on every switch.
    int32_t cacheIndex = -1;
    uint32_t counter = 0;

    // Set once the six faces of the blend cube hold defined contents (cleared or drawn).
    bool initialised = false;
    // Set while the blend cube holds a mix of the running fade.
    bool blended = false;

    // The environment wants a cube other than the one it holds (`incoming`, empty while its
    // image loads): the cube that was fading in becomes the one fading out, so a fade cut short
    // restarts from it, and `incoming` fades in over kEnvironmentFadeMs from `nowMs`.
    void Restart(const SharedPtr<GpuTexture>& incoming, uint64_t nowMs);
    // A fade whose end has come settles: the incoming cube is shown alone from then on.
    void SettleIfFinished(uint64_t nowMs);
    [[nodiscard]] bool IsRunning() const { return fadeStartMs < fadeEndMs; }
    // The cube draws sample: the override when set; the blend cube while a drawn fade runs (with
    // transitions on); else the outgoing cube; else the blend cube (null when there is none).
    [[nodiscard]] GpuTexture* Choose(GpuTexture* blendCube, GpuTexture* overrideCube, bool transitions) const;

    // Fades to `map` over `durationMs` from `nowMs`; 0 shows it at once. Asking again for the map
    // already fading in keeps the fade's progress; asking for the map fading out turns the fade
    // back from the same mix.
    void SetTarget(const SharedPtr<GpuTexture>& map, uint64_t durationMs, uint64_t nowMs);
    // How far the incoming map has faded in at `nowMs`, 0 to 1 (1 when no fade is set up).
    [[nodiscard]] float Progress(uint64_t nowMs) const;
};

} // namespace hvn
