#pragma once

#include "net/InputRecorder.h"
#include "vars/EventRing.h"

#include <cstdint>

namespace hvn {

// One recorded sample of the tagged stream: a position, its frame-clock time and the byte that
// follows the position in the report.
struct TaggedSample {
    float x = 0.0f;
    float y = 0.0f;
    uint64_t time = 0;
    uint8_t extra = 0;
};

// One recorded event of the tagged stream, reported on its own after the samples.
struct TaggedEvent {
    uint8_t code = 0;
    float x = 0.0f;
    float y = 0.0f;
    uint64_t time = 0;
};

// The reporter's second stream of recorded input, with rings of its own: the samples go out as
// message 105 (the mouse path's encoding, each sample followed by its extra byte), then at most
// one event per flush as message 93 (code; 16-bit milliseconds since the previous event, 0xffff
// for the first or a longer pause; the position as the samples write it).
//
// Main thread only: the input callbacks that fill it run on the main thread too.
class TaggedInputRecorder final : public InputRecorder {
public:
    static constexpr int kSampleMessage = 105;
    static constexpr int kEventMessage = 93;
    static constexpr uint64_t kMaxEventDelta = 0xffff;

    // Full rings drop their oldest unread entry.
    void AddSample(const TaggedSample& sample) { m_samples.Write(sample); }
    void AddEvent(const TaggedEvent& event) { m_events.Write(event); }

    [[nodiscard]] uint32_t UnreadSamples() const { return m_samples.UnreadCount(); }
    [[nodiscard]] uint32_t UnreadEvents() const { return m_events.UnreadCount(); }

    // Message 93 for the oldest unread event, which it consumes; nothing without one.
    void SendEvent(ServerConnection* connection);

protected:
    bool HasPending() override { return !m_samples.Empty(); }
    void Finish(ServerConnection* connection) override { SendEvent(connection); }
    int MessageKind() const override { return kSampleMessage; }
    int32_t ExtraBytes() const override { return 1; }
    bool NextSample(InputSample& sample) override;
    void WriteSampleExtra(PacketBuffer& out, const InputSample& sample) override;

private:
    EventRing<TaggedSample, 200> m_samples;
    EventRing<TaggedEvent, 10> m_events;
    // The extra byte of the sample NextSample handed out last.
    uint8_t m_sampleExtra = 0;
    uint64_t m_lastEventTime = 0;
};

} // namespace hvn
