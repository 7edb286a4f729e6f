/*
 * Function-local statics build each object on its first call, so other static initialisers can
 * already use them.
 */
#include "core/ProcessStatics.h"

#include "core/Clock.h"

namespace hvn {

std::mt19937& ProcessTwister()
{
    static std::mt19937 engine;
    return engine;
}

std::random_device& ProcessRandomDevice()
{
    static std::random_device device;
    return device;
}

SharedClockRecord& SharedClock()
{
    static SharedClockRecord record {MonotonicNanoseconds(), 0};
    return record;
}

} // namespace hvn
