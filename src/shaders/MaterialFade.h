#pragma once

#include "shaders/ValueRamp.h"

#include <cstdint>

namespace hvn {

// The timed fade of a model part's material: a part with both fade bits set is shown while
// fadeA reads 0; otherwise it is hidden while fadeB reads non-zero and shown while fadeC reads 0.
struct MaterialFade {
    static constexpr uint32_t kFadeBits = (1u << 28) | (1u << 29);

    ScalarRamp fadeA;
    ScalarRamp fadeB;
    ScalarRamp fadeC;

    [[nodiscard]] bool IsVisible(uint32_t partFlags, uint64_t t) const
    {
        if ((partFlags & kFadeBits) != kFadeBits)
            return true;
        if (fadeA.Sample(t)[0] == 0.0f)
            return true;
        if (fadeB.Sample(t)[0] != 0.0f)
            return false;
        return fadeC.Sample(t)[0] == 0.0f;
    }
};

} // namespace hvn
