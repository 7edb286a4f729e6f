/*
 * Opens one TCP connection without blocking the caller and records who is at the other end.
 * BeginConnect creates the socket and starts the connect; while the answer is InProgress, the
 * caller repeats PollConnect until it is Connected or Failed. The socket is non-blocking only
 * during the connect and is switched back to blocking once it succeeds. A descriptor of -1 means
 * there is no socket, and a failed attempt returns to that state, so the object can be used again.
 */
#include "net/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hvn {

namespace {

void SetBufferSize(int descriptor, int option, int requested, const char* limitPath)
{
    // -1 leaves the system's default size.
    if (requested == -1)
        return;
    if (setsockopt(descriptor, SOL_SOCKET, option, &requested, sizeof requested) == 0)
        return;
    // Reached when the kernel refused the size. One retry uses the system limit if that is known
    // and smaller: a request of 131072 with a limit of 65536 asks for 65536. The size is a
    // preference, so a second refusal is ignored.
    long limit = TcpSocket::ReadSystemLimit(limitPath);
    if (limit > 0 && limit < requested) {
        int clamped = int(limit);
        (void)setsockopt(descriptor, SOL_SOCKET, option, &clamped, sizeof clamped);
    }
}

bool SetBlocking(int descriptor, bool blocking)
{
    // F_SETFL replaces the whole set of flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(descriptor, F_SETFL, flags) == 0;
}

} // namespace

TcpSocket::~TcpSocket()
{
    Close();
}

long TcpSocket::ReadSystemLimit(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The last byte is reserved for the terminator strtol needs. Parsing stops at the newline, and
    // text without a number gives 0, the same answer as an unreadable file.
    char text[1025];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    return std::strtol(text, nullptr, 10);
}

ConnectStep TcpSocket::BeginConnect(const addrinfo& address, int& lastError, int receiveBufferSize,
                                    int sendBufferSize)
{
    // A socket already in use is left untouched; Close has to come first.
    if (descriptor_ != -1) {
        lastError = EALREADY;
        return ConnectStep::Failed;
    }
    lastError = 0;
    connected_ = false;
    descriptor_ = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (descriptor_ < 0) {
        lastError = errno;
        descriptor_ = -1;
        return ConnectStep::NoSocket;
    }
    // Turns off Nagle's algorithm, so small writes are not held back until earlier data is
    // acknowledged.
    int one = 1;
    (void)setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connecting, because TCP settles its window scaling in the handshake.
    SetBufferSize(descriptor_, SO_RCVBUF, receiveBufferSize, "/proc/sys/net/core/rmem_max");
    SetBufferSize(descriptor_, SO_SNDBUF, sendBufferSize, "/proc/sys/net/core/wmem_max");
    socketType_ = address.ai_socktype;
    protocol_ = address.ai_protocol;

    if (!SetBlocking(descriptor_, false)) {
        // errno is saved first, since Close makes calls that may overwrite it.
        lastError = errno;
        Close();
        return ConnectStep::Failed;
    }
    if (connect(descriptor_, address.ai_addr, address.ai_addrlen) == 0) {
        if (!SetBlocking(descriptor_, true)) {
            lastError = errno;
            Close();
            return ConnectStep::Failed;
        }
        RecordPeer();
        return ConnectStep::Connected;
    }
    // The normal result of a non-blocking connect: the descriptor stays open for PollConnect.
    if (errno == EINPROGRESS)
        return ConnectStep::InProgress;
    lastError = errno;
    Close();
    return ConnectStep::Failed;
}

ConnectStep TcpSocket::PollConnect(int& lastError, int waitMs)
{
    if (descriptor_ == -1) {
        lastError = EBADF;
        return ConnectStep::Failed;
    }
    if (connected_)
        return ConnectStep::Connected;
    pollfd pfd { descriptor_, POLLOUT, 0 };
    int ready = poll(&pfd, 1, waitMs);
    // Running out of waitMs is not a failure. No overall time limit is kept here, so the caller
    // has to count one.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return ConnectStep::InProgress;
    if (ready < 0) {
        lastError = errno;
        Close();
        return ConnectStep::Failed;
    }
    // A failed connect also wakes the poll, so SO_ERROR tells the outcome. Reading it clears it,
    // hence the local copy.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0 && !SetBlocking(descriptor_, true))
        error = errno;
    if (error != 0) {
        lastError = error;
        Close();
        return ConnectStep::Failed;
    }
    RecordPeer();
    return ConnectStep::Connected;
}

void TcpSocket::RecordPeer()
{
    // Large enough for an address of either family.
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    peer_ = IpAddress {};
    peerPort_ = 0;
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(descriptor_, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
        if (storage.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
            // Kind 0 goes with 4 address bytes and kind 1 with 16, both in network order; the port
            // is converted to host order.
            peer_.kind = 0;
            std::memcpy(peer_.bytes, &v4->sin_addr, 4);
            peerPort_ = ntohs(v4->sin_port);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        } else if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            peer_.kind = 1;
            std::memcpy(peer_.bytes, &v6->sin6_addr, 16);
            peerPort_ = ntohs(v6->sin6_port);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    peerText_.AssignCString(text);
    // Set even when the peer's address could not be read; address, port and text are then empty.
    connected_ = true;
}

bool TcpSocket::Close()
{
    peerText_.Clear();
    connected_ = false;
    peerPort_ = 0;
    if (descriptor_ == -1)
        return false;
    // The member is cleared before the close, so a repeated Close cannot hit a descriptor number
    // the system has since given to something else.
    int old = descriptor_;
    descriptor_ = -1;
    return close(old) == 0;
}

} // namespace hvn
