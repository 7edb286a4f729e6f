#pragma once

#include "shaders/ShaderEffectSet.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hvn {

class PacketBuffer;

// One program variant used in the last session, replayed at the next start so that the first
// frames in the world do not wait for the shader compiler. Stored little-endian, 23 bytes. A
// plain value; any thread.
struct PreloadRecord {
    static constexpr size_t kEncodedSize = 23;

    uint8_t kind = 0;
    ShaderEffectSet effects;
    uint32_t layoutHash = 0;
    // Seconds between the program's last use and the moment the list was written.
    uint16_t age = 0;

    void Encode(std::string& out) const;
    // Reads one record. Effect bits above the last effect id are dropped: the set comes from a
    // file and the block binding walks the set bits of a table of kShaderEffectCount effects.
    void Decode(PacketBuffer& buffer);
};

// The stored preload list: magic, version, the build timestamp and the record count (header
// fields big-endian), then the records.
inline constexpr const char* kPreloadListKey = "PreloadList";
inline constexpr uint8_t kPreloadListMagic = 63;
inline constexpr uint8_t kPreloadListVersion = 4;
inline constexpr size_t kPreloadListHeaderSize = 14;

// The whole stored list, 14 + 23 n bytes.
[[nodiscard]] std::string EncodePreloadList(uint64_t buildTimestamp, const std::vector<PreloadRecord>& records);

// Reads the body that follows magic, version and timestamp: the big-endian count n and n
// records, appended to `records` after those already there. The rest of the buffer must hold
// exactly n records; the length is checked before anything is reserved (n comes from a file and
// may be 2^32 - 1). False, with `records` unchanged, for n = 0 or any other length.
[[nodiscard]] bool ReadPreloadRecords(PacketBuffer& body, std::vector<PreloadRecord>& records);

// A whole stored list: magic 63, version 4, the given build timestamp, then ReadPreloadRecords.
[[nodiscard]] bool DecodePreloadList(const uint8_t* bytes, size_t size, uint64_t buildTimestamp,
                                     std::vector<PreloadRecord>& records);

}
