#pragma once
// The messages between a decoder slot's user, the stream decoder thread and back. Every message is
// a byte buffer (big-endian integers); each kind has one struct that both sides encode and decode.

#include "core/PacketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hvn {

// A message block of the stream decoders: its bytes, and the generation of the open it belongs to,
// so that results of a slot's earlier use never reach its next user. The generation travels
// beside the bytes, which keep their fixed layouts.
class StreamMessage : public PacketBuffer {
public:
    using PacketBuffer::PacketBuffer;
    uint32_t generation = 0;
};

// Called with each result of the open whose generation is given (see ResultSink).
using DecoderSink = std::function<void(uint32_t generation, PacketBuffer& message)>;

// To a stream: 0 opens a new stream with its first compressed piece, 10 appends the next piece.
struct StreamInput {
    static constexpr uint8_t kOpen = 0;
    static constexpr uint8_t kAppend = 10;

    uint8_t kind = kOpen;
    const uint8_t* bytes = nullptr;
    size_t length = 0;

    [[nodiscard]] static size_t EncodedSize(size_t length) { return 1 + length; }
    // Into a buffer of EncodedSize bytes.
    void Encode(PacketBuffer& out) const;
    // The compressed bytes stay in the message; bytes points into it.
    [[nodiscard]] bool Decode(const PacketBuffer& in);
};

// From a stream: compressed bytes used since the previous result, with no audio.
struct ConsumedResult {
    static constexpr uint8_t kKind = 2;
    static constexpr size_t kSize = 5;

    uint32_t bytesConsumed = 0;

    void Encode(PacketBuffer& out) const;
    [[nodiscard]] bool Decode(PacketBuffer& in);
};

// From a stream: compressed bytes used since the previous result and the audio they gave, as
// 32-bit floats in the machine's byte order, all channels of frame 0, then of frame 1, ...
struct FramesResult {
    static constexpr uint8_t kKind = 20;
    static constexpr size_t kHeaderSize = 16;

    uint32_t bytesConsumed = 0;
    uint32_t frames = 0;
    uint8_t channels = 0;
    uint32_t sampleRate = 0;
    // Decode: the samples inside the message.
    const uint8_t* samples = nullptr;

    [[nodiscard]] static size_t EncodedSize(uint32_t frames, uint32_t channels)
    {
        return kHeaderSize + size_t(4) * frames * channels;
    }
    // Into a buffer of EncodedSize bytes, interleaving one plane per channel.
    void Encode(PacketBuffer& out, const float* const* planes) const;
    // False for a message shorter than its frames and channels say, or with no channels or rate 0.
    [[nodiscard]] bool Decode(PacketBuffer& in);
    [[nodiscard]] float Sample(uint32_t frame, uint32_t channel) const;
};

// The kind byte of a message, without moving its position; 255 for an empty message.
[[nodiscard]] uint8_t PeekMessageKind(const PacketBuffer& message);

} // namespace hvn
