#include "audio/SoundFile.h"

#include "core/PacketBuffer.h"

#include <cstring>

namespace hvn {
namespace {

constexpr size_t kHeaderSize = 24;
constexpr size_t kTableEntrySize = 8;

bool HasMagic(std::span<const uint8_t> file)
{
    return file.size() >= 4 && std::memcmp(file.data(), "HVNA", 4) == 0;
}

// The data offset 24 + 8n, or 0 when the table would pass the end of the file.
size_t DataOffset(uint32_t entries, size_t fileSize)
{
    const uint64_t offset = kHeaderSize + uint64_t(entries) * kTableEntrySize;
    return offset <= fileSize ? size_t(offset) : 0;
}

// The first page of an Ogg stream: "OggS", version 0, the beginning-of-stream flag.
bool OpensOggStream(std::span<const uint8_t> data)
{
    return data.size() >= 6 && std::memcmp(data.data(), "OggS", 4) == 0 && data[4] == 0 && (data[5] & 0x02) != 0;
}

} // namespace

bool WholeSoundHeader::Decode(std::span<const uint8_t> file)
{
    if (file.size() < kHeaderSize || !HasMagic(file))
        return false;
    PacketBuffer in = PacketBuffer::View(file.data(), file.size());
    in.Skip(8);
    frameCount = in.ReadU32();
    sampleRate = in.ReadU32();
    channelCount = in.ReadU32();
    const uint32_t entries = in.ReadU32();
    if (in.HasError())
        return false;
    dataOffset = DataOffset(entries, file.size());
    if (dataOffset == 0 || sampleRate == 0 || channelCount == 0)
        return false;
    if (uint64_t(frameCount) * KeptChannels() * sizeof(float) > kMaxDecodedBytes)
        return false;
    return OpensOggStream(file.subspan(dataOffset));
}

bool StreamedSoundHeader::Decode(std::span<const uint8_t> file)
{
    if (file.size() < kHeaderSize || !HasMagic(file))
        return false;
    PacketBuffer in = PacketBuffer::View(file.data(), file.size());
    in.Skip(20);
    partCount = in.ReadU32();
    if (in.HasError() || partCount == 0)
        return false;
    dataOffset = DataOffset(partCount, file.size());
    if (dataOffset == 0)
        return false;
    // The table lies inside the file, so its size is bounded by the file's.
    partIds.resize(partCount);
    for (uint32_t i = 0; i < partCount; ++i) {
        in.Skip(4);
        partIds[i] = in.ReadU32();
    }
    return !in.HasError();
}

} // namespace hvn
