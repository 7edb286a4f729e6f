#include "archive/MasterIndex.h"

#include "archive/MasterIndexKey.h"
#include "core/PacketBuffer.h"
#include "core/Whirlpool.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr size_t EntryBytes = 80;
constexpr size_t CountOffset = 5;
// A lead byte, then the 64-byte Whirlpool digest of the count byte and the entries.
constexpr size_t CheckValueBytes = 65;

} // namespace

MasterIndexResult DecodeMasterIndex(MasterIndex& out, const MasterIndexKey& key, std::span<const uint8_t> data)
{
    out.m_entries.clear();
    out.m_verified = false;
    out.m_lastArchiveId = -1;

    PacketBuffer buffer = PacketBuffer::View(data.data(), data.size());
    const uint8_t type = buffer.ReadU8();
    const uint32_t length = buffer.ReadU32();
    const uint8_t count = buffer.ReadU8();
    if (buffer.HasError())
        return MasterIndexResult::Truncated;
    out.m_lastArchiveId = int32_t(count) - 1;
    // The type byte lies outside the signed bytes; the file is always a stored container, so
    // anything else is a damaged or foreign file rather than one to trust.
    if (type != 0)
        return MasterIndexResult::NotStored;
    // The store keeps per-archive tables of ArchiveCount archives; a master index that lists more
    // cannot be installed.
    if (count > ArchiveCount)
        return MasterIndexResult::TooManyEntries;
    // L counts everything after its own field: the count byte, the entries, the signature.
    const uint64_t tableBytes = 1 + EntryBytes * count;
    if (uint64_t(length) > data.size() - CountOffset || length < tableBytes)
        return MasterIndexResult::Truncated;

    std::vector<uint8_t> check;
    const uint8_t* signature = data.data() + CountOffset + tableBytes;
    if (!key.Apply(signature, size_t(length - tableBytes), check))
        return MasterIndexResult::BigNumberError;
    if (check.size() != CheckValueBytes)
        return MasterIndexResult::BadCheckValue;

    WhirlpoolState state {};
    Whirlpool::Add(data.data() + CountOffset, tableBytes * 8, state);
    std::array<uint8_t, Whirlpool::DigestBytes> digest;
    Whirlpool::Finalize(state, digest);
    // Byte 0 of the check value is only a lead byte that keeps the value 65 bytes long.
    if (!std::equal(digest.begin(), digest.end(), check.begin() + 1))
        return MasterIndexResult::DigestMismatch;

    buffer.SetPosition(CountOffset + 1);
    out.m_entries.resize(count);
    for (MasterIndexEntry& entry : out.m_entries) {
        entry.crc = buffer.ReadInt32BE();
        entry.version = buffer.ReadInt32BE();
        entry.groupIdCount = buffer.ReadU32();
        entry.archiveSize = buffer.ReadU32();
        buffer.ReadBytes(entry.digest.data(), entry.digest.size());
    }
    if (buffer.HasError()) {
        out.m_entries.clear();
        return MasterIndexResult::Truncated;
    }
    out.m_verified = true;
    return MasterIndexResult::Ok;
}

MasterIndexResult ReplaceMasterIndex(MasterIndex& installed, const MasterIndexKey& key, std::span<const uint8_t> data)
{
    MasterIndex candidate;
    const MasterIndexResult result = DecodeMasterIndex(candidate, key, data);
    if (result == MasterIndexResult::Ok)
        installed = std::move(candidate);
    return result;
}

const char* MasterIndexResultName(MasterIndexResult result)
{
    switch (result) {
    case MasterIndexResult::Ok: return "Ok";
    case MasterIndexResult::Truncated: return "Truncated";
    case MasterIndexResult::NotStored: return "NotStored";
    case MasterIndexResult::TooManyEntries: return "TooManyEntries";
    case MasterIndexResult::BadCheckValue: return "BadCheckValue";
    case MasterIndexResult::DigestMismatch: return "DigestMismatch";
    case MasterIndexResult::BigNumberError: return "BigNumberError";
    }
    return "?";
}

} // namespace hvn
