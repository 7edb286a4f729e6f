/*
 * Checks the decoder that turns a terrain file into tile records, the scan that only collects the
 * ids a file names, and the resumable form of that scan. The tests write their input in memory: a
 * file is a run of blocks, each a level byte from 0 to 3 followed by 66 * 66 entries of varying
 * length. No entry carries its own length, so one misread field shifts all that follows, and
 * several checks look at later tiles or at the end of the file for that reason. Random files come
 * from fixed seeds and repeat exactly.
 */
#include "TerrainFileWriter.h"
#include "models/terrain/TerrainTiles.h"
#include "models/terrain/TileShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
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

// Each case puts one entry at tile (0, 0) of an otherwise empty level and compares every field of
// the decoded record, so fields the entry leaves out must come back as -1, 0 or a null processor.
TEST(TerrainTilesTest, EntriesDecodeIntoTheirRecords)
{
    TileShapeTable& shapes = GetTileShapeTable();
    struct Case {
        const char* name;
        TileEntry entry;
        // The flags expected in the record, which are not the raw byte of the file: 0xEE becomes
        // 0x1F, while the plain and extended marks alone give 0.
        uint8_t flags;
        bool extended;
        uint8_t secondHeight;
        int32_t baseId;
        uint16_t colour;
        int32_t layerId;
        int32_t altLayerId;
        int32_t altBaseId;
        // The shape byte holds shape * 4 + rotation. 6 * 4 + 3 = 27 gives shape 6 and rotation 3;
        // 48 + 2 = 50 gives rotation 2 and shape 12, which has no processor.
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
        // Compared by address: the record must point at the processor held in the shared shape
        // table, not at an equal copy.
        EXPECT_EQ(t.shapeProcessor, c.shape < 0 ? nullptr : shapes.Get(c.shape));
        // The entry after it decoded as empty: the first entry took exactly its own bytes.
        EXPECT_EQ(grids.levels[0][0][1].baseId, -1);
        // The last tile of the block, reached only after every entry before it has been read.
        EXPECT_EQ(grids.levels[0][65][65].height, 0);
    }
}

// Ids are stored one higher, with 0 for none. 0x80 0x01 is the two-byte form of 1, which would
// also fit in one byte, so both readers must accept the longer form and give id 0.
TEST(TerrainTilesTest, TheTwoByteSmart8001IsIdZero)
{
    // Flags, height, base id + 1 as 0x80 0x01, its colour, no layer.
    std::vector<uint8_t> file = { 0, kPlain, 0, 0x80, 0x01, 0x12, 0x34, 0x00 };
    // The bytes above are the level byte and the entry of tile (0, 0); these 4355 empty entries
    // complete the block of 4356.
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

// An empty entry is a flag byte and a height byte, so the file has 1 + 4356 * 2 = 8713 bytes.
// Levels without a block keep no rows at all, and code that reads the grids must check for that
// before indexing them.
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

// A second block for a level is decoded over the rows of the first without clearing them. Here the
// height changes from 5 to 9, while base 11, its colour, layer 12 and shape 1 remain from the
// first block.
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

// The decoder and the scan must give the same verdict on each file. A file may end after a
// complete block and nowhere else.
TEST(TerrainTilesTest, MalformedFilesAreRejectedByDecoderAndScan)
{
    std::vector<uint8_t> whole;
    // Each entry takes 9 bytes: flags, height, base 200 + 1 in two, colour in two, layer 300 + 1
    // in two, and shape. The shape byte is therefore the last byte of the file.
    PutBlock(whole, 1, Everywhere({ kPlain, 1, 0, 200, 0x0102, 300, -1, 4 }));
    std::vector<uint8_t> levelFour = whole;
    // Byte 0 is the level byte of the only block; 3 is the highest level.
    levelFour[0] = 4;
    std::vector<uint8_t> cutInEntry(whole.begin(), whole.end() - 1);
    // The last entry's layer smart (300 + 1 in two bytes) loses its second byte and the shape.
    std::vector<uint8_t> cutInSmart(whole.begin(), whole.end() - 2);
    // 1000 bytes are the level byte and exactly 111 entries of 9 bytes, so the data stops cleanly
    // between two entries and must still be rejected.
    std::vector<uint8_t> cutInBlock(whole.begin(), whole.begin() + 1000);
    std::vector<uint8_t> secondBlockOnlyLevel = whole;
    secondBlockOnlyLevel.push_back(0);
    struct Case {
        const char* name;
        // Points at the vectors above, which outlive the table, so that no file is copied.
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

// The base and the alternative base of an entry go into one set, and the layer and the alternative
// layer into the other. An absent id, stored as 0, must add neither -1 nor 0.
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
    // 3 comes from tile (1, 1); 4 and its alternative 5 come from tile (3, 3).
    EXPECT_EQ(bases[0], (std::set<int32_t> { 3, 4, 5 }));
    EXPECT_EQ(layers[0], (std::set<int32_t> { 7, 8, 9, 200 }));
    // Level 1 has no block, and level 3 has one whose single filled tile names no layer.
    EXPECT_TRUE(bases[1].empty());
    EXPECT_EQ(bases[3], (std::set<int32_t> { 150 }));
    EXPECT_TRUE(layers[3].empty());
}

// One id named as a base and as a layer on two levels reaches all four sets, and the largest id
// a smart value holds is kept.
TEST(TerrainTilesTest, TheScanKeepsAnIdOfEveryLevelAndKind)
{
    std::vector<uint8_t> file;
    // The same tiles are written on both levels, so a record of ids already seen that was shared
    // between levels or between kinds would lose some of them.
    for (uint8_t level : { uint8_t(0), uint8_t(1) }) {
        PutBlock(file, level, [](int32_t x, int32_t z) {
            if (x == 1 && z == 1)
                return TileEntry { kPlain, 0, 0, 6, 0x0101 };
            if (x == 2 && z == 2)
                return TileEntry { kPlain, 0, 0, -1, 0, 6, -1, 0 };
            // 32766 is stored as 32767, the largest value of 15 bits. Layer 6 is named here for
            // the second time on this level and must appear once in the set.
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

// Random entries of every form (empty, plain, extended, ids of one and two bytes, absent ids):
// the scan finds exactly the ids the entries name, per level and kind; and a file cut anywhere in
// its last entries, or at random points, is rejected without a read past its end (each cut is
// scanned from a buffer of exactly its length).
TEST(TerrainTilesTest, TheScanFindsTheNamedIdsAndRejectsEveryCut)
{
    uint32_t seed = 130;
    auto next = [&seed](uint32_t range) {
        // The unsigned product wraps modulo 2^32, which is well defined. The low bits of such a
        // generator repeat after short periods, so the lowest eight are dropped before the
        // remainder is taken.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    auto id = [&next]() {
        // The cases cover an absent id, ids 0 to 126 that fit in one byte once raised by 1, ids
        // 127 to 526 just past that limit, and the full range up to 32766.
        switch (next(4)) {
        case 0:
            return -1;
        case 1:
            return int32_t(next(0x7F));
        case 2:
            return int32_t(0x7F + next(400));
        default:
            return int32_t(next(32767));
        }
    };
    std::vector<uint8_t> file;
    TerrainIdSets expectedBases;
    TerrainIdSets expectedLayers;
    // Level 1 is left out, so its expected sets stay empty and the comparison below also shows
    // that the scan adds nothing there.
    for (uint8_t level : {uint8_t(0), uint8_t(2), uint8_t(3)}) {
        // The callback notes the expected ids while it makes each entry, so it relies on being
        // called once per tile.
        PutBlock(file, level, [&](int32_t, int32_t) {
            TileEntry e;
            const uint32_t form = next(4);
            // One entry in four is empty, one is plain and two are extended; about half of those
            // that are not empty also carry the linked flag.
            e.f = form == 0 ? 0 : uint8_t((form == 1 ? kPlain : kExtended | kPlain) | (next(2) == 0 ? kLinked : 0));
            e.height = uint8_t(next(256));
            e.secondHeight = uint8_t(next(256));
            e.base = id();
            e.colour = uint16_t(next(0x10000));
            e.layer = id();
            e.altLayer = id();
            e.shape = uint8_t(next(48));
            e.altBase = id();
            // With flags 0 only the height is written after them, so the random ids in this entry
            // never reach the file and must not be expected.
            if (e.f == 0)
                return e;
            const bool extended = (e.f & kExtended) != 0;
            if (e.base != -1)
                expectedBases[level].insert(e.base);
            if (e.layer != -1)
                expectedLayers[level].insert(e.layer);
            // The alternative layer is stored even when the entry has no layer, whereas the
            // alternative base below is stored only together with a layer.
            if (extended && e.altLayer != -1)
                expectedLayers[level].insert(e.altLayer);
            if (extended && e.layer != -1 && e.altBase != -1)
                expectedBases[level].insert(e.altBase);
            return e;
        });
    }
    auto scan = [](const std::vector<uint8_t>& bytes, size_t length, TerrainIdSets& bases, TerrainIdSets& layers) {
        // In the full vector the bytes after a cut are still readable, and a read past the end
        // would go unnoticed. An allocation of the exact length lets a memory checker catch it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(length, 1)]);
        std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(length), exact.get());
        return ScanTerrainTileIds(std::span<const uint8_t>(exact.get(), length), bases, layers);
    };
    TerrainIdSets bases;
    TerrainIdSets layers;
    ASSERT_TRUE(scan(file, file.size(), bases, layers));
    for (size_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(bases[level], expectedBases[level]);
        EXPECT_EQ(layers[level], expectedLayers[level]);
    }
    // Guards against a generator that yields almost no ids, with which the comparisons above would
    // prove little.
    EXPECT_GT(expectedBases[0].size() + expectedLayers[3].size(), 100u);
    std::vector<size_t> cuts;
    // Stepping back one byte at a time makes the file end at every position within its last
    // entries, between fields as well as inside them.
    for (size_t back = 1; back <= 60; ++back)
        cuts.push_back(file.size() - back);
    for (int32_t i = 0; i < 40; ++i)
        cuts.push_back(1 + next(uint32_t(file.size() - 1)));
    for (size_t cut : cuts) {
        TerrainIdSets cutBases;
        TerrainIdSets cutLayers;
        EXPECT_FALSE(scan(file, cut, cutBases, cutLayers)) << "cut at " << cut << " of " << file.size();
    }
}

// The scan in parts of every size, from one entry to more than the file, adds what the whole scan
// adds and takes one Run per part; a cut file is rejected in parts too, and a level byte above 3
// after a good block ends it even when the part ended right before.
TEST(TerrainTilesTest, AScanInPartsAddsWhatTheWholeScanAdds)
{
    uint32_t seed = 31;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::vector<uint8_t> file;
    // The levels are out of order on purpose: the level byte, not the position of the block,
    // decides which set receives an id.
    for (uint8_t level : {uint8_t(1), uint8_t(0), uint8_t(3)}) {
        PutBlock(file, level, [&](int32_t, int32_t) {
            TileEntry e;
            const uint32_t form = next(3);
            e.f = form == 0 ? 0 : form == 1 ? kPlain : uint8_t(kExtended | kPlain);
            // Subtracting 1 lets -1 occur, so some entries lack the id; the values above 126 need
            // two bytes.
            e.base = int32_t(next(300)) - 1;
            e.layer = int32_t(next(3000)) - 1;
            e.altLayer = int32_t(next(200)) - 1;
            e.altBase = int32_t(next(20)) - 1;
            return e;
        });
    }
    constexpr size_t kEntries = 3 * 66 * 66;
    TerrainIdSets wholeBases;
    TerrainIdSets wholeLayers;
    ASSERT_TRUE(ScanTerrainTileIds(file, wholeBases, wholeLayers));
    // An entry has at least two bytes, so the missing three belong to the last two entries and the
    // error appears only in the final part.
    std::vector<uint8_t> cut(file.begin(), file.end() - 3);
    std::vector<uint8_t> badLevel = file;
    // A byte after the third block means the scan cannot be finished there: three parts of 4356
    // entries return More, and the fourth run meets the level byte 4.
    badLevel.push_back(4);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        size_t part;
        TerrainTileScan::Progress end;
        // Runs are the entries divided by the part size, rounded up: 13068 entries in parts of
        // 1000 take 14. The run that reads the last entry must itself report Done, without an
        // extra run to notice the end.
        size_t runs;
    };
    const Case cases[] = {
        {"parts of 1",              &file,     1,            TerrainTileScan::Progress::Done,      kEntries},
        {"parts of 1000",           &file,     1000,         TerrainTileScan::Progress::Done,      (kEntries + 999) / 1000},
        {"parts of a block",        &file,     66 * 66,      TerrainTileScan::Progress::Done,      3},
        {"more than the file",      &file,     kEntries + 1, TerrainTileScan::Progress::Done,      1},
        {"cut, parts of 1000",      &cut,      1000,         TerrainTileScan::Progress::Malformed, (kEntries + 999) / 1000},
        {"level 4 after a block",   &badLevel, 66 * 66,      TerrainTileScan::Progress::Malformed, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the loop because each run adds its ids to the same sets.
        TerrainIdSets bases;
        TerrainIdSets layers;
        TerrainTileScan scan(*c.bytes);
        size_t runs = 0;
        TerrainTileScan::Progress progress = TerrainTileScan::Progress::More;
        // The limit on runs makes a scan that never leaves More fail the checks below instead of
        // looping forever.
        while (progress == TerrainTileScan::Progress::More && runs <= kEntries) {
            // Run lowers this count as it reads entries, so it must be set again for each part.
            // More is allowed only once the count has reached 0; at Done some of it may be left,
            // as with a part larger than the file.
            size_t entries = c.part;
            progress = scan.Run(entries, bases, layers);
            ++runs;
            if (progress == TerrainTileScan::Progress::More) {
                EXPECT_EQ(entries, 0u) << "run " << runs;
            }
        }
        EXPECT_EQ(progress, c.end);
        // The state kept in the scan must match what the last run returned.
        EXPECT_EQ(scan.State(), c.end);
        EXPECT_EQ(runs, c.runs);
        // The ids gathered before an error are not compared, since only a finished scan has to
        // equal the whole one.
        if (c.end == TerrainTileScan::Progress::Done) {
            EXPECT_EQ(bases, wholeBases);
            EXPECT_EQ(layers, wholeLayers);
        }
    }
}

} // namespace
} // namespace hvn::test
