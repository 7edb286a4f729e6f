/*
 * Answers a loader's archive queries from maps the test fills beforehand, so waits and failures
 * can be played out without a server. Index, whole-archive and group requests each use up their
 * own countdown, one per call, before the final answer. Fetching and taking share one answer path
 * and one countdown per group, while the listing queries look only at the group map. Those const
 * queries throw for an archive id with no entry, so the entry must exist first.
 */
#pragma once
// An in-memory record source holding the two font archives (58 metric files, 59 font files) by
// archive id: scripted Pending answers per index, whole archive and group, NotFound groups, and a
// log of every fetch, take and cache erase in call order.

#include "archive/ArchiveHandle.h"
#include "definitions/RecordSource.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hvn::test {

class FontArchiveSource final : public RecordSource {
public:
    struct Archive {
        std::map<uint32_t, std::vector<uint8_t>> groups;
        int indexPendingLeft = 0;
        // Makes only the index request fail; the other calls do not look at it.
        bool missing = false;
        int wholePendingLeft = 0;
        // Keyed by group: a value of 1 gives Pending on the first request and Ready on the second.
        std::map<uint32_t, int> pendingLeft;
        // A group named here stays listed if it has data, but requests for it fail.
        std::set<uint32_t> notFound;
    };

    std::map<uint32_t, Archive> archives;
    // "take 59/0", "fetch 58/10", "erase 58/10" in call order.
    std::vector<std::string> log;

    ArchiveStatus RequireIndex(ArchiveHandle& handle) override
    {
        // An unknown id gets an empty archive here, which then counts as Ready.
        Archive& archive = archives[handle.archiveId];
        if (archive.missing)
            return ArchiveStatus::NotFound;
        if (archive.indexPendingLeft > 0) {
            --archive.indexPendingLeft;
            return ArchiveStatus::Pending;
        }
        return ArchiveStatus::Ready;
    }
    int32_t LargestGroupId(const ArchiveHandle& handle) const override
    {
        const auto& groups = archives.at(handle.archiveId).groups;
        // The map is sorted by id, so its last key is the largest: groups 0, 3 and 12 give 12.
        return groups.empty() ? -1 : int32_t(groups.rbegin()->first);
    }
    uint32_t FileIdLimit(const ArchiveHandle& handle, uint32_t group) const override
    {
        return GroupListed(handle, group) ? 1 : 0;
    }
    bool FileExists(const ArchiveHandle& handle, uint32_t group, uint32_t file) const override
    {
        return file == 0 && GroupListed(handle, group);
    }
    ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint32_t, uint8_t,
                            bool) override
    {
        // Logged before the answer is known, so each retry of a pending group adds another line.
        log.push_back("fetch " + Name(handle, group));
        return Answer(out, handle, group);
    }
    bool MasterIndexPresent() const override { return true; }
    bool GroupListed(const ArchiveHandle& handle, uint32_t group) const override
    {
        return archives.at(handle.archiveId).groups.contains(group);
    }
    uint32_t FileCount(const ArchiveHandle& handle, uint32_t group) const override
    {
        return GroupListed(handle, group) ? 1 : 0;
    }
    uint32_t FileSlotOf(const ArchiveHandle&, uint32_t, uint32_t) const override { return 0; }
    bool RequestWholeArchive(ArchiveHandle& handle) override
    {
        Archive& archive = archives[handle.archiveId];
        if (archive.wholePendingLeft > 0) {
            --archive.wholePendingLeft;
            return false;
        }
        return true;
    }
    ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint8_t) override
    {
        log.push_back("take " + Name(handle, group));
        return Answer(out, handle, group);
    }
    void EraseCachedGroup(const ArchiveHandle& handle, uint32_t group) override
    {
        // Only the log changes; the group's bytes stay and can be requested again.
        log.push_back("erase " + Name(handle, group));
    }

private:
    static std::string Name(const ArchiveHandle& handle, uint32_t group)
    {
        return std::to_string(handle.archiveId) + "/" + std::to_string(group);
    }
    ArchiveStatus Answer(DataBlockRef& out, ArchiveHandle& handle, uint32_t group)
    {
        Archive& archive = archives[handle.archiveId];
        // Checked before the countdown, so a group that cannot be had fails at once and never
        // reports Pending.
        if (archive.notFound.contains(group) || !archive.groups.contains(group))
            return ArchiveStatus::NotFound;
        int& pending = archive.pendingLeft[group];
        if (pending > 0) {
            --pending;
            return ArchiveStatus::Pending;
        }
        out = MakeSharedBlock(archive.groups[group]);
        return ArchiveStatus::Ready;
    }
};

} // namespace hvn::test
