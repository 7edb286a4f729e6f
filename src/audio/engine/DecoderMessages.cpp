/*
 * Turns stream messages into bytes and back. Decoding copies no payload: StreamInput and
 * FramesResult point into the message, so it must outlive them. The results' Decode methods refuse
 * a wrong kind byte, which PeekMessageKind lets a receiver read beforehand to pick the struct.
 */
#include "audio/engine/DecoderMessages.h"

#include <cstring>

namespace hvn {

void StreamInput::Encode(PacketBuffer& out) const
{
    out.WriteU8(kind);
    out.WriteBytes(bytes, length);
}

bool StreamInput::Decode(const PacketBuffer& in)
{
    if (in.Length() < 1)
        return false;
    kind = in.Data()[0];
    bytes = in.Data() + 1;
    length = in.Length() - 1;
    return true;
}

void ConsumedResult::Encode(PacketBuffer& out) const
{
    out.WriteU8(kKind);
    out.WriteU32(bytesConsumed);
}

bool ConsumedResult::Decode(PacketBuffer& in)
{
    uint8_t kind = in.ReadU8();
    bytesConsumed = in.ReadU32();
    return !in.HasError() && kind == kKind;
}

void FramesResult::Encode(PacketBuffer& out, const float* const* planes) const
{
    out.WriteU8(kKind);
    out.WriteU32(bytesConsumed);
    out.WriteU32(frames);
    out.WriteU8(channels);
    out.WriteU32(sampleRate);
    out.WriteU16(0); // keeps the samples 4-byte aligned
    uint8_t* data = out.MutableData();
    size_t position = size_t(out.Position());
    // A buffer too short for all samples gets none, and the same size test makes Decode refuse it.
    if (!data || out.HasError() || out.Length() < EncodedSize(frames, channels))
        return;
    float* to = reinterpret_cast<float*>(data + position);
    for (uint32_t j = 0; j < frames; ++j) {
        for (uint32_t c = 0; c < channels; ++c)
            *to++ = planes[c][j];
    }
    // The samples were written past the cursor, so it has to be moved behind them by hand.
    out.SetPosition(position + size_t(4) * frames * channels);
}

bool FramesResult::Decode(PacketBuffer& in)
{
    uint8_t kind = in.ReadU8();
    bytesConsumed = in.ReadU32();
    frames = in.ReadU32();
    channels = in.ReadU8();
    sampleRate = in.ReadU32();
    if (in.HasError() || kind != kKind || channels == 0 || sampleRate == 0)
        return false;
    // The samples start at the next multiple of 4.
    in.SetPosition(kHeaderSize);
    if (in.HasError() || in.Length() < EncodedSize(frames, channels))
        return false;
    samples = in.Data() + kHeaderSize;
    return true;
}

float FramesResult::Sample(uint32_t frame, uint32_t channel) const
{
    float value;
    // The bytes are copied because the pointer carries no float alignment. With 2 channels, frame
    // 3 of channel 1 is float 7, at byte 28.
    std::memcpy(&value, samples + (size_t(frame) * channels + channel) * 4, sizeof value);
    return value;
}

uint8_t PeekMessageKind(const PacketBuffer& message)
{
    return message.Length() > 0 ? message.Data()[0] : 255;
}

} // namespace hvn
