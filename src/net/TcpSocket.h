#pragma once

#include "core/String.h"
#include "net/IpAddress.h"

#include <cstdint>

struct addrinfo;

namespace hvn {

// What a connect step came to.
enum class ConnectStep : uint8_t {
    Connected,
    InProgress,
    Failed,   // this address refused or could not be reached
    NoSocket, // no socket could be made at all: no further address is worth trying
};

// A TCP socket descriptor with its peer. The connect never blocks: it is started on one address
// and then polled, so the caller decides how long to wait. Once connected the descriptor is put
// back into blocking mode, which the stream's sends rely on (a full kernel buffer waits instead of
// failing half-way). One thread at a time.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Creates a socket for the address with TCP_NODELAY and the requested kernel buffer sizes
    // (-1 keeps the system default; a refused size falls back to the /proc maximum when that is
    // smaller than the request) and starts a non-blocking connect. lastError receives the errno of
    // a failure, 114 (EALREADY) when a descriptor is already open.
    [[nodiscard]] ConnectStep BeginConnect(const addrinfo& address, int& lastError, int receiveBufferSize,
                                           int sendBufferSize);
    // Polls a connect in progress for up to waitMs (0: just look). A refused or failed connect
    // closes the descriptor and leaves its errno in lastError.
    [[nodiscard]] ConnectStep PollConnect(int& lastError, int waitMs);

    // Empties the peer and closes the descriptor; true when one was closed successfully.
    bool Close();

    [[nodiscard]] int Descriptor() const { return descriptor_; }
    [[nodiscard]] bool Connected() const { return connected_; }
    [[nodiscard]] const String& PeerText() const { return peerText_; }
    [[nodiscard]] const IpAddress& Peer() const { return peer_; }
    [[nodiscard]] uint16_t PeerPort() const { return peerPort_; }

    // Reads the decimal number in a /proc limit file such as "/proc/sys/net/core/rmem_max" (at
    // most 1024 bytes); 0 when it cannot be read.
    [[nodiscard]] static long ReadSystemLimit(const char* path);

private:
    void RecordPeer();

    int descriptor_ = -1;
    int socketType_ = 0;
    int protocol_ = 0;
    String peerText_;
    IpAddress peer_;
    uint16_t peerPort_ = 0;
    bool connected_ = false;
};

} // namespace hvn
