#pragma once

#include "console/ConnectionStatusSource.h"
#include "console/Overlay.h"
#include "core/FixedString.h"

namespace hvn {

// The archive transfer with its rate, the archive the login waits for, and the game and lobby
// connections with their byte counts and ping. Its extra lines go below the first and add to its
// height. Hidden at construction.
//
// Main thread only.
class ConnectionOverlay : public Overlay {
public:
    static constexpr uint32_t kTicksPerSample = 10;
    static constexpr uint32_t kTicksPerRate = 50;
    static constexpr int32_t kGraphScale = 0x400000;

    // source: null until the client's connections exist (everything shows "Disconnected").
    ConnectionOverlay(OverlayManager& manager, ConnectionStatusSource* source);

    void Tick(uint64_t now) override;
    bool Sample(uint64_t now) override;
    void Draw(int32_t x, int32_t y) override;
    void BuildOptions(WidgetContainer& container) override;

    void SetSource(ConnectionStatusSource* source) { m_source = source; }
    [[nodiscard]] int32_t ReceivedPerSecond() const { return m_receivedPerSecond; }

private:
    // Appends the line of one server connection ("Game" or "Lobby") to m_line.
    void FormatLink(const char* name, const ConnectionStatusSource::ServerLink& link);

    ConnectionStatusSource* m_source;
    uint32_t m_tickCount = 0;
    int32_t m_receivedPerSecond = 0;
    int32_t m_lastReceivedTotal = 0;
    FixedString<256> m_line;
    FixedString<32> m_first;
    FixedString<32> m_second;
    FixedString<32> m_third;
};

} // namespace hvn
