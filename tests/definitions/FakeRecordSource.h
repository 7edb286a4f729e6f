#pragma once
// An in-memory record source for the definition tests: the archive index is a table of groups
// with their file-id limits and listed files; each file answers a script of Pending answers and
// then Ready with its bytes or NotFound. Every call is counted.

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

    int requireIndexCalls = 0;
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

    ArchiveStatus RequireIndex(ArchiveHandle&) override
    {
        ++requireIndexCalls;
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

    int FetchesOf(uint32_t group, uint32_t file) const
    {
        int n = 0;
        for (const auto& f : fetched)
            n += f == std::make_pair(group, file);
        return n;
    }
};

} // namespace hvn::test
