#pragma once

#include <cstdint>

namespace hvn {

// What the connection overlay reads of the client's connections: the archive transfer, the
// archive the login waits for, and the game and lobby server connections. The application
// implements it over its archive store, login manager and connection manager.
//
// Main thread only.
class ConnectionStatusSource {
public:
    enum class LinkState : int32_t { Disconnected, Connecting, Connected };
    struct ServerLink {
        LinkState state = LinkState::Disconnected;
        int32_t bytesSent = 0;
        int32_t bytesReceived = 0;
        // -1 while the stream has no ping.
        int32_t ping = -1;
    };

    virtual ~ConnectionStatusSource() = default;

    // The process's transfer totals and the bytes pending in the socket at the last receive.
    // The base reads the process-wide stream statistics.
    virtual void TransferTotals(uint64_t& sent, uint64_t& received, int32_t& pendingSocketBytes) const;
    // The archive store's connection exists and its socket is open.
    [[nodiscard]] virtual bool IsArchiveConnectionOpen() const = 0;
    [[nodiscard]] virtual bool IsArchiveStoreReady() const = 0;
    // The name of the first archive the login waits for that has one; null or empty for none.
    [[nodiscard]] virtual const char* AwaitedArchiveName() const = 0;
    [[nodiscard]] virtual ServerLink GameConnection() const = 0;
    [[nodiscard]] virtual ServerLink LobbyConnection() const = 0;
};

} // namespace hvn
