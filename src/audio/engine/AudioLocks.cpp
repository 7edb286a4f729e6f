/*
 * Both mutexes are function-local statics, constructed thread-safely on first use.
 */
#include "audio/engine/AudioLocks.h"

namespace hvn {

std::mutex& AudioOutputLock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& MixerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace hvn
