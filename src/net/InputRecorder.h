#pragma once

#include <cstdint>

namespace hvn {

class ClientMessage;
class PacketBuffer;
class ServerConnection;

// One recorded pointer sample: a position and its frame-clock time.
struct InputSample {
    float x = 0.0f;
    float y = 0.0f;
    uint64_t time = 0;
};

// The encoder of one report stream of recorded input: each flush turns the unread samples into
// at most one delta-coded client message on the game connection. Subclasses say where samples
// come from, which message carries them and what else a sample or a flush adds.
//
// Main thread only.
class InputRecorder {
public:
    // A message stops taking samples once this many bytes follow its length byte (less the
    // extra bytes of one sample), so that it stays within its one-byte length.
    static constexpr int32_t kMessageBodyLimit = 246;

    virtual ~InputRecorder() = default;

    // Sends the unread samples (at most one message), then calls Finish. The connection is the
    // game connection; null makes the recorder drop what it would send.
    void Flush(ServerConnection* connection);

    [[nodiscard]] int32_t LastX() const { return m_lastX; }
    [[nodiscard]] int32_t LastY() const { return m_lastY; }
    [[nodiscard]] uint64_t LastReportTime() const { return m_lastReportTime; }

    // A coordinate as reported: truncated, below 0 is -1, above 0xfffe is 0xfffe.
    [[nodiscard]] static int32_t Quantise(float value);

protected:
    [[nodiscard]] virtual bool HasPending() = 0;
    virtual void Finish(ServerConnection* connection) = 0;
    [[nodiscard]] virtual int MessageKind() const = 0;
    [[nodiscard]] virtual int32_t ExtraBytes() const = 0;
    // The next unread sample; false when there is none. Advances the stream's read position.
    [[nodiscard]] virtual bool NextSample(InputSample& sample) = 0;
    virtual void WriteSampleExtra(PacketBuffer& out, const InputSample& sample) = 0;

private:
    void Encode(PacketBuffer& out, int32_t x, int32_t y, uint64_t time, int32_t& remainderSum);

    int32_t m_lastX = -1;
    int32_t m_lastY = -1;
    uint64_t m_lastReportTime = 0;
};

} // namespace hvn
