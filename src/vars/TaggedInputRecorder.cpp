#include "vars/TaggedInputRecorder.h"

#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"

#include <algorithm>

namespace hvn {

bool TaggedInputRecorder::NextSample(InputSample& sample)
{
    TaggedSample tagged;
    if (!m_samples.Read(tagged))
        return false;
    sample = InputSample {tagged.x, tagged.y, tagged.time};
    m_sampleExtra = tagged.extra;
    return true;
}

void TaggedInputRecorder::WriteSampleExtra(PacketBuffer& out, const InputSample&)
{
    out.WriteU8(m_sampleExtra);
}

void TaggedInputRecorder::SendEvent(ServerConnection* connection)
{
    TaggedEvent event;
    if (!m_events.Read(event))
        return;
    // An event earlier than the previous one wraps to a huge difference and is clamped too.
    const uint64_t delta = m_lastEventTime == 0 ? kMaxEventDelta : std::min(event.time - m_lastEventTime, kMaxEventDelta);
    m_lastEventTime = event.time;
    if (connection == nullptr)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kEventMessage);
    if (!message)
        return;
    PacketBuffer& out = message->Buffer();
    out.WriteU8(event.code);
    out.WriteU16(uint32_t(delta));
    const int32_t x = Quantise(event.x);
    const int32_t y = Quantise(event.y);
    out.WriteU32(x == -1 || y == -1 ? 0x80000000u : uint32_t(y) << 16 | uint32_t(x));
    (void)ClientMessage::Send(*connection, message);
}

} // namespace hvn
