#pragma once
// The messages between the main thread (the archive store) and the archive worker. Each kind is
// one struct that both sides and the tests encode and decode; nobody packs these bytes by hand.
//
// Encode writes the kind byte and the fields at the buffer's position; EncodedSize is exactly the
// number of bytes Encode writes, and EncodeQuillMessage checks that. Decode reads a whole message
// from position 0, kind byte included, and answers false when the kind is not the struct's or a
// field is missing. Decoded byte spans point into the message buffer and live as long as it.

#include "archive/MessageBuffer.h"
#include "core/Assertions.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "core/Whirlpool.h"
#include "core/WorkerThread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hvn {

// The first byte of every message between the main thread and the archive worker. All fields
// after it are big-endian.
enum class QuillMessageKind : uint8_t {
    Configure = 2,          // main to worker
    Status = 6,             // worker to main
    Reconfigure = 7,        // main to worker
    MasterIndex = 10,       // both ways: request, and the master index over TCP
    ArchiveIndex = 20,      // both ways
    Group = 30,             // both ways
    HttpMasterIndex = 40,   // both ways: the master index over HTTP
    Control = 50,           // main to worker: the server's orders for the connection
};

// Failure codes in the status byte of index and group results.
enum QuillFailure : uint8_t {
    QuillCrcMismatch = 1,
    QuillDigestMismatch = 2,
    QuillIndexNotDecoded = 3,   // index: decompression failed or the request was not sent
    QuillGroupNotDecoded = 5,
    QuillNotSent = 6,
};

// The archive and group of the master index on the wire; archive indexes are group a of 255.
inline constexpr int32_t QuillIndexArchive = 255;
inline constexpr int32_t QuillMasterIndexGroup = 255;
// Content kind of a group that holds a texture set.
inline constexpr uint8_t QuillTextureSetKind = 3;

using QuillDigest = std::array<uint8_t, Whirlpool::DigestBytes>;

// The kind byte of a message without moving its position; 0 for an empty message. Any thread.
[[nodiscard]] QuillMessageKind PeekQuillMessageKind(const PacketBuffer& message);

// The three server addresses: TCP primary, HTTP base, TCP alternate.
struct QuillAddresses {
    String primary;
    String base;
    String alternate;
};

// Main to worker, once its thread runs: the addresses, the game, the handshake bytes and how many
// key words the server sends after accepting the handshake.
struct QuillConfigureMessage {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Configure;
    QuillAddresses addresses;
    uint8_t gameId = 0;
    std::vector<uint8_t> handshake;
    uint16_t keyCount = 0;

    [[nodiscard]] size_t EncodedSize() const;
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Main to worker: new addresses; the connection is made again.
struct QuillReconfigureMessage {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Reconfigure;
    QuillAddresses addresses;

    [[nodiscard]] size_t EncodedSize() const;
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// What the game server may ask of the archive connection, done on the worker's thread, which
// owns the socket.
enum class QuillControl : uint8_t {
    // Closes the connection and drops the queued requests; no new connection is made until
    // Reconnect.
    Disconnect = 0,
    Reconnect = 1,
    // Sends the six probe bytes 07 00 00 00 00 00 when the connection is established.
    SendProbe = 2,
};

struct QuillControlMessage {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Control;
    QuillControl action = QuillControl::Disconnect;

    [[nodiscard]] size_t EncodedSize() const { return 2; }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// How a master index is fetched; each route has its own message kind.
enum class QuillMasterIndexRoute : uint8_t {
    Tcp,   // kind MasterIndex
    Http,  // kind HttpMasterIndex
};

// Main to worker: fetch the master index.
struct QuillMasterIndexRequest {
    QuillMasterIndexRoute route = QuillMasterIndexRoute::Tcp;

    [[nodiscard]] size_t EncodedSize() const { return 1; }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Worker to main: the master index's bytes; empty when the fetch failed.
struct QuillMasterIndexReply {
    QuillMasterIndexRoute route = QuillMasterIndexRoute::Tcp;
    // At most 65535 bytes: the length field has 16 bits. Empty when the fetch failed.
    std::span<const uint8_t> bytes;
    // Why a fetch failed, in words for a log line (the address and the transport's or server's
    // answer); empty when it did not fail or nothing more is known.
    String failure;

    [[nodiscard]] size_t EncodedSize() const { return 3 + bytes.size() + failure.Length() + 1; }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Worker to main: a connection attempt's outcome. Attempt 0 with code 0 is a made connection;
// otherwise the number of the next attempt and the server's refusal code (-1: no connection).
struct QuillStatusMessage {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Status;
    int32_t attempt = 0;
    int32_t code = 0;

    [[nodiscard]] size_t EncodedSize() const { return 9; }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Main to worker: fetch an archive's index, checked against the master index's CRC and digest.
struct QuillArchiveIndexRequest {
    static constexpr QuillMessageKind kKind = QuillMessageKind::ArchiveIndex;
    uint8_t archive = 0;
    uint32_t crc = 0;
    QuillDigest digest {};

    [[nodiscard]] size_t EncodedSize() const { return 1 + 1 + 4 + digest.size(); }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Worker to main: an archive's decompressed index file (status 0), or a QuillFailure.
struct QuillArchiveIndexReply {
    static constexpr QuillMessageKind kKind = QuillMessageKind::ArchiveIndex;
    uint8_t archive = 0;
    uint8_t status = 0;
    // Only with status 0.
    std::span<const uint8_t> file;

    [[nodiscard]] size_t EncodedSize() const { return 3 + (status == 0 ? 4 + file.size() : 0); }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Main to worker: fetch one group, with what its reply is checked against.
struct QuillGroupRequest {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Group;
    uint8_t archive = 0;
    uint32_t group = 0;
    uint32_t fileCount = 0;
    uint8_t contentKind = 0;
    // Fetched over HTTP instead of the archive connection.
    bool http = false;
    // Served before normal requests; the reply also carries the data for the group cache.
    bool urgent = false;
    // The disk cache keeps the container as received (row form 2).
    bool keepRaw = false;
    // The disk cache keeps zlib rows (row form 1): a normal reply may carry the finished row.
    bool zlibRow = false;
    int32_t crc = -1;
    int32_t version = -1;
    uint8_t requestClass = 0;
    std::optional<QuillDigest> digest;

    // Archive, group, file count, content kind, flags, CRC, version, class.
    static constexpr size_t kFixedBytes = 1 + 1 + 4 + 4 + 1 + 1 + 4 + 4 + 1;
    [[nodiscard]] size_t EncodedSize() const { return kFixedBytes + (digest ? digest->size() : 0); }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// Worker to main: a group's data (status 0), or a QuillFailure. With status 0 `stored` is what the
// disk cache keeps; an urgent reply also carries `plain`, what the group cache holds.
struct QuillGroupReply {
    static constexpr QuillMessageKind kKind = QuillMessageKind::Group;
    uint8_t archive = 0;
    uint32_t group = 0;
    bool urgent = false;
    // `stored` is already the disk cache's zlib row, not the plain bytes.
    bool storedIsRow = false;
    uint8_t status = 0;
    std::span<const uint8_t> stored;
    std::span<const uint8_t> plain;

    [[nodiscard]] size_t EncodedSize() const
    {
        if (status != 0)
            return 8;
        return 8 + 4 + stored.size() + (urgent ? 4 + plain.size() : 0);
    }
    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
    // The message of a reply of status 0 whose bytes are written into it afterwards: the fields
    // are encoded around room for `storedSize` stored bytes and, when urgent, `plainSize` plain
    // bytes, handed back in `storedRoom` and `plainRoom` (empty unless urgent). The `stored` and
    // `plain` spans are not read. A group decoded straight into that room is not copied into
    // its message. Null when the message memory cannot be had. Any thread.
    [[nodiscard]] MessageRef EncodeWithRoom(size_t storedSize, size_t plainSize, std::span<uint8_t>& storedRoom,
                                            std::span<uint8_t>& plainRoom) const;

private:
    void EncodeFields(PacketBuffer& out) const;
};

// A zeroed message buffer of exactly `capacity` bytes, written from position 0, from the message
// pool (never from a thread's bucket pools: the buffer is released on the other thread).
[[nodiscard]] inline MessageRef CreateMessageBuffer(size_t capacity)
{
    return MessageBuffer::CreateZeroed(capacity);
}

// A message whose writer fills all of its capacity: the bytes are not zeroed first, which for
// group data of several megabytes would be a whole extra pass over the memory.
[[nodiscard]] inline MessageRef CreateFilledMessageBuffer(size_t capacity)
{
    return MessageBuffer::Create(capacity);
}

// The message in a buffer of exactly its size, ready to post. Any thread.
template<typename Message>
[[nodiscard]] MessageRef EncodeQuillMessage(const Message& message)
{
    // Every byte is written by Encode, which the check below confirms: a message cut short, or
    // one with bytes left unwritten, would hand the other thread garbage.
    MessageRef buffer = CreateFilledMessageBuffer(message.EncodedSize());
    message.Encode(*buffer);
    KILN_VERIFY(!buffer->HasError() && buffer->Position() == buffer->Length());
    return buffer;
}

} // namespace hvn
