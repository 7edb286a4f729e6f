#pragma once

#include "core/SharedPtr.h"
#include "gl/GpuTexture.h"

#include <cstdint>

namespace hvn {

// The environment cube map shown as a timed mix of two maps: `fromMap` fading out, `toMap`
// fading in between fadeStartMs and fadeEndMs (frame-clock milliseconds). Main thread.
struct CubeMapCrossFade {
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

    // Fades to `map` over `durationMs` from `nowMs`; 0 shows it at once. Asking again for the map
    // already fading in keeps the fade's progress; asking for the map fading out turns the fade
    // back from the same mix.
    void SetTarget(const SharedPtr<GpuTexture>& map, uint64_t durationMs, uint64_t nowMs);
    // How far the incoming map has faded in at `nowMs`, 0 to 1 (1 when no fade is set up).
    [[nodiscard]] float Progress(uint64_t nowMs) const;
};

} // namespace hvn
