#pragma once

#include "core/PacketBuffer.h"
#include "core/WorkerThread.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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
};

// Bits of the flags byte of a group request.
enum QuillGroupFlags : uint8_t {
    QuillFlagHttp = 1,
    QuillFlagUrgent = 2,
    QuillFlagDigest = 8,
    QuillFlagKeepRaw = 16,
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
// The client build number the server is told in the handshake and the HTTP form.
inline constexpr int32_t QuillBuildNumber = 921;

// A message buffer of exactly `capacity` bytes, written from position 0. Its bytes come from the
// heap, not from a thread's bucket pools, because the buffer is released on the other thread.
[[nodiscard]] inline MessageRef CreateMessageBuffer(size_t capacity)
{
    return std::make_shared<PacketBuffer>(capacity, ByteArray::Storage::Heap);
}

// A message whose writer fills all of its capacity: the bytes are not zeroed first, which for
// group data of several megabytes would be a whole extra pass over the memory.
[[nodiscard]] inline MessageRef CreateFilledMessageBuffer(size_t capacity)
{
    auto message = std::make_shared<PacketBuffer>(ByteArray::Storage::Heap);
    message->ResizeUninitialised(capacity);
    return message;
}

} // namespace hvn
