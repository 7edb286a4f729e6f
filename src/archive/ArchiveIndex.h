#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace hvn {

class PacketBuffer;

// Why an archive index file was not decoded. On any result but Ok the index holds no groups
// (no versions), which the store treats as an index still to be fetched.
enum class IndexResult : uint8_t {
    Ok,
    Truncated,         // the file ends before a section it announces
    BadFormat,         // a format byte other than 7
    GroupIdTooLarge,   // a group id of 2^24 or more, which cache and request keys cannot carry
    TooManyMissingIds, // a group's file ids are spread further than its 16-bit ranks can count
    NotFresh,          // the index given to the decoder already holds decoded groups
};

// The table of contents of one archive: its group ids, and per group the CRC-32, version,
// optional Whirlpool digest and name hash, and the file ids the group holds. Tables that are
// indexed by group id have max group id + 1 entries.
//
// An index can instead be a single-file descriptor: the archive's index file itself treated as
// one group, whose CRC and version are the record-level expected CRC and version and whose file
// count is the group count (1). Readers of a group's CRC, version or file count test
// IsSingleFile() first.
//
// Main thread only (the name map is built lazily by the first name lookup).
class ArchiveIndex {
public:
    static constexpr uint32_t MaxGroupIdLimit = 1u << 24;
    static constexpr size_t DigestBytes = 64;

    ArchiveIndex() = default;

    // A single-file descriptor carrying the master index entry's CRC and version.
    [[nodiscard]] static ArchiveIndex SingleFile(uint32_t expectedCrc, uint32_t version);

    // Record-level fields, set from the master index entry before the file is decoded.
    uint32_t ExpectedCrc() const { return m_expectedCrc; }
    void SetExpectedCrc(uint32_t crc) { m_expectedCrc = crc; }
    std::span<const uint8_t> ExpectedDigest() const { return m_expectedDigest; }
    void SetExpectedDigest(std::span<const uint8_t> digest) { m_expectedDigest.assign(digest.begin(), digest.end()); }
    uint32_t Version() const { return m_version; }
    void SetVersion(uint32_t version) { m_version = version; }
    bool IsSingleFile() const { return m_singleFile; }

    uint32_t GroupCount() const { return m_groupCount; }
    std::span<const uint32_t> GroupIds() const { return m_groupIds; }
    int32_t MaxGroupId() const { return m_maxGroupId; }
    int32_t MainGroupId() const { return m_mainGroupId; }
    int64_t TotalSize() const { return m_totalSize; }
    bool HasVersions() const { return !m_versions.empty(); }
    // Whether the decoder has filled the index in, which an archive of no groups also is.
    bool IsDecoded() const { return m_decoded; }
    bool HasNameHashes() const { return !m_nameHashes.empty(); }
    bool HasDigests() const { return !m_digestSlots.empty(); }

    // Per-group reads. A CRC or version beyond the tables is -1; a version of -1 means the group
    // does not exist (ids inside the range that are not in the list have CRC 0, version -1).
    int32_t CrcOf(uint32_t group) const;
    int32_t VersionOf(uint32_t group) const;
    // Empty unless the index carries digests and the group is in range.
    std::span<const uint8_t> DigestOf(uint32_t group) const;
    uint16_t FileCountOf(uint32_t group) const;
    // How many ids below the group's largest file id it does not hold.
    uint32_t MissingCountOf(uint32_t group) const;

    [[nodiscard]] bool FileExists(uint32_t group, uint32_t file) const;
    // One past the largest file id of the group: its file count plus the ids it skips below
    // that. 0 for a group beyond the tables.
    [[nodiscard]] uint32_t FileIdLimit(uint32_t group) const;
    // The file ids the group holds, ascending, into `out` (emptied first): 0 .. count - 1 for a
    // group with dense ids, the ids its missing-id list skips left out otherwise. Nothing for a
    // group the index does not hold.
    void ListFileIds(std::vector<uint32_t>& out, uint32_t group) const;
    // The slot of a file inside its multi-file group; the file id itself when the group has
    // dense ids or the lookup is out of range.
    [[nodiscard]] uint32_t FileSlotOf(uint32_t group, uint32_t file) const;
    // Ready with the group whose name hash matches (the later group when two match), else
    // NotFound. The "main" group is answered without building the name map.
    [[nodiscard]] ArchiveStatus FindGroupByNameHash(int32_t hash, uint32_t& group) const;

    // Drops everything the decoder filled in; the record-level fields stay.
    void ResetDecoded();

private:
    friend IndexResult DecodeArchiveIndex(ArchiveIndex&, PacketBuffer&);

    struct MissingId {
        uint32_t file;
        uint16_t rank;
    };
    // Where a group's missing ids lie in the one flat list of all of them.
    struct MissingRange {
        uint32_t begin { 0 };
        uint32_t count { 0 };
    };
    static constexpr uint32_t NoDigest = UINT32_MAX;

    bool PassesGroupChecks(uint32_t group) const;
    std::span<const MissingId> MissingListOf(uint32_t group) const;

    uint32_t m_expectedCrc { 0 };
    std::vector<uint8_t> m_expectedDigest;
    uint32_t m_version { 0 };
    bool m_singleFile { false };
    bool m_decoded { false };
    uint32_t m_groupCount { 0 };
    std::vector<uint32_t> m_groupIds;
    std::vector<int32_t> m_nameHashes;
    // Built by the first name lookup, which is why a const index may fill it.
    mutable std::vector<std::pair<int32_t, uint32_t>> m_nameMap;
    int32_t m_mainGroupId { -1 };
    int32_t m_maxGroupId { -1 };
    int64_t m_totalSize { 0 };
    std::vector<int32_t> m_crcs;
    // Digests are kept once, 64 bytes each in group-list order; the per-id table points there.
    std::vector<uint8_t> m_digests;
    std::vector<uint32_t> m_digestSlots;
    std::vector<int32_t> m_versions;
    std::vector<uint16_t> m_fileCounts;
    // Allocated only when at least one group has sparse file ids.
    std::vector<MissingRange> m_missingRanges;
    std::vector<MissingId> m_missingIds;
};

// Decodes the sections of an index file from the flags byte onward, from the buffer's position
// (the caller has read the 5-byte header). `index` must be fresh. Every read is bounded by the
// buffer; on failure the index is left without decoded groups.
[[nodiscard]] IndexResult DecodeArchiveIndex(ArchiveIndex& index, PacketBuffer& buffer);

// Decodes a whole index file from the buffer's position: the format byte (only 7 is decoded;
// another leaves the index as it was), the version into the index, then the sections.
[[nodiscard]] IndexResult DecodeArchiveIndexFile(ArchiveIndex& index, PacketBuffer& buffer);

const char* IndexResultName(IndexResult result);

} // namespace hvn
