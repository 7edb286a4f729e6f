#pragma once

#include "audio/engine/DecoderMessages.h"

#include <mutex>

namespace hvn {

// The installed receiver of a decoder's results. The mix installs a channel's sink while it holds
// the mixer lock, and the sink takes the mixer lock when a result arrives; so the sink lock guards
// only the callable and is never held while the sink runs. Neither path can then wait on the other.
// A result may reach the sink that was installed just before a replacement: sinks check the
// generation they are given.
//
// Set: mixer thread or main thread. Deliver: main thread.
class ResultSink {
public:
    // Replaces the sink; an empty callable removes it.
    void Set(DecoderSink sink);
    // Calls the installed sink, outside the sink lock, with the message read from position 0.
    // Answers whether a sink was there.
    bool Deliver(uint32_t generation, PacketBuffer& message);
    [[nodiscard]] bool IsSet();

private:
    std::mutex m_lock;
    DecoderSink m_sink;
};

} // namespace hvn
