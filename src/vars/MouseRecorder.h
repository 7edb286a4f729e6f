#pragma once

#include "net/InputRecorder.h"

#include <cstdint>
#include <functional>

namespace hvn {

class MouseState;
struct MouseEvent;

// The mouse path and the latest click, reported from the mouse state's rings: the path as
// message 110 (samples from the move ring), the click as message 22 after every flush.
//
// Main thread only. The mouse state is borrowed and outlives the recorder.
class MouseRecorder final : public InputRecorder {
public:
    static constexpr int kPathMessage = 110;
    static constexpr int kClickMessage = 22;
    // Without clicks, the path is reported at least this often.
    static constexpr uint64_t kIdleReportMs = 2000;
    static constexpr uint64_t kMaxClickDelta = 0x7fff;

    using Clock = std::function<uint64_t()>;
    // The clock defaults to the frame clock in milliseconds.
    explicit MouseRecorder(MouseState& mouse, Clock clock = {});

    // Message 22 for the click in hand (which stays in the mouse state: it empties its rings
    // itself); nothing without one. Once the tick steps the button ring, the click in hand is the
    // press the tick took, if not reported yet; before that it is the ring's oldest unread one.
    void SendClick(ServerConnection* connection);
    // The tick's press is not to be reported any more (the tick in which it was made is over).
    void PassTickPress();

    [[nodiscard]] uint64_t LastClickTime() const { return m_lastClickTime; }

protected:
    bool HasPending() override;
    void Finish(ServerConnection* connection) override { SendClick(connection); }
    int MessageKind() const override { return kPathMessage; }
    int32_t ExtraBytes() const override { return 0; }
    bool NextSample(InputSample& sample) override;
    void WriteSampleExtra(PacketBuffer&, const InputSample&) override {}

private:
    [[nodiscard]] uint64_t Now() const;
    [[nodiscard]] const MouseEvent* ClickInHand() const;

    MouseState& m_mouse;
    Clock m_clock;
    uint64_t m_lastClickTime = 0;
    uint32_t m_reportedTickPress = 0;
};

} // namespace hvn
