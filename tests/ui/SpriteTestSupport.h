#pragma once
// Sprite groups served from memory for the interface sprite tests, and packed true-colour sprite
// files written out byte by byte.

#include "archive/DataBlock.h"
#include "textures/TextureGroupSource.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace kiln_test {

// A group answers Pending a given number of times, then Ready with its bytes; a group never
// added is NotFound. Counts every fetch.
class FakeSpriteGroups final : public hvn::TextureGroupSource {
public:
    void Add(int32_t group, std::vector<uint8_t> bytes, int32_t pendingAnswers = 0)
    {
        m_groups[group] = Group {std::move(bytes), pendingAnswers};
    }
    [[nodiscard]] int32_t Fetches() const { return m_fetches; }

    hvn::ArchiveStatus RequestGroup(hvn::TextureArchive, int32_t) override { return hvn::ArchiveStatus::Pending; }
    hvn::ArchiveStatus FetchGroup(hvn::DataBlockRef& out, hvn::TextureArchive archive, int32_t group) override
    {
        EXPECT_EQ(archive, hvn::TextureArchive::Sprite);
        m_fetches += 1;
        auto found = m_groups.find(group);
        if (found == m_groups.end())
            return hvn::ArchiveStatus::NotFound;
        if (found->second.pendingAnswers > 0) {
            found->second.pendingAnswers -= 1;
            return hvn::ArchiveStatus::Pending;
        }
        out = hvn::MakeSharedBlock(found->second.bytes);
        return hvn::ArchiveStatus::Ready;
    }

private:
    struct Group {
        std::vector<uint8_t> bytes;
        int32_t pendingAnswers = 0;
    };
    std::map<int32_t, Group> m_groups;
    int32_t m_fetches = 0;
};

// A packed sprite file of one opaque true-colour frame: version 0, no alpha plane, the big-endian
// width and height, the r, g, b triples row by row, then the frame word 0x8001.
inline std::vector<uint8_t> SolidSprite(uint16_t width, uint16_t height, std::array<uint8_t, 3> rgb)
{
    std::vector<uint8_t> bytes {0, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)};
    for (int32_t i = 0; i < int32_t(width) * height; ++i)
        bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    bytes.push_back(0x80);
    bytes.push_back(0x01);
    return bytes;
}

} // namespace kiln_test
