/*
 * Sends the server what changed on the client since the last report. Tick does nothing outside
 * game mode or without a connected game connection; otherwise it flushes the recorders, then
 * handles events, camera, focus, window mode and settings in that order. Remembered values such as
 * the last focus state, display mode and event time decide what is sent or how it is expressed.
 * Window status goes to the active connection, while the other reports go to the game connection.
 */
#include "net/InputReporter.h"

#include "core/PacketBuffer.h"
#include "net/ClientMessage.h"
#include "net/InputRecorder.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include <algorithm>
#include <cmath>

namespace hvn {
namespace {

constexpr double kTurn = 6.283185307;
// 16384 / kTurn, which converts radians to the reported units.
constexpr double kAngleUnits = 2607.5945876921437;

} // namespace

// Both angles come from the rotated forward vector: vertical is its elevation and horizontal its
// heading, each wrapped to a non-negative turn. The identity orientation gives 0 and 0, straight
// up gives a vertical of 4096 and straight down 12288.
void InputReporter::OrientationToAngles(const Orientation& q, int32_t& vertical, int32_t& horizontal)
{
    // The unit vector (0, 0, 1) rotated by the quaternion.
    double x = 2.0 * (q.x * q.z + q.w * q.y);
    double y = 2.0 * (q.y * q.z - q.w * q.x);
    double z = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
    // Rounding can push y slightly past 1, where acos would give NaN.
    double a = std::acos(std::clamp(y, -1.0, 1.0));
    double v = std::fmod((a > 1.570796327 ? 7.853981634 : 1.570796327) - a, kTurn);
    if (v < 0.0)
        v += kTurn;
    double h = std::atan2(x, z);
    if (h < 0.0)
        h += kTurn;
    h = std::fmod(h, kTurn);
    // The remainder turns a value that reaches the full turn, 16384, back into 0.
    vertical = int32_t(v * kAngleUnits) % 16384;
    horizontal = int32_t(h * kAngleUnits) % 16384;
}

int32_t InputReporter::SendWindowStatus()
{
    SharedPtr<ServerConnection> connection = m_host.Connections().ActiveConnection();
    if (!connection || !connection->IsConnected())
        return 0;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kWindowMessage);
    if (!message)
        return 0;
    int32_t mode = m_host.HasWindow() ? m_host.WindowDisplayMode() : 2;
    // Tick compares against this value, so storing it stops the same mode from being sent again.
    // The early returns above leave it unchanged, and Tick then tries again.
    m_reportedDisplayMode = mode;
    int32_t width = 0;
    int32_t height = 0;
    m_host.RenderSize(width, height);
    PacketBuffer& out = message->Buffer();
    out.WriteU8(uint32_t(mode));
    out.WriteU16(uint32_t(width) & 0xFFFF);
    out.WriteU16(uint32_t(height) & 0xFFFF);
    out.WriteU8(uint32_t(m_host.AntialiasingMode()));
    (void)ClientMessage::Send(*connection, message);
    return 0;
}

void InputReporter::OnAppModeChange(int32_t /*previous*/, int32_t next)
{
    if (next == kGameMode)
        (void)SendWindowStatus();
}

void InputReporter::ReportEvents(ServerConnection& game)
{
    size_t count = 0;
    const InterfaceEventRecord* events = m_host.InterfaceEvents(count);
    if (events == nullptr)
        return;
    // Counted first so that no message is begun when there is nothing to report. The table is
    // read-only here: its owner has to mark or clear records, or they go out again on the next
    // call.
    uint32_t pending = 0;
    for (size_t i = 0; i < count; ++i)
        pending += events[i].done == 0 ? 1 : 0;
    if (pending == 0)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(game, kEventMessage);
    if (!message)
        return;
    // The message's own 16-bit length (4 per record) is the count the server reads.
    PacketBuffer& out = message->Buffer();
    for (size_t i = 0; i < count; ++i) {
        if (events[i].done != 0)
            continue;
        // An earlier time than the last one wraps to a huge difference and so also clamps.
        uint64_t delta = std::min<uint64_t>(events[i].time - m_lastEventTime, kMaxEventDelta);
        // Moves on with reported records alone, so each delta spans any skipped ones. A delta of
        // 70000 ms is written as the bytes 1, 17, 112.
        m_lastEventTime = events[i].time;
        out.WriteU8(events[i].code & 0xFF);
        out.WriteU8(uint32_t(delta >> 16));
        out.WriteU8(uint32_t(delta >> 8));
        out.WriteU8(uint32_t(delta));
    }
    (void)ClientMessage::Send(game, message);
}

// Limits camera reports to one in 20 ticks. A move during the wait is held by the host's flag and
// sent when the countdown reaches 0; after a longer rest the next move goes out at once.
void InputReporter::ReportCamera(ServerConnection& game)
{
    bool moved = m_host.CameraMoved();
    bool attempt;
    if (m_cameraCountdown > 0) {
        --m_cameraCountdown;
        attempt = moved && m_cameraCountdown == 0;
    } else {
        attempt = moved;
    }
    // Returning here keeps the moved flag set, so the move is tried again on the next tick.
    if (!attempt || !m_host.CameraCanReport())
        return;
    m_cameraCountdown = kCameraInterval;
    m_host.ClearCameraMoved();
    Orientation orientation;
    m_host.CameraOrientation(orientation);
    int32_t vertical = 0;
    int32_t horizontal = 0;
    OrientationToAngles(orientation, vertical, horizontal);
    SharedPtr<ClientMessage> message = ClientMessage::Begin(game, kCameraMessage);
    if (!message)
        return;
    // A horizontal angle of 4096 gives (3072 - 512) % 2048 = 512, sent low byte first as 0, 2. The
    // shifted angle is at most 2047, so the difference stays positive.
    int32_t h = CameraHorizontalWord(horizontal);
    PacketBuffer& out = message->Buffer();
    out.WriteU8(uint32_t(h) & 0xFF);
    out.WriteU8((uint32_t(h) >> 8) & 0xFF);
    out.WriteU16(uint32_t(vertical >> 3));
    (void)ClientMessage::Send(game, message);
}

void InputReporter::Tick()
{
    if (m_host.AppMode() != kGameMode)
        return;
    // The local pointer keeps the connection alive through all the reports below.
    SharedPtr<ServerConnection> game = m_host.Connections().Game();
    if (!game || !game->IsConnected())
        return;

    if (m_first != nullptr)
        m_first->Flush(game.Get());
    if (m_second != nullptr)
        m_second->Flush(game.Get());

    ReportEvents(*game);
    ReportCamera(*game);

    // Having no window counts as unfocused. The stored state starts at 1, so a client that begins
    // with focus sends nothing until it loses it.
    uint8_t focused = m_host.HasWindow() && m_host.WindowHasKeyboardFocus() ? 1 : 0;
    if (focused != m_focusState) {
        m_focusState = focused;
        if (SharedPtr<ClientMessage> message = ClientMessage::Begin(*game, kFocusMessage)) {
            message->Buffer().WriteU8(focused);
            (void)ClientMessage::Send(*game, message);
        }
    }

    // The window test matters because SendWindowStatus reports mode 2 when there is none.
    if (m_host.HasWindow() && m_host.WindowDisplayMode() != m_reportedDisplayMode)
        (void)SendWindowStatus();

    // Starts out as sent, so the block goes out here only after RequestSettings.
    if (!m_settingsSent) {
        std::vector<uint8_t> block = m_host.GraphicsSettingsBlock();
        if (SharedPtr<ClientMessage> message = ClientMessage::Begin(*game, kSettingsMessage)) {
            // The message's own 8-bit length is the block length.
            message->Buffer().WriteBytes(block.data(), block.size());
            (void)ClientMessage::Send(*game, message);
        }
        m_settingsSent = true;
    }
}

} // namespace hvn
