/*
 * Turns a mode number into a swap interval by a plain switch, keeping no state.
 */
#include "gl/SwapInterval.h"

namespace hvn {

int32_t SwapIntervalForMode(int32_t mode, bool adaptiveSwapSupported)
{
    switch (mode) {
    case -1:
        return adaptiveSwapSupported ? -1 : 1;
    case 0:
    case 1:
    case 2:
        return mode;
    case 3:
        return 4;
    default:
        return 0;
    }
}

}
