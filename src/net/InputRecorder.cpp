/*
 * Packs recorded pointer samples into one message of variable-length steps. Flush pulls samples
 * from the subclass, drops those that did not move, and has Encode write the rest relative to the
 * last reported position and time. That last report outlives the flush, so the next message
 * continues from it.
 */
#include "net/InputRecorder.h"

#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"

namespace hvn {
namespace {

uint32_t PositionWord(int32_t x, int32_t y)
{
    if (x == -1 || y == -1)
        return 0x80000000u;
    return uint32_t(y) << 16 | uint32_t(x);
}

} // namespace

int32_t InputRecorder::Quantise(float value)
{
    // The float is tested as well because -0.5 truncates to 0 but must count as outside.
    int32_t v = int32_t(value);
    if (value < 0.0f || v < 0)
        return -1;
    return v > 0xfffe ? 0xfffe : v;
}

void InputRecorder::Encode(PacketBuffer& out, int32_t x, int32_t y, uint64_t time, int32_t& remainderSum)
{
    // A last time of 0 means there is nothing to measure from, so the position goes out whole.
    if (m_lastReportTime == 0) {
        out.WriteU16(0xffff);
        out.WriteU32(PositionWord(x, y));
        return;
    }
    uint64_t elapsed = time - m_lastReportTime;
    uint64_t ticks = elapsed / 20;
    remainderSum += int32_t(uint32_t(elapsed) % 20);
    int32_t dx = x - m_lastX;
    int32_t dy = y - m_lastY;
    // Time counts in steps of 20 ms, and the shortest form that fits is used. 45 ms with a move of
    // (3, -2) gives 2 ticks, remainder 5 and the word (2 << 12) + (35 << 6) + 30 = 0x28DE.
    if (ticks <= 7 && dx >= -32 && dx <= 31 && dy >= -32 && dy <= 31) {
        out.WriteU16(uint32_t((ticks << 12) + uint64_t((dx + 32) << 6) + uint64_t(dy + 32)));
    } else if (ticks <= 31 && dx >= -128 && dx <= 127 && dy >= -128 && dy <= 127) {
        out.WriteU8(uint32_t(ticks + 128));
        out.WriteU16(uint32_t(((dx + 128) << 8) + (dy + 128)));
    } else if (ticks <= 31) {
        out.WriteU8(uint32_t(ticks + 192));
        out.WriteU32(PositionWord(x, y));
    } else {
        out.WriteU16(uint32_t(0xe000 + (ticks & 0x1fff)));
        out.WriteU32(PositionWord(x, y));
    }
}

void InputRecorder::Flush(ServerConnection* connection)
{
    InputSample sample;
    if (!HasPending() || !NextSample(sample)) {
        Finish(connection);
        return;
    }
    SharedPtr<ClientMessage> message;
    uint64_t bodyStart = 0;
    int32_t count = 0;
    int32_t remainderSum = 0;
    do {
        // A position takes at most 6 bytes, so a body of up to 245 bytes, less the extra ones,
        // ends at 251 or below.
        if (message && int64_t(message->Buffer().Position() - bodyStart) >= kMessageBodyLimit - ExtraBytes())
            break;
        int32_t x = Quantise(sample.x);
        int32_t y = Quantise(sample.y);
        // In this loop, continue still fetches the next sample. The last time stays as it was, so
        // the next step covers the skipped time too.
        if (x == m_lastX && y == m_lastY)
            continue;
        if (!message) {
            if (connection == nullptr)
                break;
            message = ClientMessage::Begin(*connection, MessageKind());
            if (!message)
                break;
            bodyStart = message->Buffer().Position();
            // Holds the place of the time summary, which is known after the last sample.
            message->Buffer().WriteU16(0);
            count = 1;
        } else {
            ++count;
        }
        Encode(message->Buffer(), x, y, sample.time, remainderSum);
        // Updated after Encode, which needs the old values for its differences.
        m_lastX = x;
        m_lastY = y;
        m_lastReportTime = sample.time;
        WriteSampleExtra(message->Buffer(), sample);
    } while (NextSample(sample));

    if (message) {
        // The time summary: the mean and the rest of the sub-tick remainders.
        if (uint8_t* data = message->Buffer().MutableData()) {
            // Remainders of 5, 7 and 13 ms sum to 25, stored as 8 and 1. A message exists only
            // with a count of at least 1, so the division is defined.
            data[bodyStart] = uint8_t(remainderSum / count);
            data[bodyStart + 1] = uint8_t(remainderSum % count);
        }
        (void)ClientMessage::Send(*connection, message);
    }
    Finish(connection);
}

} // namespace hvn
