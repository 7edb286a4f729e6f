#pragma once

#include "net/TcpSocket.h"

#include <cstdint>
#include <memory>

struct addrinfo;
struct gaicb;

namespace hvn {

// Sizes a user opens its streams with.
struct TcpStreamConfig {
    int receiveSize = 1048576;      // ring bytes; -1 makes a stream that is only written to
    int sendSize = 10240;           // send buffer bytes; 0 or -1: none
    int receiveBufferSize = 131072; // SO_RCVBUF request, -1 keeps the default
    int sendBufferSize = 8192;      // SO_SNDBUF request, -1 keeps the default
    bool bufferedSend = true;
    // The name lookup and the connect together must finish within this time, or the open fails
    // with ETIMEDOUT. Neither may hold a thread for as long as the system would let it.
    uint32_t connectTimeoutMs = 10000;
    // Sends never hold the calling thread: Flush hands the kernel what it takes at once and keeps
    // the rest buffered for the next Flush, and an unbuffered Send that the kernel cannot take
    // whole closes the stream. For a thread that must stay responsive to a peer that stops
    // reading (the archive worker); the caller then decides how long it waits for progress.
    bool sendWithoutWaiting = false;
};

// The byte stream under a connection: outgoing bytes collect in a send buffer until Flush,
// incoming bytes gather in a ring buffer that is filled only with what the kernel already holds,
// so Receive never blocks.
//
// Open starts the name lookup and the connect without blocking: the stream is in state 1 until
// PollConnect sees the connection made (state 2) or failed (state 0, LastError set). Each
// connection attempt makes a new stream. One thread uses a stream.
class TcpStream {
public:
    enum : int { Closed = 0, Opening = 1, Connected = 2 };
    // A Receive of at least this many bytes with nothing buffered reads straight into the
    // caller's memory instead of through the ring.
    static constexpr uint64_t DirectReadBytes = 16384;
    // How long the process-wide ping service waits for an echo reply.
    static constexpr int kPingTimeoutMs = 1000;

    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // hostAndPort is a host text with an optional ":port"; only IPv4 addresses take part. A
    // numeric address is connected at once; a name is looked up in the background. nowMs is the
    // caller's steady clock, against which the connect time-out runs.
    [[nodiscard]] static std::shared_ptr<TcpStream> Open(const char* hostAndPort, const TcpStreamConfig& config,
                                                         uint64_t nowMs);

    // Advances an open in progress; answers the state. Past the time-out the stream closes with
    // ETIMEDOUT. waitMs lets a caller that may block wait up to that long for the socket.
    int PollConnect(uint64_t nowMs, int waitMs = 0);

    // Buffered: appends all n bytes or, when they do not fit, nothing (answers 0). Unbuffered: one
    // send; a short send closes the stream.
    int64_t Send(const void* bytes, size_t n);
    // Sends the buffered bytes in one call; a failed send closes the stream. Then the peer's
    // latest finished ping measurement (else -1) becomes the stream's ping. With
    // sendWithoutWaiting, bytes the kernel does not take at once stay buffered (PendingSend).
    void Flush();
    // Buffered bytes that no Flush has handed to the kernel yet.
    [[nodiscard]] size_t PendingSend() const { return sendHeld_; }
    // Delivers up to n buffered bytes after at most one read of what the kernel holds. A peer
    // that closed, or a failed read, closes the stream and answers 0.
    uint64_t Receive(void* destination, uint64_t n);
    // Buffered bytes plus what the kernel holds.
    uint64_t Available();
    // The peer's round-trip time in milliseconds from the process-wide ping service, -1 while
    // unknown (a first measurement is queued then); a closed stream answers the last value.
    int GetPing();

    // Closes the socket; buffered bytes are dropped.
    void Close();

    [[nodiscard]] int State() const { return state_; }
    [[nodiscard]] int LastError() const { return lastError_; }
    [[nodiscard]] bool IsConnected() const { return state_ == Connected && socket_.Connected(); }
    [[nodiscard]] const TcpSocket& Socket() const { return socket_; }
    [[nodiscard]] uint64_t Buffered() const { return count_; }

private:
    TcpStream(const TcpStreamConfig& config, uint64_t nowMs);

    // Starts connects on the addresses from `next` on until one is in progress or connected.
    void ConnectFrom(const addrinfo* next);
    void FinishLookup();
    void CancelLookup();
    void AppendToRing(uint64_t n);
    // A connected stream asks the process-wide ping service to measure its peer.
    void OnConnected();
    // After a flush: the peer's finished measurement, else -1.
    void RefreshPing();
    // The flags of every send: no SIGPIPE, and no wait when the config asks for none.
    [[nodiscard]] int SendFlags() const;
    // Receive with an empty ring and a large n: one read straight into the destination.
    uint64_t ReceiveDirect(void* destination, uint64_t n);

    int state_ = Closed;
    TcpSocket socket_;
    TcpStreamConfig config_;

    std::unique_ptr<uint8_t[]> ring_;
    uint64_t ringSize_ = 0; // receive size + 1
    uint64_t readPos_ = 0;
    uint64_t writePos_ = 0;
    uint64_t count_ = 0;
    uint64_t receiveSize_ = 0;

    int ping_ = -1;

    std::unique_ptr<uint8_t[]> sendBuffer_;
    size_t sendCapacity_ = 0;
    size_t sendHeld_ = 0;
    int lastError_ = 0;

    // Opening: the lookup in flight, the address list and the address being connected.
    gaicb* lookup_ = nullptr;
    addrinfo* addresses_ = nullptr;
    const addrinfo* trying_ = nullptr;
    uint64_t deadline_ = 0;
};

} // namespace hvn
