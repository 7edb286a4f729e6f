#pragma once

#include "archive/DataBlock.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

class PacketBuffer;

// Archive indexes and groups travel and are cached as containers: a type byte, the big-endian
// compressed length C, for compressed types the big-endian plain length U, then C payload bytes.
enum class ContainerType : uint8_t {
    Stored = 0,
    Bzip2 = 1,
    Gzip = 2,
    Lzma = 3,
};

// Why a container was refused. Callers mostly only tell Ok from the rest; the reasons keep
// tests and logs precise.
enum class ContainerResult : uint8_t {
    Ok,
    Truncated,       // the buffer ends before the header or the C payload bytes
    UnknownType,     // type byte above 3
    TooLarge,        // C or U beyond the cap, or U more than the payload can expand to
    BadHeader,       // wrong gzip signature, or a gzip member with optional header fields
    BadProperties,   // LZMA property byte of 225 or more
    Unsupported,     // LZMA properties the decoder library cannot decode (lc + lp above 4)
    DataError,       // the decoder found the payload damaged (includes a bzip2 CRC mismatch)
    LengthMismatch,  // the stream produced fewer or more bytes than U, or ended off its trailer
    OutOfMemory,     // the output block or a decoder's state could not be allocated
};

// No container holds more than this, compressed or plain. Groups are a few megabytes at most;
// the cap keeps a forged length from reserving gigabytes before a single byte is decoded.
inline constexpr uint32_t MaxContainerBytes = 256u << 20;

inline constexpr size_t StoredHeaderSize = 5;
inline constexpr size_t CompressedHeaderSize = 9;
inline constexpr size_t LzmaPropertiesSize = 5;

// Decodes the container that starts at byte 0 of `container` into `out`. Bytes after the
// container (a reply's two trailing bytes) are never read. On any result but Ok `out` is empty.
// `out` keeps its memory when that can hold the result; `container` must not lie inside it.
// `fieldsRead`, when given, receives how far the header fields were read (5 stored, 9 bzip2 and
// gzip, 14 LZMA), the position a byte-buffer caller leaves its reader at.
// Pure function of its input: any thread may call it.
[[nodiscard]] ContainerResult DecompressContainer(std::span<const uint8_t> container, DataBlock& out,
                                                  size_t* fieldsRead = nullptr);

// The byte-buffer form: decodes the container at byte 0 of the buffer's data (the position is
// ignored on entry) and leaves the position after the header fields read.
[[nodiscard]] ContainerResult DecompressContainer(DataBlock& out, PacketBuffer& container);

// The payload decoders behind DecompressContainer. Each is given exactly the C payload bytes
// and an output block already sized to U; each succeeds only when it filled all U bytes.
[[nodiscard]] ContainerResult InflateGzipPayload(std::span<const uint8_t> payload, std::span<uint8_t> out);
[[nodiscard]] ContainerResult DecodeBzip2Payload(std::span<const uint8_t> payload, std::span<uint8_t> out);
[[nodiscard]] ContainerResult DecodeLzmaPayload(std::span<const uint8_t> payload, std::span<uint8_t> out);

// The raw deflate data inside a gzip container (type 2) whose payload has the plain ten-byte
// member header; false for any other container. The data is only known good once the container
// has decoded.
[[nodiscard]] bool GzipDeflateData(std::span<const uint8_t> container, std::span<const uint8_t>& deflate);

const char* ContainerResultName(ContainerResult result);

} // namespace hvn
