#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// The headers of the two sound file layouts (integers big-endian; both start with "HVNA" and hold
// n 8-byte table entries from offset 24, the encoded data following at 24 + 8n). Sound files are
// archive data: every field that sizes memory or an offset is checked against the file before it
// is used. Any thread.

// A whole sound: frame count, rate and channels at 8, 12 and 16, n at 20; the table is not read.
struct WholeSoundHeader {
    // Bytes of decoded samples above this are refused: no buffer may outgrow the sound cache.
    static constexpr uint64_t kMaxDecodedBytes = 41943040;

    uint32_t frameCount = 0;
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
    size_t dataOffset = 0;

    // Channels kept in memory: a third and further channels are dropped.
    [[nodiscard]] uint32_t KeptChannels() const { return channelCount < 2 ? channelCount : 2; }
    // False for a short file, a missing magic, a table past the end, rate 0, no channels,
    // decoded samples that would pass kMaxDecodedBytes, or data that does not open an Ogg stream
    // (a decoder given such data never answers, and its slot would stay taken).
    [[nodiscard]] bool Decode(std::span<const uint8_t> file);
};

// A streamed sound's first file: n parts at 20, then per part 4 unread bytes and the part's group
// id (entry 0 unused: part 0 is the rest of this file).
struct StreamedSoundHeader {
    uint32_t partCount = 0;
    std::vector<uint32_t> partIds;
    size_t dataOffset = 0;

    // False for a short file, a missing magic, no parts or a table past the end.
    [[nodiscard]] bool Decode(std::span<const uint8_t> file);
};

} // namespace hvn
