#pragma once

#include <mutex>

namespace hvn {

// The process-wide audio locks. Order: the output lock, then the mixer lock, then a channel's
// queue lock; a decoder's sink lock is never held while a sink runs, so it may be taken under any
// of them.

// Held across each mixer tick and by the game side while it changes the output or claims decoders.
[[nodiscard]] std::mutex& AudioOutputLock();

// Held by the whole mix, by decoder result delivery into a channel, and by the game side while it
// claims, fills, holds or releases a channel.
[[nodiscard]] std::mutex& MixerLock();

} // namespace hvn
