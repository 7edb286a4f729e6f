#include "archive/ArchiveIndex.h"

#include "archive/NameHash.h"
#include "core/PacketBuffer.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint8_t FlagNames = 1;
constexpr uint8_t FlagDigests = 2;
constexpr uint8_t FlagSizes = 4;
constexpr uint8_t FlagExtra = 8;
constexpr uint8_t IndexFormat = 7;

// Missing-id ranks are 16-bit, so no group can have more missing ids than they count. All
// groups together are held to 2^24 missing ids (128 MiB), far above any real archive.
constexpr uint32_t MaxMissingPerGroup = 1u << 16;
constexpr uint64_t MaxMissingTotal = 1u << 24;

// A big smart: the top bit of the first byte selects four bytes (top bit cleared) or two.
uint32_t ReadBigSmart(PacketBuffer& buffer)
{
    return uint32_t(buffer.ReadSmartLargeNoNull());
}

} // namespace

IndexResult DecodeArchiveIndex(ArchiveIndex& index, PacketBuffer& buffer)
{
    if (index.m_maxGroupId != -1 || index.m_mainGroupId != -1 || !index.m_groupIds.empty() || !index.m_versions.empty())
        return IndexResult::NotFresh;
    auto fail = [&](IndexResult result) {
        index.ResetDecoded();
        return result;
    };

    const uint8_t flags = buffer.ReadU8();
    const uint32_t count = ReadBigSmart(buffer);
    // Every group takes at least two bytes of id, so a count the bytes cannot hold is refused
    // before anything is reserved for it.
    if (buffer.HasError() || count > buffer.Remaining() / 2)
        return fail(IndexResult::Truncated);

    index.m_groupCount = count;
    index.m_groupIds.resize(count);
    uint64_t id = 0;
    int64_t maxId = -1;
    for (uint32_t i = 0; i < count; ++i) {
        id += ReadBigSmart(buffer);
        if (id >= ArchiveIndex::MaxGroupIdLimit)
            return fail(buffer.HasError() ? IndexResult::Truncated : IndexResult::GroupIdTooLarge);
        index.m_groupIds[i] = uint32_t(id);
        maxId = std::max<int64_t>(maxId, int64_t(id));
    }
    if (buffer.HasError())
        return fail(IndexResult::Truncated);
    index.m_maxGroupId = int32_t(maxId);
    const size_t span = size_t(maxId + 1);
    const auto& ids = index.m_groupIds;

    index.m_crcs.assign(span, 0);
    index.m_fileCounts.assign(span, 0);

    if (flags & FlagNames) {
        index.m_nameHashes.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t hash = buffer.ReadInt32BE();
            index.m_nameHashes[i] = hash;
            if (hash == MainGroupNameHash)
                index.m_mainGroupId = int32_t(ids[i]);
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        index.m_crcs[ids[i]] = buffer.ReadInt32BE();
    if (flags & FlagExtra)
        buffer.Skip(4 * size_t(count));
    if (flags & FlagDigests) {
        if (count > buffer.Remaining() / ArchiveIndex::DigestBytes)
            return fail(IndexResult::Truncated);
        index.m_digests.resize(size_t(count) * ArchiveIndex::DigestBytes);
        index.m_digestSlots.assign(span, ArchiveIndex::NoDigest);
        for (uint32_t i = 0; i < count; ++i) {
            buffer.ReadBytes(index.m_digests.data() + size_t(i) * ArchiveIndex::DigestBytes, ArchiveIndex::DigestBytes);
            index.m_digestSlots[ids[i]] = i;
        }
    }
    index.m_totalSize = 0;
    if (flags & FlagSizes) {
        for (uint32_t i = 0; i < count; ++i) {
            index.m_totalSize += buffer.ReadInt32BE();
            buffer.Skip(4);
        }
    }
    index.m_versions.assign(span, -1);
    for (uint32_t i = 0; i < count; ++i)
        index.m_versions[ids[i]] = buffer.ReadInt32BE();
    for (uint32_t i = 0; i < count; ++i)
        index.m_fileCounts[ids[i]] = uint16_t(ReadBigSmart(buffer));
    if (buffer.HasError())
        return fail(IndexResult::Truncated);

    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t group = ids[i];
        const uint32_t files = index.m_fileCounts[group];
        if (files == 0)
            continue;
        // First pass: the largest file id tells whether the ids are exactly 0 .. files - 1.
        const uint64_t listStart = buffer.Position();
        uint64_t fileId = 0;
        uint64_t largest = 0;
        for (uint32_t l = 0; l < files; ++l) {
            fileId += ReadBigSmart(buffer);
            largest = std::max(largest, fileId);
        }
        if (buffer.HasError())
            return fail(IndexResult::Truncated);
        if (largest + 1 == files)
            continue;
        if (largest + 1 > uint64_t(files) + MaxMissingPerGroup)
            return fail(IndexResult::TooManyMissingIds);

        // Second pass: every id below the largest that the group does not hold, with its rank.
        if (index.m_missingRanges.empty())
            index.m_missingRanges.assign(span, {});
        buffer.SetPosition(listStart);
        auto& missing = index.m_missingIds;
        ArchiveIndex::MissingRange range { uint32_t(missing.size()), 0 };
        uint64_t previous = 0;
        uint16_t rank = 0;
        fileId = 0;
        for (uint32_t l = 0; l < files; ++l) {
            fileId += ReadBigSmart(buffer);
            for (uint64_t m = (l == 0 ? 0 : previous + 1); m < fileId; ++m) {
                if (missing.size() - range.begin >= MaxMissingPerGroup || missing.size() >= MaxMissingTotal)
                    return fail(IndexResult::TooManyMissingIds);
                missing.push_back({ uint32_t(m), rank++ });
            }
            // A repeated id adds nothing and lowers the ranks of the later missing ids.
            rank = uint16_t(fileId - l);
            previous = fileId;
        }
        range.count = uint32_t(missing.size() - range.begin);
        index.m_missingRanges[group] = range;
    }
    if (buffer.HasError())
        return fail(IndexResult::Truncated);
    index.m_decoded = true;
    return IndexResult::Ok;
}

IndexResult DecodeArchiveIndexFile(ArchiveIndex& index, PacketBuffer& buffer)
{
    const uint8_t format = buffer.ReadU8();
    const uint32_t version = buffer.ReadU32();
    if (buffer.HasError())
        return IndexResult::Truncated;
    if (format != IndexFormat)
        return IndexResult::BadFormat;
    index.SetVersion(version);
    return DecodeArchiveIndex(index, buffer);
}

} // namespace hvn
