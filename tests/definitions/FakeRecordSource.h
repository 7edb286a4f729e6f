#pragma once
// An in-memory record source for the definition tests: the archive index is a table of groups
// with their file-id limits and listed files; each file answers a script of Pending answers and
// then Ready with its bytes or NotFound. Every call is counted.
//
// Whole groups are handed over as the store does: a group of one file is that file's bytes, a
// group of several files the indexed layout (format byte 1, F + 1 big-endian offsets from the
// group start, then the files in ascending id order). A group's bytes can be replaced outright to
// hand over a damaged group.

#include "archive/ArchiveHandle.h"
#include "definitions/RecordSource.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace hvn::test {

class FakeRecordSource final : public RecordSource {
public:
    struct File {
        std::vector<uint8_t> bytes;
        // Pending answers still to give before the final answer.
        int pendingLeft = 0;
        // The final answer: Ready with the bytes, or NotFound although the index lists the file.
        bool missing = false;
        // A faulty source: Ready without handing any bytes over.
        bool readyWithoutBytes = false;
    };

    // Pending answers of RequireIndex still to give.
    int indexPendingLeft = 0;
    int32_t largestGroup = -1;
    std::map<uint32_t, uint32_t> fileIdLimits;
    std::map<std::pair<uint32_t, uint32_t>, File> files;

    bool masterIndexPresent = true;
    // Archives whose index RequireIndex keeps answering Pending, and the calls per archive.
    std::set<uint32_t> archivesPending;
    std::map<uint32_t, int> indexCallsOf;
    // Archives whose index RequireIndex answers NotFound (the archive cannot be had).
    std::set<uint32_t> archivesMissing;
    // Calls of RequestWholeArchive still answered false.
    int wholeArchivePendingLeft = 0;
    // Per group: TakeGroup answers Pending this many times first.
    std::map<uint32_t, int> takePendingLeft;
    // Per group: bytes handed over instead of the built layout.
    std::map<uint32_t, std::vector<uint8_t>> groupOverride;

    int requireIndexCalls = 0;
    int wholeArchiveCalls = 0;
    std::vector<uint32_t> taken;
    int fetchCalls = 0;
    std::vector<std::pair<uint32_t, uint32_t>> fetched;
    uint8_t lastRequestClass = 0xff;
    bool lastUrgent = false;

    // Lists a file in the index (raising its group's limit and the largest group as needed).
    File& Put(uint32_t group, uint32_t file, std::vector<uint8_t> bytes, int pending = 0)
    {
        File& entry = files[{ group, file }];
        entry.bytes = std::move(bytes);
        entry.pendingLeft = pending;
        uint32_t& limit = fileIdLimits[group];
        if (limit < file + 1)
            limit = file + 1;
        if (int32_t(group) > largestGroup)
            largestGroup = int32_t(group);
        return entry;
    }

    ArchiveStatus RequireIndex(ArchiveHandle& archive) override
    {
        ++requireIndexCalls;
        ++indexCallsOf[archive.archiveId];
        if (archivesPending.contains(archive.archiveId))
            return ArchiveStatus::Pending;
        if (archivesMissing.contains(archive.archiveId))
            return ArchiveStatus::NotFound;
        if (indexPendingLeft > 0) {
            --indexPendingLeft;
            return ArchiveStatus::Pending;
        }
        return ArchiveStatus::Ready;
    }
    int32_t LargestGroupId(const ArchiveHandle&) const override { return largestGroup; }
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t group) const override
    {
        auto it = fileIdLimits.find(group);
        return it == fileIdLimits.end() ? 0 : it->second;
    }
    bool FileExists(const ArchiveHandle&, uint32_t group, uint32_t file) const override
    {
        return files.contains({ group, file });
    }
    ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle&, uint32_t group, uint32_t file, uint8_t requestClass,
                            bool urgent) override
    {
        ++fetchCalls;
        fetched.emplace_back(group, file);
        lastRequestClass = requestClass;
        lastUrgent = urgent;
        auto it = files.find({ group, file });
        if (it == files.end())
            return ArchiveStatus::NotFound;
        File& entry = it->second;
        if (entry.pendingLeft > 0) {
            --entry.pendingLeft;
            return ArchiveStatus::Pending;
        }
        if (entry.missing)
            return ArchiveStatus::NotFound;
        if (entry.readyWithoutBytes)
            return ArchiveStatus::Ready;
        out = MakeSharedBlock(entry.bytes);
        return ArchiveStatus::Ready;
    }

    bool MasterIndexPresent() const override { return masterIndexPresent; }
    bool GroupListed(const ArchiveHandle&, uint32_t group) const override { return fileIdLimits.contains(group); }
    uint32_t FileCount(const ArchiveHandle&, uint32_t group) const override
    {
        uint32_t n = 0;
        for (const auto& [key, file] : files)
            n += key.first == group;
        return n;
    }
    uint32_t FileSlotOf(const ArchiveHandle&, uint32_t group, uint32_t file) const override
    {
        uint32_t slot = 0;
        for (const auto& [key, entry] : files)
            slot += key.first == group && key.second < file;
        return slot;
    }
    bool RequestWholeArchive(ArchiveHandle&) override
    {
        ++wholeArchiveCalls;
        if (wholeArchivePendingLeft > 0) {
            --wholeArchivePendingLeft;
            return false;
        }
        return true;
    }
    ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle& archive, uint32_t group, uint8_t) override
    {
        if (!GroupListed(archive, group))
            return ArchiveStatus::NotFound;
        if (int& left = takePendingLeft[group]; left > 0) {
            --left;
            return ArchiveStatus::Pending;
        }
        taken.push_back(group);
        std::vector<uint8_t> bytes = GroupBytes(group);
        out = MakeSharedBlock(bytes);
        return ArchiveStatus::Ready;
    }

    // The bytes TakeGroup hands over for a group.
    std::vector<uint8_t> GroupBytes(uint32_t group) const
    {
        if (auto it = groupOverride.find(group); it != groupOverride.end())
            return it->second;
        std::vector<const std::vector<uint8_t>*> members;
        for (const auto& [key, entry] : files)
            if (key.first == group)
                members.push_back(&entry.bytes);
        if (members.size() == 1)
            return *members[0];
        std::vector<uint8_t> out { 1 };
        uint32_t offset = uint32_t(1 + 4 * (members.size() + 1));
        auto putOffset = [&out](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(uint8_t(v >> shift));
        };
        for (const auto* m : members) {
            putOffset(offset);
            offset += uint32_t(m->size());
        }
        putOffset(offset);
        for (const auto* m : members)
            out.insert(out.end(), m->begin(), m->end());
        return out;
    }

    int FetchesOf(uint32_t group, uint32_t file) const
    {
        int n = 0;
        for (const auto& f : fetched)
            n += f == std::make_pair(group, file);
        return n;
    }
};

} // namespace hvn::test
