/*
 * Answers questions about one archive's index from tables addressed by group id. File ids within a
 * group may skip numbers, so each group has a range in one shared list of missing ids, and whether
 * a file exists, the id limit, the id listing and a file's slot are all worked out from that
 * range. Names are found through a sorted map. ResetDecoded empties the tables, so spans handed
 * out earlier must not be used after it.
 */
#include "archive/ArchiveIndex.h"

#include "archive/NameHash.h"

#include <algorithm>

namespace hvn {

ArchiveIndex ArchiveIndex::SingleFile(uint32_t expectedCrc, uint32_t version)
{
    ArchiveIndex index;
    index.m_expectedCrc = expectedCrc;
    index.m_version = version;
    index.m_singleFile = true;
    index.m_groupCount = 1;
    return index;
}

int32_t ArchiveIndex::CrcOf(uint32_t group) const
{
    return group < m_crcs.size() ? m_crcs[group] : -1;
}

int32_t ArchiveIndex::VersionOf(uint32_t group) const
{
    return group < m_versions.size() ? m_versions[group] : -1;
}

std::span<const uint8_t> ArchiveIndex::DigestOf(uint32_t group) const
{
    if (group >= m_digestSlots.size() || m_digestSlots[group] == NoDigest)
        return {};
    // Digests lie packed one after another and the slot picks the group's own: slot 2 starts at 2
    // * DigestBytes.
    return std::span<const uint8_t>(m_digests).subspan(size_t(m_digestSlots[group]) * DigestBytes, DigestBytes);
}

uint16_t ArchiveIndex::FileCountOf(uint32_t group) const
{
    return group < m_fileCounts.size() ? m_fileCounts[group] : 0;
}

uint32_t ArchiveIndex::MissingCountOf(uint32_t group) const
{
    return uint32_t(MissingListOf(group).size());
}

std::span<const ArchiveIndex::MissingId> ArchiveIndex::MissingListOf(uint32_t group) const
{
    if (group >= m_missingRanges.size())
        return {};
    const MissingRange range = m_missingRanges[group];
    return std::span<const MissingId>(m_missingIds).subspan(range.begin, range.count);
}

bool ArchiveIndex::PassesGroupChecks(uint32_t group) const
{
    // With no groups decoded the highest id is -1, which becomes the largest uint32_t here and
    // lets every id past, so the bounds of the version table must be checked too.
    return group <= uint32_t(m_maxGroupId) && !m_versions.empty() && group < m_versions.size()
        && m_versions[group] != -1;
}

bool ArchiveIndex::FileExists(uint32_t group, uint32_t file) const
{
    if (!PassesGroupChecks(group) || group >= m_fileCounts.size())
        return false;
    const uint32_t count = m_fileCounts[group];
    const auto missing = MissingListOf(group);
    if (missing.empty())
        return file < count;
    // Past the group's id span (count + missing ids when the ids ascend without repeats).
    if (uint64_t(file) >= uint64_t(count) + missing.back().rank + 1)
        return false;
    const auto it = std::lower_bound(missing.begin(), missing.end(), file,
                                     [](const MissingId& m, uint32_t f) { return m.file < f; });
    return it == missing.end() || file < it->file;
}

uint32_t ArchiveIndex::FileIdLimit(uint32_t group) const
{
    if (group >= m_fileCounts.size())
        return 0;
    const auto missing = MissingListOf(group);
    // The last rank plus one is the number of missing ids: 3 files with ids 1 and 3 missing give 3
    // + 1 + 1 = 5, and the ids below that are 0, 2 and 4.
    return m_fileCounts[group] + (missing.empty() ? 0u : uint32_t(missing.back().rank) + 1u);
}

void ArchiveIndex::ListFileIds(std::vector<uint32_t>& out, uint32_t group) const
{
    out.clear();
    if (!PassesGroupChecks(group) || group >= m_fileCounts.size())
        return;
    const auto missing = MissingListOf(group);
    const uint32_t limit = FileIdLimit(group);
    out.reserve(m_fileCounts[group]);
    for (uint32_t id = 0; id < limit; ++id) {
        const auto it = std::lower_bound(missing.begin(), missing.end(), id,
                                         [](const MissingId& m, uint32_t f) { return m.file < f; });
        const bool skipped = it != missing.end() && it->file == id;
        if (!skipped)
            out.push_back(id);
    }
}

uint32_t ArchiveIndex::FileSlotOf(uint32_t group, uint32_t file) const
{
    if (!PassesGroupChecks(group))
        return file;
    const auto missing = MissingListOf(group);
    if (missing.empty())
        return file;
    // Rank counts the missing ids before an entry, so subtracting it closes the gaps. With ids 1
    // and 3 missing, file 2 stops at entry 3 (rank 1) and gets slot 1, while file 4 runs past the
    // end and gets 4 - 2 = 2. A missing id is not refused: 1 also gives slot 1, so ask FileExists
    // first.
    const auto it = std::lower_bound(missing.begin(), missing.end(), file,
                                     [](const MissingId& m, uint32_t f) { return m.file < f; });
    if (it == missing.end())
        return file - (uint32_t(missing.back().rank) + 1);
    return file - it->rank;
}

ArchiveStatus ArchiveIndex::FindGroupByNameHash(int32_t hash, uint32_t& group) const
{
    if (m_mainGroupId >= 0 && hash == MainGroupNameHash) {
        group = uint32_t(m_mainGroupId);
        return ArchiveStatus::Ready;
    }
    using Pair = std::pair<int32_t, uint32_t>;
    auto byHash = [](const Pair& p, int32_t h) { return p.first < h; };
    // The first lookup that gets this far builds the map, although the method is const; later ones
    // only search it.
    if (m_nameMap.empty()) {
        if (m_nameHashes.empty())
            return ArchiveStatus::NotFound;
        // Sorting once keeps the build O(n log n); a stable sort keeps list order among equal
        // hashes, so keeping the last of each run answers the later group.
        std::vector<Pair> all;
        all.reserve(m_groupIds.size());
        for (size_t i = 0; i < m_groupIds.size(); ++i)
            all.emplace_back(m_nameHashes[i], m_groupIds[i]);
        std::stable_sort(all.begin(), all.end(), [](const Pair& a, const Pair& b) { return a.first < b.first; });
        m_nameMap.reserve(all.size());
        for (const Pair& p : all) {
            if (!m_nameMap.empty() && m_nameMap.back().first == p.first)
                m_nameMap.back().second = p.second;
            else
                m_nameMap.push_back(p);
        }
    }
    const auto it = std::lower_bound(m_nameMap.begin(), m_nameMap.end(), hash, byHash);
    if (it == m_nameMap.end() || it->first != hash)
        return ArchiveStatus::NotFound;
    group = it->second;
    return ArchiveStatus::Ready;
}

void ArchiveIndex::ResetDecoded()
{
    m_decoded = false;
    // A single-file index has its count from SingleFile, not from decoding, so the count must
    // survive.
    m_groupCount = m_singleFile ? m_groupCount : 0;
    m_groupIds.clear();
    m_nameHashes.clear();
    // FindGroupByNameHash builds the map only when it is empty, so one left here would keep
    // answering with the old groups.
    m_nameMap.clear();
    m_mainGroupId = -1;
    m_maxGroupId = -1;
    m_totalSize = 0;
    m_crcs.clear();
    m_digests.clear();
    m_digestSlots.clear();
    m_versions.clear();
    m_fileCounts.clear();
    m_missingRanges.clear();
    m_missingIds.clear();
}

const char* IndexResultName(IndexResult result)
{
    switch (result) {
    case IndexResult::Ok: return "Ok";
    case IndexResult::Truncated: return "Truncated";
    case IndexResult::BadFormat: return "BadFormat";
    case IndexResult::GroupIdTooLarge: return "GroupIdTooLarge";
    case IndexResult::TooManyMissingIds: return "TooManyMissingIds";
    case IndexResult::NotFresh: return "NotFresh";
    }
    // Reached only by a value outside the cases above; without a default, compilers can warn about
    // an unnamed result.
    return "?";
}

} // namespace hvn
