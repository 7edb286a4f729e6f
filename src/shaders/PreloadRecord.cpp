/*
 * Converts lists of used program variants to bytes and back. Writing puts a big-endian header
 * before the little-endian records; reading checks the header, then the exact length, and decodes
 * records after both have passed. Encode and Decode must keep the same field order and widths, 1 +
 * 8 + 8 + 4 + 2 = 23 bytes, and a change to either needs a new list version so that older lists
 * are refused.
 */
#include "shaders/PreloadRecord.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

void PutLittle(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(uint8_t(value >> (8 * i))));
}

void PutBig(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char(uint8_t(value >> (8 * i))));
}

uint64_t ReadLittle64(PacketBuffer& buffer)
{
    // The halves are read in separate statements because the operands of | have no fixed
    // evaluation order, and the low half comes first in the stream.
    uint64_t low = buffer.ReadU32LE();
    uint64_t high = buffer.ReadU32LE();
    return high << 32 | low;
}

// Bits 64 to 105 of an effect set: the ids that name an effect in the second word.
constexpr uint64_t kSecondWordMask = (uint64_t(1) << (kShaderEffectCount - 64)) - 1;

}

void PreloadRecord::Encode(std::string& out) const
{
    PutLittle(out, kind, 1);
    PutLittle(out, effects.words[0], 8);
    PutLittle(out, effects.words[1], 8);
    PutLittle(out, layoutHash, 4);
    PutLittle(out, age, 2);
}

void PreloadRecord::Decode(PacketBuffer& buffer)
{
    kind = buffer.ReadU8();
    effects.words[0] = ReadLittle64(buffer);
    effects.words[1] = ReadLittle64(buffer) & kSecondWordMask;
    layoutHash = buffer.ReadU32LE();
    // Read on its own for the same reason as in ReadLittle64. The bytes 44 and 1 give 1 * 256 + 44
    // = 300 seconds.
    uint8_t low = buffer.ReadU8();
    age = uint16_t(buffer.ReadU8() << 8 | low);
}

std::string EncodePreloadList(uint64_t buildTimestamp, const std::vector<PreloadRecord>& records)
{
    std::string out;
    // The final size is known, so one allocation is enough: two records take 14 + 46 = 60 bytes.
    out.reserve(kPreloadListHeaderSize + PreloadRecord::kEncodedSize * records.size());
    PutBig(out, kPreloadListMagic, 1);
    PutBig(out, kPreloadListVersion, 1);
    PutBig(out, buildTimestamp, 8);
    PutBig(out, uint32_t(records.size()), 4);
    for (const PreloadRecord& record : records)
        record.Encode(out);
    return out;
}

bool ReadPreloadRecords(PacketBuffer& body, std::vector<PreloadRecord>& records)
{
    // Held in 64 bits so that the product with the record size below cannot wrap for a huge count.
    uint64_t count = body.ReadU32();
    if (body.HasError() || count == 0 || uint64_t(body.Remaining()) != count * PreloadRecord::kEncodedSize)
        return false;
    records.reserve(records.size() + size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        PreloadRecord record;
        record.Decode(body);
        records.push_back(record);
    }
    return !body.HasError();
}

bool DecodePreloadList(const uint8_t* bytes, size_t size, uint64_t buildTimestamp, std::vector<PreloadRecord>& records)
{
    PacketBuffer buffer = PacketBuffer::View(bytes, size);
    uint8_t magic = buffer.ReadU8();
    uint8_t version = buffer.ReadU8();
    uint64_t timestamp = buffer.ReadU64();
    if (buffer.HasError() || magic != kPreloadListMagic || version != kPreloadListVersion || timestamp != buildTimestamp)
        return false;
    return ReadPreloadRecords(buffer, records);
}

}
