/*
 * Records mouse clicks and motion in two rings while the gate is open, and turns them into message
 * data. Connect hooks listeners to the mouse signals, and these call RecordClick and RecordMotion,
 * which stamp each record with the current time. Motion leaves through NextSample and then
 * WriteSampleExtra, which share one stored byte, so the two must be called in turn for each
 * sample. Clicks leave one per SendClick call, which also keeps the time from which the next delta
 * is measured.
 */
#include "vars/TaggedInputRecorder.h"

#include "core/FrameClock.h"
#include "core/InputDispatcher.h"
#include "core/InputSignals.h"
#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"

#include <algorithm>

namespace hvn {
namespace {

// Drops the fraction and clamps: 12.9 gives 12, -3 gives 0 and 70000 gives 65535. The negated
// comparison sends NaN to 0 as well.
uint32_t ClickCoordinate(float value)
{
    // Compared as a float first: a huge value would not fit the int conversion.
    if (!(value >= 0.0f))
        return 0;
    if (value >= 65535.0f)
        return 0xffff;
    return uint32_t(int32_t(value));
}

} // namespace

TaggedInputRecorder::TaggedInputRecorder(Clock clock, Gate gate)
    : m_clock(std::move(clock))
    , m_gate(std::move(gate))
{
}

TaggedInputRecorder::~TaggedInputRecorder()
{
    // The signals hold pointers to listeners that are members of this object, so they must be
    // unhooked before those members are destroyed.
    Disconnect();
}

uint64_t TaggedInputRecorder::Now() const
{
    return m_clock ? m_clock() : FrameClock::Global().NowMilliseconds();
}

uint8_t TaggedInputRecorder::ArgumentByte(int32_t firstArgument, int32_t secondArgument)
{
    // Arguments 1 and 0 give 128 - 2 = 126; arguments 1 and 1 give 125. The unsigned arithmetic
    // wraps for other inputs, and the cast keeps the low eight bits.
    return uint8_t(128u - (uint32_t(firstArgument) * 2u | (uint32_t(secondArgument) & 1u)));
}

MouseEventRecord TaggedInputRecorder::MakeRecord(int32_t x, int32_t y, int32_t a3, int32_t a4) const
{
    MouseEventRecord record;
    record.x = float(x);
    record.y = float(y);
    record.time = Now();
    record.firstArgument = a3;
    record.secondArgument = a4;
    return record;
}

bool TaggedInputRecorder::RecordClick(int32_t x, int32_t y, int32_t a3, int32_t a4)
{
    if (!Recording())
        return false;
    m_clicks.Write(MakeRecord(x, y, a3, a4));
    return true;
}

bool TaggedInputRecorder::RecordMotion(int32_t x, int32_t y, int32_t a3, int32_t a4)
{
    if (!Recording())
        return false;
    MouseEventRecord record = MakeRecord(x, y, a3, a4);
    record.kind = -1;
    m_samples.Write(record);
    return true;
}

void TaggedInputRecorder::Connect(InputSignals& signals)
{
    // Dropping the earlier connection first keeps a listener from being registered twice or
    // reassigned while a signal still points to it.
    Disconnect();
    const MouseButton buttons[3] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
    for (size_t i = 0; i < m_buttonListeners.size(); ++i) {
        const int32_t button = int32_t(buttons[i]);
        m_buttonListeners[i] = [this, button](const float& x, const float& y) {
            (void)RecordClick(int32_t(x), int32_t(y), button, 0);
            return false;
        };
    }
    m_motionListener = [this](const float& x, const float& y) {
        (void)RecordMotion(int32_t(x), int32_t(y), 0, 0);
        return false;
    };
    signals.leftDown.Connect(&m_buttonListeners[0]);
    signals.middleDown.Connect(&m_buttonListeners[1]);
    signals.rightDown.Connect(&m_buttonListeners[2]);
    signals.mouseMove.Connect(&m_motionListener);
    m_signals = &signals;
}

void TaggedInputRecorder::Disconnect()
{
    if (m_signals == nullptr)
        return;
    m_signals->leftDown.Disconnect(&m_buttonListeners[0]);
    m_signals->middleDown.Disconnect(&m_buttonListeners[1]);
    m_signals->rightDown.Disconnect(&m_buttonListeners[2]);
    m_signals->mouseMove.Disconnect(&m_motionListener);
    // Clearing the pointer makes a repeated call do nothing, as when the destructor follows an
    // explicit Disconnect.
    m_signals = nullptr;
}

bool TaggedInputRecorder::HasPending()
{
    // The comparison is strict: after a report at 5000, the idle rule applies from 7001.
    return !m_clicks.Empty() || Now() > LastReportTime() + kIdleReportMs;
}

bool TaggedInputRecorder::NextSample(InputSample& sample)
{
    MouseEventRecord record;
    if (!m_samples.Read(record))
        return false;
    sample = InputSample {record.x, record.y, record.time};
    m_sampleExtra = ArgumentByte(record.firstArgument, record.secondArgument);
    return true;
}

void TaggedInputRecorder::WriteSampleExtra(PacketBuffer& out, const InputSample&)
{
    out.WriteU8(m_sampleExtra);
}

void TaggedInputRecorder::SendClick(ServerConnection* connection)
{
    MouseEventRecord click;
    if (!m_clicks.Read(click))
        return;
    uint64_t delta = kMaxClickDelta;
    // A click 250 ms after the last gives 250, and one 100000 ms after gives 65535. A time earlier
    // than the last gives 0 instead of an unsigned wrap.
    if (m_clickSent)
        delta = click.time < m_lastClickTime ? 0 : std::min(click.time - m_lastClickTime, kMaxClickDelta);
    m_lastClickTime = click.time;
    m_clickSent = true;
    if (connection == nullptr)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kClickMessage);
    if (!message)
        return;
    PacketBuffer& out = message->Buffer();
    // The low byte goes first: 1000 is written as 0xE8, then 0x03. The cap at 0xffff ensures that
    // two bytes are enough.
    out.WriteU8(uint32_t(delta) & 0xff);
    out.WriteU8(uint32_t(delta) >> 8);
    out.WriteU16(ClickCoordinate(click.x));
    out.WriteU16(ClickCoordinate(click.y));
    out.WriteU8(ArgumentByte(click.firstArgument, click.secondArgument));
    (void)ClientMessage::Send(*connection, message);
}

} // namespace hvn
