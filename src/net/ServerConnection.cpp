/*
 * Moves bytes between one TCP stream and the message layer above it. Incoming bytes pass from the
 * stream through a read-ahead block into the input buffer, and callers ask HasBytes before taking
 * a message part, so a part that has not fully arrived stays where it is. Outgoing messages wait
 * in a ring until Flush hands them to the stream in the order they were queued. The read-ahead
 * belongs to the current stream, so whatever replaces, parks or closes that stream also empties
 * it.
 */
#include "net/ServerConnection.h"

#include "core/String.h"
#include "net/ClientMessage.h"
#include "net/TcpStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace hvn {

namespace {

constexpr size_t kInitialQueueSlots = 16;

} // namespace

ServerConnection::ServerConnection()
    : m_input(kInputCapacity, ByteArray::Storage::Heap)
    , m_readAhead(new uint8_t[kReadAheadSize])
{
    // The ring must never have zero slots: indexes are taken modulo its size, and doubling zero
    // would not grow it.
    m_queue.Resize(kInitialQueueSlots);
}

// Defined here because the header only forward-declares ClientMessage and TcpStream, which are
// complete types in this file.
ServerConnection::~ServerConnection() = default;

void ServerConnection::Connect(const char* host, uint16_t port, uint64_t nowMs, uint32_t connectTimeoutMs)
{
    m_outgoing.reset();
    m_incoming.reset();
    // Bytes left from the old stream would otherwise be read as the start of the new one.
    DropReadAhead();
    char hostAndPort[512];
    std::snprintf(hostAndPort, sizeof hostAndPort, "%s:%u", host, unsigned(port));
    TcpStreamConfig config;
    config.receiveSize = kReceiveSize;
    config.sendSize = kSendSize;
    config.receiveBufferSize = kReceiveBufferRequest;
    config.sendBufferSize = kSendBufferRequest;
    config.bufferedSend = true;
    config.connectTimeoutMs = connectTimeoutMs;
    m_stream = TcpStream::Open(hostAndPort, config, nowMs);
    // Polled once right away, so a connect that finishes or fails at once is noticed without
    // waiting for the caller's next poll.
    PollConnect(nowMs);
}

bool ServerConnection::PollConnect(uint64_t nowMs, int waitMs)
{
    if (!m_stream)
        return false;
    int state = m_stream->PollConnect(nowMs, waitMs);
    // Only a closed stream with an error code is torn down here; the answer is false either way.
    if (state == TcpStream::Closed && m_stream->LastError() != 0)
        Close();
    return IsConnected();
}

bool ServerConnection::IsConnected() const
{
    return m_stream && m_stream->State() == TcpStream::Connected;
}

bool ServerConnection::IsConnecting() const
{
    return m_stream && m_stream->State() == TcpStream::Opening;
}

void ServerConnection::DropCiphers()
{
    m_outgoing.reset();
    m_incoming.reset();
}

void ServerConnection::InstallCiphers(const IsaacSeed& seed)
{
    m_outgoing = std::make_unique<IsaacCipher>(seed);
    m_incoming = std::make_unique<IsaacCipher>(IsaacCipher::IncomingSeed(seed));
}

uint64_t ServerConnection::Available()
{
    return IsConnected() ? m_readAheadCount + m_stream->Available() : 0;
}

bool ServerConnection::HasBytes(uint64_t n)
{
    if (!IsConnected())
        return false;
    if (m_readAheadCount >= n)
        return true;
    // Receiving can change the stream's state, which is why the last line of this method asks
    // IsConnected again.
    FillReadAhead();
    if (m_readAheadCount >= n)
        return true;
    // A part larger than the read-ahead, or bytes not there yet: the count also lets the stream
    // notice a peer that has hung up.
    return IsConnected() && m_readAheadCount + m_stream->Available() >= n;
}

void ServerConnection::FillReadAhead()
{
    if (!IsConnected())
        return;
    // Moving the unread bytes down joins all free space at the end. With start 100 and count 20,
    // the 20 bytes move to offset 0 and 32748 bytes can be received. The two ranges may overlap,
    // hence memmove.
    if (m_readAheadStart > 0) {
        std::memmove(m_readAhead.get(), m_readAhead.get() + m_readAheadStart, m_readAheadCount);
        m_readAheadStart = 0;
    }
    size_t space = kReadAheadSize - m_readAheadCount;
    if (space > 0)
        m_readAheadCount += size_t(m_stream->Receive(m_readAhead.get() + m_readAheadCount, space));
}

size_t ServerConnection::TakeReadAhead(uint8_t* out, size_t n)
{
    size_t take = std::min(n, m_readAheadCount);
    std::memcpy(out, m_readAhead.get() + m_readAheadStart, take);
    m_readAheadStart += take;
    m_readAheadCount -= take;
    // Once empty, the block starts over at 0, so the next refill has nothing to move.
    if (m_readAheadCount == 0)
        m_readAheadStart = 0;
    return take;
}

void ServerConnection::DropReadAhead()
{
    m_readAheadStart = 0;
    m_readAheadCount = 0;
}

// The caller keeps offset + n within kInputCapacity; nothing here checks it. Bytes that did arrive
// are counted even when the answer is false.
bool ServerConnection::ReceiveInto(size_t offset, size_t n)
{
    uint8_t* data = m_input.MutableData();
    size_t got = TakeReadAhead(data + offset, n);
    // Available reported the bytes present, so one Receive normally delivers the rest; the
    // loop only covers a ring that wraps, and ends when the stream closes.
    for (int attempt = 0; attempt < 4 && got < n && IsConnected(); ++attempt)
        got += size_t(m_stream->Receive(data + offset + got, n - got));
    m_bytesReceived += int(got);
    return got == n;
}

PacketBuffer& ServerConnection::ReadBytes(size_t n)
{
    // A larger request is cut to the capacity, and completeness is then judged against the cut
    // value: 70000 counts as complete at 65535.
    if (n > kInputCapacity)
        n = kInputCapacity;
    m_input.SetPosition(0);
    size_t got = 0;
    if (IsConnected() && n > 0) {
        got = TakeReadAhead(m_input.MutableData(), n);
        if (got < n)
            got += size_t(m_stream->Receive(m_input.MutableData() + got, n - got));
    }
    m_bytesReceived += int(got);
    m_input.SetPosition(got == n ? 0 : got);
    return m_input;
}

bool ServerConnection::Enqueue(const SharedPtr<ClientMessage>& message)
{
    if (!message || message->Buffer().HasError())
        return false;
    if (m_queueCount == m_queue.Size()) {
        // Full ring: unroll it into one twice as large.
        Vector<SharedPtr<ClientMessage>> grown;
        // Copying starts at the head, so the queue order survives. With 16 slots and head 5, slot
        // 5 goes to 0, slot 15 to 10 and slot 0 to 11.
        grown.Resize(m_queue.Size() * 2);
        for (size_t i = 0; i < m_queueCount; ++i)
            grown[i] = std::move(m_queue[(m_queueHead + i) % m_queue.Size()]);
        m_queue = std::move(grown);
        m_queueHead = 0;
    }
    // The position is the written length, so it has to be read before it is set back to 0.
    int length = int(message->Buffer().Position());
    message->SetSendLength(length);
    message->Buffer().SetPosition(0);
    m_queue[(m_queueHead + m_queueCount) % m_queue.Size()] = message;
    ++m_queueCount;
    m_pendingBytes += length;
    return true;
}

void ServerConnection::PopFront()
{
    // Resetting the slot gives up the queue's reference now, not when the slot is next
    // overwritten. The queue must not be empty.
    m_queue[m_queueHead].Reset();
    m_queueHead = (m_queueHead + 1) % m_queue.Size();
    --m_queueCount;
}

bool ServerConnection::Flush()
{
    if (!m_stream)
        return false;
    if (m_queueCount == 0)
        return true;
    if (m_stream->State() != TcpStream::Connected)
        return false;
    while (m_queueCount > 0) {
        ClientMessage& message = *m_queue[m_queueHead];
        int length = message.SendLength();
        // A send that takes nothing leaves the message at the head for the next Flush, with the
        // counters untouched. An empty message skips the send and is simply removed.
        if (length > 0 && m_stream->Send(message.Buffer().Data(), size_t(length)) == 0)
            break;
        m_bytesSent += length;
        m_pendingBytes -= length;
        PopFront();
    }
    // Sending may have closed the stream, so its state is read again.
    if (m_stream->State() != TcpStream::Closed)
        m_stream->Flush();
    return true;
}

void ServerConnection::ClearSendQueue()
{
    while (m_queueCount > 0)
        PopFront();
    m_queueHead = 0;
}

void ServerConnection::Close()
{
    // Flush runs first, while stream and queue still exist; what it could not pass on is then
    // dropped.
    if (m_stream) {
        (void)Flush();
        // An opcode whose message was cut short is kept as the last opcode.
        if (m_currentOpcode != -1)
            m_lastOpcode = m_currentOpcode;
        m_currentOpcode = -1;
        m_bodyComplete = false;
        m_needFirstByte = true;
        m_stream->Close();
        m_stream.reset();
        ClearSendQueue();
    }
    DropReadAhead();
    m_bytesSent = 0;
    m_bytesReceived = 0;
    m_retryCount = 0;
    m_stalled = false;
}

void ServerConnection::ParkStream()
{
    // From here IsConnected answers false until Connect opens another stream. A stream parked
    // earlier is replaced.
    m_parkedStream = std::move(m_stream);
    m_stream.reset();
    DropReadAhead();
}

void ServerConnection::ReleaseParkedStream()
{
    m_parkedStream.reset();
}

} // namespace hvn
