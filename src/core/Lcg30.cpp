#include "core/Lcg30.h"

namespace hvn {

namespace {

// The multiplier is 1 modulo 4, which with the increment 1 gives the full period of 2^30.
Lcg30 g_shared {0x2545F491u, 0x01C64E6Du};

}

Lcg30& Lcg30::Shared()
{
    return g_shared;
}

int32_t NextRandom(int32_t n)
{
    if (n <= 0) {
        g_shared.Step();
        return 0;
    }
    return int32_t(g_shared.NextBelow(uint32_t(n)));
}

}
