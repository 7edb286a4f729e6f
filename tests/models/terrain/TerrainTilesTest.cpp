#include "TerrainFileWriter.h"
#include "models/terrain/TerrainTiles.h"
#include "models/terrain/TileShapes.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn::test {
namespace {

// A level-0 file whose tile (0, 0) is `first` and every other tile empty.
std::vector<uint8_t> FileWithFirstTile(const TileEntry& first)
{
    std::vector<uint8_t> file;
    PutBlock(file, 0, [&](int32_t x, int32_t z) { return x == 0 && z == 0 ? first : TileEntry {}; });
    return file;
}

TEST(TerrainTilesTest, EntriesDecodeIntoTheirRecords)
{
    TileShapeTable& shapes = GetTileShapeTable();
    struct Case {
        const char* name;
        TileEntry entry;
        uint8_t flags;
        bool extended;
        uint8_t secondHeight;
        int32_t baseId;
        uint16_t colour;
        int32_t layerId;
        int32_t altLayerId;
        int32_t altBaseId;
        uint8_t rotation;
        int32_t shape; // -1: no processor
    };
    const Case cases[] = {
        // name                       entry                                                  flags ext  h2  base colour  layer alt altB rot shape
        { "flag bits move",           { 0xEE, 3 },                                            0x1F, false, 0, -1, 0,      -1,   -1, -1,  0,  -1 },
        { "base with colour",         { kPlain, 2, 0, 5, 0x1234 },                            0x00, false, 0, 5, 0x1234, -1,   -1, -1,  0,  -1 },
        { "layer with shape 6 turn 3",{ kPlain, 2, 0, -1, 0, 9, -1, 6 * 4 + 3 },              0x00, false, 0, -1, 0,     9,    -1, -1,  3,  6 },
        { "shape 48 has no processor",{ kPlain, 2, 0, -1, 0, 9, -1, 48 + 2 },                 0x00, false, 0, -1, 0,     9,    -1, -1,  2,  -1 },
        { "extended without layer",   { kExtended, 4, 7, -1, 0, -1, 3 },                      0x00, true, 7, -1, 0,      -1,   3,  -1,  0,  -1 },
        { "extended with layer",      { kExtended, 4, 7, 1, 0x0101, 2, 3, 4, 8 },             0x00, true, 7, 1, 0x0101,  2,    3,  8,   0,  1 },
        { "large smart ids",          { kPlain, 0, 0, 300, 1, 20000, -1, 0 },                 0x00, false, 0, 300, 1,    20000,-1, -1,  0,  0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = FileWithFirstTile(c.entry);
        TerrainTileGrids grids;
        ASSERT_TRUE(DecodeTerrainTileFile(file, grids));
        const TileRecord& t = grids.levels[0][0][0];
        EXPECT_EQ(t.flags, c.flags);
        EXPECT_EQ(t.extended, c.extended);
        EXPECT_EQ(t.height, c.entry.height);
        EXPECT_EQ(t.secondHeight, c.secondHeight);
        EXPECT_EQ(t.baseId, c.baseId);
        EXPECT_EQ(t.baseColour, c.colour);
        EXPECT_EQ(t.layerId, c.layerId);
        EXPECT_EQ(t.altLayerId, c.altLayerId);
        EXPECT_EQ(t.altBaseId, c.altBaseId);
        EXPECT_EQ(t.rotation, c.rotation);
        EXPECT_EQ(t.shapeProcessor, c.shape < 0 ? nullptr : shapes.Get(c.shape));
        // The entry after it decoded as empty: the first entry took exactly its own bytes.
        EXPECT_EQ(grids.levels[0][0][1].baseId, -1);
        EXPECT_EQ(grids.levels[0][65][65].height, 0);
    }
}

TEST(TerrainTilesTest, TheTwoByteSmart8001IsIdZero)
{
    // Flags, height, base id + 1 as 0x80 0x01, its colour, no layer.
    std::vector<uint8_t> file = { 0, kPlain, 0, 0x80, 0x01, 0x12, 0x34, 0x00 };
    for (int i = 1; i < 66 * 66; ++i)
        PutEntry(file, TileEntry {});
    TerrainTileGrids grids;
    ASSERT_TRUE(DecodeTerrainTileFile(file, grids));
    EXPECT_EQ(grids.levels[0][0][0].baseId, 0);
    EXPECT_EQ(grids.levels[0][0][0].baseColour, 0x1234);
    TerrainIdSets bases;
    TerrainIdSets layers;
    ASSERT_TRUE(ScanTerrainTileIds(file, bases, layers));
    EXPECT_EQ(bases[0], (std::set<int32_t> { 0 }));
}

TEST(TerrainTilesTest, AnEmptyEntryTakesTwoBytesAndOnlyNamedLevelsHaveRows)
{
    std::vector<uint8_t> file;
    PutBlock(file, 0, Everywhere(TileEntry {}));
    EXPECT_EQ(file.size(), 1u + 66u * 66u * 2u);
    TerrainTileGrids grids;
    ASSERT_TRUE(DecodeTerrainTileFile(file, grids));
    EXPECT_EQ(grids.levels[0].size(), 66u);
    EXPECT_EQ(grids.levels[0][65].size(), 66u);
    for (int level = 1; level < 4; ++level)
        EXPECT_TRUE(grids.levels[size_t(level)].empty()) << level;
}

TEST(TerrainTilesTest, ALevelNamedTwiceKeepsFieldsTheSecondBlockDoesNotWrite)
{
    std::vector<uint8_t> file;
    PutBlock(file, 2, Everywhere({ kPlain, 5, 0, 11, 0x2222, 12, -1, 4 }));
    // The second block's entries are empty: they write only the heights.
    PutBlock(file, 2, Everywhere({ 0, 9 }));
    TerrainTileGrids grids;
    ASSERT_TRUE(DecodeTerrainTileFile(file, grids));
    const TileRecord& t = grids.levels[2][10][20];
    EXPECT_EQ(t.height, 9);
    EXPECT_EQ(t.baseId, 11);
    EXPECT_EQ(t.baseColour, 0x2222);
    EXPECT_EQ(t.layerId, 12);
    EXPECT_EQ(t.shapeProcessor, GetTileShapeTable().Get(1));
}

TEST(TerrainTilesTest, MalformedFilesAreRejectedByDecoderAndScan)
{
    std::vector<uint8_t> whole;
    PutBlock(whole, 1, Everywhere({ kPlain, 1, 0, 200, 0x0102, 300, -1, 4 }));
    std::vector<uint8_t> levelFour = whole;
    levelFour[0] = 4;
    std::vector<uint8_t> cutInEntry(whole.begin(), whole.end() - 1);
    // The last entry's layer smart (300 + 1 in two bytes) loses its second byte and the shape.
    std::vector<uint8_t> cutInSmart(whole.begin(), whole.end() - 2);
    std::vector<uint8_t> cutInBlock(whole.begin(), whole.begin() + 1000);
    std::vector<uint8_t> secondBlockOnlyLevel = whole;
    secondBlockOnlyLevel.push_back(0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* file;
        bool wellFormed;
    };
    const Case cases[] = {
        { "whole", &whole, true },
        { "level byte 4", &levelFour, false },
        { "ends inside an entry", &cutInEntry, false },
        { "ends inside a smart value", &cutInSmart, false },
        { "ends inside a block", &cutInBlock, false },
        { "a level byte and no entries", &secondBlockOnlyLevel, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerrainTileGrids grids;
        EXPECT_EQ(DecodeTerrainTileFile(*c.file, grids), c.wellFormed);
        TerrainIdSets bases;
        TerrainIdSets layers;
        EXPECT_EQ(ScanTerrainTileIds(*c.file, bases, layers), c.wellFormed);
    }
}

TEST(TerrainTilesTest, TheScanCollectsIdsPerLevelAndSkipsAbsentOnes)
{
    std::vector<uint8_t> file;
    PutBlock(file, 0, [](int32_t x, int32_t z) {
        if (x == 1 && z == 1)
            return TileEntry { kPlain, 0, 0, 3, 0x0505, 7, -1, 4 };
        if (x == 2 && z == 2)
            return TileEntry { kExtended, 0, 2, -1, 0, 8, 9, 0 }; // no alternative base
        if (x == 3 && z == 3)
            return TileEntry { kExtended, 0, 2, 4, 0x0101, 200, -1, 0, 5 };
        return TileEntry {};
    });
    PutBlock(file, 3, [](int32_t x, int32_t z) {
        return x == 0 && z == 0 ? TileEntry { kPlain, 0, 0, 150 } : TileEntry {};
    });
    TerrainIdSets bases;
    TerrainIdSets layers;
    ASSERT_TRUE(ScanTerrainTileIds(file, bases, layers));
    EXPECT_EQ(bases[0], (std::set<int32_t> { 3, 4, 5 }));
    EXPECT_EQ(layers[0], (std::set<int32_t> { 7, 8, 9, 200 }));
    EXPECT_TRUE(bases[1].empty());
    EXPECT_EQ(bases[3], (std::set<int32_t> { 150 }));
    EXPECT_TRUE(layers[3].empty());
}

// One id named as a base and as a layer on two levels reaches all four sets, and the largest id
// a smart value holds is kept.
TEST(TerrainTilesTest, TheScanKeepsAnIdOfEveryLevelAndKind)
{
    std::vector<uint8_t> file;
    for (uint8_t level : { uint8_t(0), uint8_t(1) }) {
        PutBlock(file, level, [](int32_t x, int32_t z) {
            if (x == 1 && z == 1)
                return TileEntry { kPlain, 0, 0, 6, 0x0101 };
            if (x == 2 && z == 2)
                return TileEntry { kPlain, 0, 0, -1, 0, 6, -1, 0 };
            if (x == 3 && z == 3)
                return TileEntry { kPlain, 0, 0, 32766, 0x0101, 6, -1, 0 };
            return TileEntry {};
        });
    }
    TerrainIdSets bases;
    TerrainIdSets layers;
    ASSERT_TRUE(ScanTerrainTileIds(file, bases, layers));
    for (size_t level = 0; level < 2; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(bases[level], (std::set<int32_t> { 6, 32766 }));
        EXPECT_EQ(layers[level], (std::set<int32_t> { 6 }));
    }
}

} // namespace
} // namespace hvn::test
