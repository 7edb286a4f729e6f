#pragma once

#include "net/InputRecorder.h"

#include <cstdint>
#include <functional>

namespace hvn {

class MouseState;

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

    // Message 22 for the oldest unread click of the button ring (which stays unread: the mouse
    // state empties its rings itself); nothing without one.
    void SendClick(ServerConnection* connection);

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

    MouseState& m_mouse;
    Clock m_clock;
    uint64_t m_lastClickTime = 0;
};

} // namespace hvn
