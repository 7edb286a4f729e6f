/*
 * Passes decoder results to a replaceable callable, which is swapped or copied under the lock but
 * run outside it.
 */
#include "audio/engine/ResultSink.h"

namespace hvn {

void ResultSink::Set(DecoderSink sink)
{
    DecoderSink previous;
    {
        std::lock_guard lock(m_lock);
        previous = std::move(m_sink);
        m_sink = std::move(sink);
    }
    // The replaced callable ends outside the lock, whatever it holds.
}

bool ResultSink::Deliver(uint32_t generation, PacketBuffer& message)
{
    DecoderSink sink;
    {
        std::lock_guard lock(m_lock);
        // The local copy stays valid for the whole call, even if Set replaces the sink meanwhile.
        sink = m_sink;
    }
    if (!sink)
        return false;
    message.SetPosition(0);
    sink(generation, message);
    return true;
}

bool ResultSink::IsSet()
{
    std::lock_guard lock(m_lock);
    return bool(m_sink);
}

} // namespace hvn
