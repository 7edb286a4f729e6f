// Message 54 played as encoded bodies: which marker slot it sets or clears, the entity and tile
// fields it stores, the wait for the marker sprite set and the frame bound.

#include "HandlerFixture.h"

#include "handlers/MarkerIconMessage.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// A tile marker body: head, frame, tile byte, tile x, tile z, height, last field, value.
std::vector<uint8_t> MarkerIconTileBody(uint8_t head, uint8_t frame, int tileX, int tileZ, uint8_t height)
{
    return {head, frame, 0x09, uint8_t(tileX >> 8), uint8_t(tileX), uint8_t(tileZ >> 8), uint8_t(tileZ), height,
            0x01, 0x02, 0x00, 0x00, 0x00, 0x2A};
}

} // namespace

TEST(MarkerIconMessageTest, TileTypesStoreThePointInsideTheirTile)
{
    struct Case {
        uint8_t head;
        int tileX;
        int tileZ;
        uint8_t height;
        float x;
        float z;
    };
    const Case cases[] = {
        {0xE2, 10, 20, 3, 5376.0f, 10496.0f}, // slot 7, type 2: the tile's centre
        {0x03, 1, 1, 0, 512.0f, 768.0f},      // type 3: west edge
        {0x04, 1, 1, 0, 1024.0f, 768.0f},     // type 4: east edge
        {0x05, 0, 0, 0, 256.0f, 0.0f},        // type 5: south edge
        {0x06, 0, 0, 0, 256.0f, 512.0f},      // type 6: north edge
    };
    for (const Case& c : cases) {
        HandlerFixture f;
        f.context.markerIcons.frameCount = [] { return 4; };
        ASSERT_EQ(f.Send(54, MarkerIconTileBody(c.head, 3, c.tileX, c.tileZ, c.height)), HandlerStatus::Handled);
        const MarkerIconEntry& e = f.context.markerIcons.entries[size_t(c.head >> 5)];
        EXPECT_EQ(e.type, 2) << int(c.head);
        EXPECT_EQ(e.frame, 3);
        EXPECT_EQ(e.x, c.x) << int(c.head);
        EXPECT_EQ(e.z, c.z) << int(c.head);
        EXPECT_EQ(e.height, float(c.height) * 8.0f);
        EXPECT_EQ(e.tileByte, 9);
        EXPECT_EQ(e.lastField, 0x0102);
        EXPECT_EQ(e.value, 42);
        EXPECT_EQ(e.targetIndex, -1);
        EXPECT_EQ(e.secondIndex, -1);
    }
}

TEST(MarkerIconMessageTest, EntityTypesKeepBothIndicesAndSkipFourBytes)
{
    HandlerFixture f;
    f.context.markerIcons.frameCount = [] { return 4; };
    // Slot 2, type 10 (a player), frame 1, index 300, second index 7, four skipped bytes, value -1.
    ASSERT_EQ(f.Send(54, {0x4A, 0x01, 0x01, 0x2C, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0xFF, 0xFF, 0xFF}),
              HandlerStatus::Handled);
    const MarkerIconEntry& e = f.context.markerIcons.entries[2];
    EXPECT_EQ(e.slot, 2);
    EXPECT_EQ(e.type, 10);
    EXPECT_EQ(e.targetIndex, 300);
    EXPECT_EQ(e.secondIndex, 7);
    EXPECT_EQ(e.value, -1);
    EXPECT_EQ(e.tileByte, -1);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.lastField, -1);
}

TEST(MarkerIconMessageTest, ClearsWaitsForTheSpritesAndBoundsTheFrame)
{
    HandlerFixture f;
    int32_t frames = -1;
    std::vector<int32_t> released;
    f.context.markerIcons.frameCount = [&frames] { return frames; };
    f.context.markerIcons.releaseBuilt = [&released](int32_t slot) { released.push_back(slot); };
    const std::vector<uint8_t> body = MarkerIconTileBody(0x22, 3, 10, 20, 3);
    EXPECT_EQ(f.Send(54, body), HandlerStatus::NotReady) << "the sprite set has not loaded";
    EXPECT_EQ(f.context.markerIcons.entries[1], MarkerIconEntry {.slot = 1});
    frames = 3;
    EXPECT_EQ(f.Send(54, body), HandlerStatus::Handled);
    EXPECT_EQ(f.context.markerIcons.entries[1], MarkerIconEntry {.slot = 1}) << "frame 3 of 3 is out of range";
    frames = 4;
    EXPECT_EQ(f.Send(54, body), HandlerStatus::Handled);
    const MarkerIconEntry kept = f.context.markerIcons.entries[1];
    EXPECT_EQ(kept.x, 5376.0f);
    // 0x20: slot 1, type 0 clears its built marker, reads nothing more and keeps the entry.
    EXPECT_EQ(f.Send(54, {0x20}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.markerIcons.entries[1], kept);
    EXPECT_EQ(released, (std::vector<int32_t> {1, 1, 1, 1}));
    // A cut body changes no entry.
    std::vector<uint8_t> cut = MarkerIconTileBody(0x42, 0, 1, 1, 1);
    cut.resize(cut.size() - 1);
    EXPECT_EQ(f.Send(54, cut), HandlerStatus::Error);
    EXPECT_EQ(f.context.markerIcons.entries[2], MarkerIconEntry {.slot = 2});
}

TEST(MarkerIconMessageTest, WithoutASpriteSetOnlyTheSlotIsCleared)
{
    HandlerFixture f;
    int32_t released = -1;
    f.context.markerIcons.releaseBuilt = [&released](int32_t slot) { released = slot; };
    EXPECT_EQ(f.Send(54, MarkerIconTileBody(0xE2, 0, 10, 20, 3)), HandlerStatus::Handled);
    EXPECT_EQ(released, 7);
    EXPECT_EQ(f.context.markerIcons.entries[7], MarkerIconEntry {.slot = 7});
}
