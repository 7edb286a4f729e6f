/*
 * Supplies the input recorder with pointer moves and writes the click message itself. Moves are
 * consumed from their ring as samples, whereas a click is only looked at, and a press taken by the
 * tick is marked as reported through its running count.
 */
#include "vars/MouseRecorder.h"

#include "core/FrameClock.h"
#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "vars/MouseState.h"

#include <algorithm>

namespace hvn {
namespace {

uint32_t ClickCoordinate(float value)
{
    int32_t v = int32_t(value);
    if (value < 0.0f || v < 0)
        return 0;
    return uint32_t(std::min(v, 0xffff));
}

} // namespace

MouseRecorder::MouseRecorder(MouseState& mouse, Clock clock)
    : m_mouse(mouse)
    , m_clock(std::move(clock))
    , m_reportedTickPress(mouse.tickPressCount)
{
}

void MouseRecorder::PassTickPress()
{
    m_reportedTickPress = m_mouse.tickPressCount;
}

const MouseEvent* MouseRecorder::ClickInHand() const
{
    if (m_mouse.tickPressCount == 0)
        return m_mouse.buttonRing.Oldest();
    // Comparing counts rather than events tells apart two presses with identical contents.
    return m_mouse.tickPressCount != m_reportedTickPress ? &m_mouse.tickPress : nullptr;
}

uint64_t MouseRecorder::Now() const
{
    return m_clock ? m_clock() : FrameClock::Global().NowMilliseconds();
}

bool MouseRecorder::HasPending()
{
    // The comparison is strict: exactly 2000 ms after the last report nothing is due yet.
    return ClickInHand() != nullptr || Now() > LastReportTime() + kIdleReportMs;
}

bool MouseRecorder::NextSample(InputSample& sample)
{
    MouseEvent event;
    if (!m_mouse.moveRing.Read(event))
        return false;
    sample = InputSample {event.rawX, event.rawY, event.time};
    return true;
}

void MouseRecorder::SendClick(ServerConnection* connection)
{
    const MouseEvent* click = ClickInHand();
    if (click == nullptr)
        return;
    // Marked before the connection check, so a tick press met without a connection is not sent
    // later.
    m_reportedTickPress = m_mouse.tickPressCount;
    uint64_t delta = m_lastClickTime == 0 ? kMaxClickDelta : std::min(click->time - m_lastClickTime, kMaxClickDelta);
    m_lastClickTime = click->time;
    if (connection == nullptr)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kClickMessage);
    if (!message)
        return;
    PacketBuffer& out = message->Buffer();
    // Y fills the high 16 bits and X the low ones, which is why each is clamped to 0xffff.
    out.WriteU32Mixed(ClickCoordinate(click->rawY) << 16 | ClickCoordinate(click->rawX));
    out.WriteU8(uint32_t(delta - 128) & 0xFF);
    // The delta is at most 0x7fff, leaving the top bit free for the button: 300 ms with button 1
    // writes 172, then 0x81.
    out.WriteU8(uint32_t(delta >> 8) | (click->kind != 0 ? 0x80u : 0u));
    (void)ClientMessage::Send(*connection, message);
}

} // namespace hvn
