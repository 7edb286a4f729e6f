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

uint32_t NextRandom(uint32_t n)
{
    return g_shared.NextBelow(n);
}

}
