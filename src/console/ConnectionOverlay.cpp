/*
 * Samples the archive transfer in Tick and formats the connection rows in Draw. Tick feeds the
 * graph with the bytes pending in the socket and keeps the growth of the received total, which
 * Draw prints as the rate; Draw asks the source afresh for the rest. A null source is accepted and
 * reads as disconnected. Rows are built one at a time in the shared m_line, so each must be drawn
 * before the next is formatted.
 */
#include "console/ConnectionOverlay.h"

#include "console/ColourRamp.h"
#include "console/WidgetContainer.h"

namespace hvn {

namespace {

constexpr uint32_t kGood = 0x40ff40ff;
constexpr uint32_t kWaiting = 0xffff00ff;
constexpr uint32_t kAwaited = 0xff0000ff;
constexpr int32_t kPingRed = 1000;

} // namespace

ConnectionOverlay::ConnectionOverlay(OverlayManager& manager, ConnectionStatusSource* source)
    : Overlay(manager, OverlayGroup::ConnectionStatus, false, false)
    , m_source(source)
{
}

void ConnectionOverlay::Tick(uint64_t now)
{
    ++m_tickCount;
    if (m_tickCount % kTicksPerSample != 0 || !m_source || !m_source->IsArchiveConnectionOpen())
        return;
    uint64_t sent = 0;
    uint64_t received = 0;
    int32_t pending = 0;
    m_source->TransferTotals(sent, received, pending);
    if (now != 0)
        m_graph.AddSample(now, pending);
    m_graph.SetScaleMaximum(kGraphScale);
    // This is reached only on sampling ticks, so kTicksPerRate has to stay a multiple of
    // kTicksPerSample. The difference covers 50 ticks, which is one second at 50 ticks a second.
    if (m_tickCount % kTicksPerRate == 0) {
        // The rate is a 32-bit difference, so it survives the total wrapping.
        const int32_t total = int32_t(uint32_t(received));
        // With a last total of 0xfffffff0 and a new one of 0x10, the unsigned difference is 0x20,
        // or 32 bytes.
        m_receivedPerSecond = int32_t(uint32_t(total) - uint32_t(m_lastReceivedTotal));
        m_lastReceivedTotal = total;
    }
}

bool ConnectionOverlay::Sample(uint64_t)
{
    return true;
}

void ConnectionOverlay::FormatLink(const char* name, const ConnectionStatusSource::ServerLink& link)
{
    if (link.state == ConnectionStatusSource::LinkState::Connected) {
        // The cast through uint32_t keeps a count past 0x7fffffff from being sign-extended into a
        // huge 64-bit size. Each size has its own buffer because one Printf reads them together.
        m_line.Printf("%s : Sent: %s Rec: %s", name, FormatByteSize(m_first, uint64_t(uint32_t(link.bytesSent))),
                      FormatByteSize(m_second, uint64_t(uint32_t(link.bytesReceived))));
        // The reversed range makes low pings green: 0 ms mirrors to 1000 and gives green, 500 ms
        // gives yellow, and 1000 ms or more gives red.
        if (link.ping != -1)
            m_line.AppendFormat(" Ping: <colour=%X>%dms", MarkupColour(ColourRamp(link.ping, kPingRed, 0)),
                                link.ping);
        return;
    }
    m_line.Printf("%s : %s", name,
                  link.state == ConnectionStatusSource::LinkState::Connecting ? "Connecting" : "Disconnected");
}

void ConnectionOverlay::Draw(int32_t x, int32_t y)
{
    const int32_t lineHeight = m_collapsedHeight;
    int32_t below = y + lineHeight;
    int32_t extra = 0;
    const bool open = m_source && m_source->IsArchiveConnectionOpen();
    if (open) {
        uint64_t sent = 0;
        uint64_t received = 0;
        int32_t pending = 0;
        m_source->TransferTotals(sent, received, pending);
        m_line.Printf("Data : Sent: %s Rec: %s (%s/s)", FormatByteSize(m_first, sent),
                      FormatByteSize(m_second, received),
                      FormatByteSize(m_third, uint64_t(uint32_t(m_receivedPerSecond))));
    } else {
        m_line.Printf("Data : Disconnected");
    }
    // The colour follows the store's readiness while the text follows the connection, so the two
    // can change independently.
    const bool ready = m_source && m_source->IsArchiveStoreReady();
    (void)DrawLine(m_line.CStr(), x, y, ready ? kGood : kWaiting, 255);

    // The later lines end at the anchor and run under the graph, which covers the first only.
    const int32_t lineX = x + m_graphWidth;
    const char* awaited = m_source ? m_source->AwaitedArchiveName() : nullptr;
    if (awaited && *awaited) {
        m_line.Printf("WAITING: %s", awaited);
        (void)DrawLine(m_line.CStr(), lineX, below, kAwaited, 255);
        extra += lineHeight;
        below += lineHeight;
    }
    const ConnectionStatusSource::ServerLink game = m_source ? m_source->GameConnection()
                                                             : ConnectionStatusSource::ServerLink {};
    FormatLink("Game", game);
    const bool inGame = game.state == ConnectionStatusSource::LinkState::Connected;
    (void)DrawLine(m_line.CStr(), lineX, below, inGame ? kGood : kWaiting, 255);
    extra += lineHeight;
    below += lineHeight;
    // The lobby row appears only while the game link is not connected, so the overlay's height
    // varies with the link state.
    if (!inGame) {
        const ConnectionStatusSource::ServerLink lobby = m_source ? m_source->LobbyConnection()
                                                                  : ConnectionStatusSource::ServerLink {};
        FormatLink("Lobby", lobby);
        (void)DrawLine(m_line.CStr(), lineX, below, kWaiting, 255);
        extra += lineHeight;
    }
    // The height grows once all lines are placed: DrawLine places a line by the height, so
    // growing it line by line would leave a gap before each further line.
    m_height += extra;
}

void ConnectionOverlay::BuildOptions(WidgetContainer& container)
{
    (void)AddCheckbox(container, "Display Game Connection Status", &m_visible);
}

} // namespace hvn
