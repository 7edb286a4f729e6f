/*
 * Reads fixture files from disk and serves their bytes through an in-memory TextureGroupSource.
 * Tests first put a group, arrived or not, and the texture code then requests or fetches it by
 * archive and id. Bytes and arrival are stored apart, so a test can hold a group back and release
 * it later. Two public counters show how often the source was asked.
 */
#pragma once
// The group files of tools/texture_group_fixtures.py and a group source that hands them to the
// texture code, answering Pending until a test lets a group arrive.

#include "archive/DataBlock.h"
#include "core/HeapShared.h"
#include "textures/TextureGroupSource.h"
#include "support/TreePaths.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hvn::test {

inline std::vector<uint8_t> ReadGroupFixture(const std::string& file)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(std::string(KILN_TEXTURE_GROUP_FIXTURES) + "/" + file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GroupFixture {
    std::string name;
    std::string kind;
    bool cube = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mips = 0;
    bool ok = false;
};

inline std::vector<GroupFixture> ReadGroupFixtures()
{
    std::vector<GroupFixture> fixtures;
    std::istringstream lines(
        [] {
            std::vector<uint8_t> bytes = ReadGroupFixture("groups.txt");
            return std::string(bytes.begin(), bytes.end());
        }());
    GroupFixture entry;
    std::string shape;
    std::string verdict;
    // Each record is seven fields split by whitespace. Reading stops at the first record that is
    // incomplete or has a malformed number, and later ones are dropped.
    while (lines >> entry.name >> entry.kind >> shape >> entry.width >> entry.height >> entry.mips >> verdict) {
        entry.cube = shape == "cube";
        entry.ok = verdict == "ok";
        fixtures.push_back(entry);
    }
    return fixtures;
}

// Groups by (archive, id). A group is Pending until Arrive; a group never put is NotFound.
class FakeTextureGroups final : public TextureGroupSource {
public:
    void Put(TextureArchive archive, int32_t id, const std::vector<uint8_t>& bytes, bool arrived = true)
    {
        // Putting the same key again replaces its bytes, and arrived = false also takes back an
        // earlier arrival.
        m_groups[{archive, id}] = bytes;
        if (arrived)
            m_arrived.insert({archive, id});
        else
            m_arrived.erase({archive, id});
    }
    void PutFixture(TextureArchive archive, int32_t id, const std::string& name, bool arrived = true)
    {
        Put(archive, id, ReadGroupFixture(name + ".group"), arrived);
    }
    void Arrive(TextureArchive archive, int32_t id) { m_arrived.insert({archive, id}); }

    ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) override
    {
        ++requests;
        // Checked before arrival, so Arrive on an id without bytes still answers NotFound.
        if (!m_groups.count({archive, group}))
            return ArchiveStatus::NotFound;
        return m_arrived.count({archive, group}) ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        ++fetches;
        ArchiveStatus status = RequestGroup(archive, group);
        // RequestGroup counted itself, so this undoes it and a fetch shows up in fetches alone.
        --requests;
        // out is left untouched unless the group is Ready.
        if (status != ArchiveStatus::Ready)
            return status;
        // Ready means the key exists, so operator[] adds no empty entry here.
        const std::vector<uint8_t>& bytes = m_groups[{archive, group}];
        out = MakeHeapShared<DataBlock>();
        if (!out->Assign(bytes))
            return ArchiveStatus::NotFound;
        return ArchiveStatus::Ready;
    }

    int32_t requests = 0;
    int32_t fetches = 0;

private:
    std::map<std::pair<TextureArchive, int32_t>, std::vector<uint8_t>> m_groups;
    std::set<std::pair<TextureArchive, int32_t>> m_arrived;
};

} // namespace hvn::test
