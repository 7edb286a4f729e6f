#pragma once

#include "core/InputSignal.h"
#include "net/InputRecorder.h"
#include "vars/EventRing.h"

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

class InputSignals;

// One record of the rings of the second mouse recorder. A motion sample has kind -1; the click
// recorder leaves the kind at 0. The two values after y and the value after the time are kept
// as the record layout has them; only x, y, the time and the two arguments are reported.
struct MouseEventRecord {
    int32_t kind = 0;
    float x = 0.0f;
    float y = 0.0f;
    int32_t values[2] = {0, 0};
    uint64_t time = 0; // frame-clock milliseconds
    int32_t value = 1;
    int32_t firstArgument = 0;
    int32_t secondArgument = 0;
};

// The second mouse recorder: its own rings of clicks (10) and motion samples (200), filled by
// the application's mouse signals while the game connection is connected. The samples go out
// as message 105 (the mouse path's encoding, each sample followed by one byte), the oldest click
// after every flush as message 93 (7 bytes): the milliseconds since the previous click sent as a
// little-endian 16-bit value (0xffff for the first click), x and y each clamped to 0..65535 as
// big-endian 16-bit values, and the byte 128 - (first argument x 2 | second argument & 1).
//
// Main thread only: the input signals that fill it are raised on the main thread too.
class TaggedInputRecorder final : public InputRecorder {
public:
    static constexpr int kSampleMessage = 105;
    static constexpr int kClickMessage = 93;
    static constexpr uint32_t kClickRecords = 10;
    static constexpr uint32_t kSampleRecords = 200;
    static constexpr uint64_t kMaxClickDelta = 0xffff;
    // Without clicks, the samples are reported at least this often.
    static constexpr uint64_t kIdleReportMs = 2000;

    using Clock = std::function<uint64_t()>;
    // Whether recording is on: the game connection exists and is connected.
    using Gate = std::function<bool()>;

    // The clock defaults to the frame clock in milliseconds; without a gate nothing is recorded.
    explicit TaggedInputRecorder(Clock clock = {}, Gate gate = {});
    // Disconnects from the signals it was connected to.
    ~TaggedInputRecorder() override;
    TaggedInputRecorder(const TaggedInputRecorder&) = delete;
    TaggedInputRecorder& operator=(const TaggedInputRecorder&) = delete;

    void SetGate(Gate gate) { m_gate = std::move(gate); }

    // The recorders: (x, y, a3, a4). Each answers whether it recorded (false while the gate is
    // shut). A full ring drops its oldest unread record.
    bool RecordClick(int32_t x, int32_t y, int32_t a3, int32_t a4);
    bool RecordMotion(int32_t x, int32_t y, int32_t a3, int32_t a4);

    // Connects the click recorder to the three button-down signals (a3 = the button's
    // MouseButton number, a4 = 0) and the motion recorder to mouseMove (a3 = a4 = 0), replacing
    // an earlier connection. The listeners never consume the event: the interface still sees it.
    // The signals must outlive the recorder or a later Disconnect.
    void Connect(InputSignals& signals);
    void Disconnect();

    [[nodiscard]] uint32_t UnreadSamples() const { return m_samples.UnreadCount(); }
    [[nodiscard]] uint32_t UnreadClicks() const { return m_clicks.UnreadCount(); }
    [[nodiscard]] const EventRing<MouseEventRecord, kClickRecords>& Clicks() const { return m_clicks; }
    [[nodiscard]] const EventRing<MouseEventRecord, kSampleRecords>& Samples() const { return m_samples; }
    [[nodiscard]] uint64_t LastClickTime() const { return m_lastClickTime; }

    // Message 93 for the oldest unread click, which it consumes; nothing without one.
    void SendClick(ServerConnection* connection);
    // The byte that ends message 93 and follows each sample of message 105.
    [[nodiscard]] static uint8_t ArgumentByte(int32_t firstArgument, int32_t secondArgument);

    // Whether a flush has something to send: an unread click, or more than kIdleReportMs since
    // the last sample was reported.
    bool IsDue() { return HasPending(); }

protected:
    bool HasPending() override;
    void Finish(ServerConnection* connection) override { SendClick(connection); }
    int MessageKind() const override { return kSampleMessage; }
    int32_t ExtraBytes() const override { return 1; }
    bool NextSample(InputSample& sample) override;
    void WriteSampleExtra(PacketBuffer& out, const InputSample& sample) override;

private:
    using ButtonListener = InputSignal<float, float>::Listener;

    [[nodiscard]] uint64_t Now() const;
    [[nodiscard]] bool Recording() const { return m_gate && m_gate(); }
    [[nodiscard]] MouseEventRecord MakeRecord(int32_t x, int32_t y, int32_t a3, int32_t a4) const;

    Clock m_clock;
    Gate m_gate;
    EventRing<MouseEventRecord, kSampleRecords> m_samples;
    EventRing<MouseEventRecord, kClickRecords> m_clicks;
    // The argument byte of the sample NextSample handed out last.
    uint8_t m_sampleExtra = 0;
    // Clicks measure their delta from the last click sent, never from a motion report: an older
    // reference would make every click after a motion report look like a long pause.
    uint64_t m_lastClickTime = 0;
    bool m_clickSent = false;

    InputSignals* m_signals = nullptr;
    std::array<ButtonListener, 3> m_buttonListeners;
    ButtonListener m_motionListener;
};

} // namespace hvn
