#pragma once

#include "core/PacketBuffer.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "net/IsaacCipher.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ClientMessage;
class TcpStream;

// One protocol connection to a game or lobby server: the stream, the pair of ciphers that mask
// opcodes, the queue of outgoing messages, the input buffer and the state of the message being
// read, which lets the reader stop whenever bytes have not arrived and resume at the same step.
// Main thread only.
class ServerConnection {
public:
    // Every part of an incoming message (opcode bytes, length field, body) is received into the
    // input buffer from offset 0, so it holds the largest body a two-byte length can announce.
    static constexpr size_t kInputCapacity = 65535;
    // Sizes the game and lobby streams are opened with.
    static constexpr int kReceiveSize = 1048576;
    static constexpr int kSendSize = 10240;
    static constexpr int kReceiveBufferRequest = 131072;
    static constexpr int kSendBufferRequest = 8192;
    // A message handed back more often than this marks the connection stalled.
    static constexpr uint32_t kStallRetries = 499;
    // The read-ahead: at least the stream's direct-read size, so that a read into an empty
    // read-ahead goes from the kernel straight into it.
    static constexpr size_t kReadAheadSize = 32768;

    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Frees both ciphers and starts a new stream to "host:port", replacing the old one. The
    // stream connects in the background within connectTimeoutMs; PollConnect advances it.
    void Connect(const char* host, uint16_t port, uint64_t nowMs, uint32_t connectTimeoutMs = 10000);
    // Advances a connect in progress (waiting up to waitMs); a failed connect closes the
    // connection. Answers whether it is connected.
    bool PollConnect(uint64_t nowMs, int waitMs = 0);
    [[nodiscard]] bool IsConnected() const;
    [[nodiscard]] bool IsConnecting() const;

    // Installs the cipher pair of a login: outgoing from the seed words, incoming from each word
    // plus 50.
    void InstallCiphers(const IsaacSeed& seed);
    // Forgets the cipher pair, so that nothing of an earlier login's stream state is used again.
    void DropCiphers();
    [[nodiscard]] IsaacCipher* OutgoingCipher() { return m_outgoing.get(); }
    [[nodiscard]] IsaacCipher* IncomingCipher() { return m_incoming.get(); }

    // Bytes readable now: the read-ahead's, the stream's buffered and the kernel's bytes when
    // connected, else 0.
    [[nodiscard]] uint64_t Available();
    // Whether n bytes are readable now. Bytes already read ahead answer first; when they do not
    // suffice, one receive refills the read-ahead, and only then is the kernel asked for a count.
    [[nodiscard]] bool HasBytes(uint64_t n);
    // Receives up to n bytes into the input buffer from offset 0 (n is at most its capacity),
    // the read-ahead's first. The read position is 0 when all n arrived, else the number
    // received.
    PacketBuffer& ReadBytes(size_t n);

    // Queues a message to send: its send length is its written length, its position goes back
    // to 0. A message whose body was refused (its buffer's error flag) is not queued: false.
    bool Enqueue(const SharedPtr<ClientMessage>& message);
    // Passes queued messages to the stream until its send buffer is full, then flushes the
    // stream. False without a stream, or with messages queued on a stream that is not connected.
    bool Flush();
    // Drops every queued message unsent; pending bytes stay as they were.
    void ClearSendQueue();
    // Flushes, closes the stream, drops the queue and the message in progress and zeroes the byte
    // counters; the ciphers and the last opcode stay.
    void Close();

    // Moves the current stream aside, keeping its socket alive while the connection goes on
    // without it; ReleaseParkedStream lets it go.
    void ParkStream();
    void ReleaseParkedStream();
    [[nodiscard]] bool HasParkedStream() const { return m_parkedStream != nullptr; }

    [[nodiscard]] TcpStream* Stream() const { return m_stream.get(); }
    [[nodiscard]] int LastOpcode() const { return m_lastOpcode; }
    [[nodiscard]] int PendingBytes() const { return m_pendingBytes; }
    void SetPendingBytes(int n) { m_pendingBytes = n; }
    [[nodiscard]] size_t QueuedMessages() const { return m_queueCount; }
    [[nodiscard]] int BytesSent() const { return m_bytesSent; }
    [[nodiscard]] int BytesReceived() const { return m_bytesReceived; }
    // How many times in a row the message at the head of the input was handed back for later,
    // and whether that has happened more than kStallRetries times; a handled message clears both.
    [[nodiscard]] uint32_t RetryCount() const { return m_retryCount; }
    [[nodiscard]] bool Stalled() const { return m_stalled; }

private:
    friend class ServerConnectionManager;

    // Receives exactly n bytes into the input buffer at offset; false when they did not come.
    bool ReceiveInto(size_t offset, size_t n);
    void PopFront();
    // Moves what is left of the read-ahead to its start and fills the rest with one receive.
    void FillReadAhead();
    // Copies up to n read-ahead bytes to out; answers how many.
    size_t TakeReadAhead(uint8_t* out, size_t n);
    // Forgets the read-ahead: its bytes belonged to the stream being replaced or closed.
    void DropReadAhead();

    std::shared_ptr<TcpStream> m_stream;
    std::shared_ptr<TcpStream> m_parkedStream;
    int m_currentOpcode = -1;
    int m_currentSize = -1;
    bool m_needFirstByte = true;
    bool m_bodyComplete = false;
    std::unique_ptr<IsaacCipher> m_outgoing;
    // The send queue: a ring of references, grown by doubling (16 to start, which steady traffic
    // never outgrows).
    Vector<SharedPtr<ClientMessage>> m_queue;
    size_t m_queueHead = 0;
    size_t m_queueCount = 0;
    int m_pendingBytes = 0;
    std::unique_ptr<IsaacCipher> m_incoming;
    PacketBuffer m_input;
    // Bytes received from the stream but not yet taken by the message reader: the pump takes
    // each message part from here, so the kernel is asked once per burst instead of per part.
    std::unique_ptr<uint8_t[]> m_readAhead;
    size_t m_readAheadStart = 0;
    size_t m_readAheadCount = 0;
    int m_lastOpcode = -1;
    int m_bytesSent = 0;
    int m_bytesReceived = 0;
    uint32_t m_retryCount = 0;
    bool m_stalled = false;
};

} // namespace hvn
