#pragma once

#include <cstdint>

namespace hvn {

// The interval passed to eglSwapInterval for a swap-interval mode: -1 adaptive when the device
// supports it (else 1), 0, 1 and 2 as they are, 3 means every fourth vertical blank, anything
// else 0.
[[nodiscard]] int32_t SwapIntervalForMode(int32_t mode, bool adaptiveSwapSupported);

}
