// Environment records (decoding, defaults, hash and equality), square zone tables, zone source
// maps and the square environment request with a stand-in source of records.
#include "core/PacketBuffer.h"
#include "definitions/CoordMapDefinition.h"
#include "scene/EnvironmentRecord.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/SquareZoneTable.h"
#include "scene/ZoneSourceMap.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace hvn {
namespace {

// Builds an environment file field by field, big-endian.
class FileWriter {
public:
    // U16, U32 and F32 all end up here, so the byte order is settled by the order of their calls.
    // Returning the writer lets MakeFile chain a group of fields in one statement.
    FileWriter& U8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // The high byte goes first and the narrowing cast drops it from the second call: U16(0xfffe)
    // appends ff, then fe.
    FileWriter& U16(uint16_t v) { return U8(uint8_t(v >> 8)).U8(uint8_t(v)); }
    FileWriter& U32(uint32_t v) { return U16(uint16_t(v >> 16)).U16(uint16_t(v)); }
    FileWriter& F32(float v)
    {
        // memcpy carries over the bit pattern, where a cast would convert the number: 0.75f
        // becomes 0x3f400000 and is written as 3f 40 00 00.
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return U32(bits);
    }
    std::vector<uint8_t> bytes;
};

// The parts of the file that tests vary; MakeFile fixes the rest. The array q is a second triple
// written straight after 1, 2, 3. Its defaults mix the cases: 0 and NaN are expected to leave the
// first triple's component in place and 5 to replace it, giving 1, 5, 3.
struct FileValues {
    uint8_t fogByte = 1;
    uint8_t scatteringByte = 1;
    uint8_t rendererFlagByte = 1;
    float q[3] = {0.0f, 5.0f, std::numeric_limits<float>::quiet_NaN()};
};

// The order and width of the writes are the layout that Decode reads, so adding, dropping or
// widening one shifts everything after it and moves the total away from 199 bytes. Neighbouring
// values differ where a mix-up is likely, as in the nine scattering floats, so that a swapped
// field shows.
std::vector<uint8_t> MakeFile(const FileValues& v)
{
    FileWriter w;
    // 0xfff0 is -16 as a signed 16-bit number, which checks sign extension. The colour sits in the
    // low 24 bits and is expected to move up by 8 with 0xff below it: 0x00102030 gives 0x102030ff.
    w.U32(0x00102030).U16(0x0010).U16(0x0020).U16(0xfff0);
    // The scales are in 256ths, so 512 decodes to 2.0 and 128 to 0.5.
    w.U16(512).U16(128).U16(256).F32(0.75f);
    // 0xfffe shows that the fog offset is read as unsigned: it must come out as 65,534 and not as
    // -2, unlike the sun direction above.
    w.U32(0x00405060).U16(0xfffe).U8(v.fogByte).F32(1234.0f).F32(1.0f).F32(2.0f).F32(3.0f);
    w.U8(v.scatteringByte).F32(0.5f).F32(6.0f).F32(7.0f).F32(8.0f);
    for (float c : {0.11f, 0.12f, 0.13f, 0.21f, 0.22f, 0.23f, 0.31f, 0.32f, 0.33f})
        w.F32(c);
    for (int i = 0; i < 8; ++i)
        w.F32(float(i) + 0.5f);
    w.U32(0x00102030).U32(0x00ff0000);
    w.U8(v.rendererFlagByte).U8(9);
    // There are five targets for six renderer values. Index 3 has none in the file and decodes to
    // 0, so 50 and 60 belong to indices 4 and 5.
    for (float t : {10.0f, 20.0f, 30.0f, 50.0f, 60.0f})
        w.F32(t);
    w.F32(1.0f).F32(2.0f).F32(3.0f).F32(v.q[0]).F32(v.q[1]).F32(v.q[2]);
    // An id of 0xffff means no sky box and decodes to -1; 77 is an ordinary texture id.
    w.U16(0xffff).U16(77).U8(1);
    // Two pairs of id and weight for three texture layers; the third layer keeps id -1 and weight
    // 0.
    w.U16(11).F32(0.25f).U16(12).F32(0.75f);
    return w.bytes;
}

TEST(EnvironmentRecordTest, DecodesEveryField)
{
    const std::vector<uint8_t> file = MakeFile({});
    // A difference here means that MakeFile and the decoder disagree on the layout, and the field
    // checks below would then say nothing useful, so the test stops.
    ASSERT_EQ(file.size(), EnvironmentRecord::kFileSize);
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    EnvironmentRecord r;
    ASSERT_TRUE(EnvironmentRecord::Decode(r, buffer));
    EXPECT_EQ(buffer.Position(), 199u);
    EXPECT_EQ(r.sunColour, 0x102030ffu);
    EXPECT_EQ(r.sunDirection[0], 16.0f);
    // The file holds 0x0020, which is +32: the second component changes sign on decoding, while
    // the first and third keep theirs.
    EXPECT_EQ(r.sunDirection[1], -32.0f);
    EXPECT_EQ(r.sunDirection[2], -16.0f);
    EXPECT_EQ(r.sunScales[0], 2.0f);
    EXPECT_EQ(r.sunScales[1], 0.5f);
    EXPECT_EQ(r.sunlightShadowValue, 0.75f);
    EXPECT_EQ(r.fogColour, 0x405060ffu);
    EXPECT_EQ(r.fogOffset, 0xfffe);
    EXPECT_EQ(r.fogDistance, 1234.0f);
    EXPECT_EQ(r.fogParams[2], 3.0f);
    EXPECT_EQ(r.scatteringParams[0], 0.5f);
    // The file holds C, A, B.
    EXPECT_EQ(r.scatteringColours[2][0], 0.11f);
    EXPECT_EQ(r.scatteringColours[0][1], 0.22f);
    EXPECT_EQ(r.scatteringColours[1][2], 0.33f);
    EXPECT_EQ(r.volumetricParams[7], 7.5f);
    // Each colour byte is divided by 255: 0x00102030 splits into 16, 32 and 48, and the 0xff of
    // the second colour gives exactly 1.
    EXPECT_FLOAT_EQ(r.volumetricColours[0][0], 16.0f / 255.0f);
    EXPECT_FLOAT_EQ(r.volumetricColours[0][2], 48.0f / 255.0f);
    EXPECT_EQ(r.volumetricColours[1][0], 1.0f);
    EXPECT_TRUE(r.rendererFlag);
    EXPECT_EQ(r.rendererMode, 9);
    const float targets[6] = {10.0f, 20.0f, 30.0f, 0.0f, 50.0f, 60.0f};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.rendererValues[i].target, targets[i]) << i;
        EXPECT_EQ(r.rendererValues[i].endTime, 0u);
    }
    EXPECT_EQ(r.rendererTriple[0], 1.0f);
    EXPECT_EQ(r.rendererTriple[1], 5.0f);
    EXPECT_EQ(r.rendererTriple[2], 3.0f);
    EXPECT_EQ(r.skyBoxId, -1);
    EXPECT_EQ(r.environmentTextureId, 77);
    EXPECT_TRUE(r.environmentTextureFlag);
    EXPECT_EQ(r.textureLayerIds, (std::array<int32_t, 3> {11, 12, -1}));
    EXPECT_EQ(r.textureLayerWeights, (std::array<float, 3> {0.25f, 0.75f, 0.0f}));
    // Values the file does not carry keep their defaults.
    EXPECT_EQ(r.rendererSwitch, 1);
    EXPECT_EQ(r.textureScale, 1.0f);
    EXPECT_EQ(r.volumetricExtra[0], 1.0f);
}

TEST(EnvironmentRecordTest, SwitchedOffGroupsAndFlagBytes)
{
    FileValues off;
    // The bytes of 2 below check that a flag is compared with 1. A test for non-zero would switch
    // scattering and the renderer flag on.
    off.fogByte = 0;
    off.scatteringByte = 2;
    off.rendererFlagByte = 2;
    const std::vector<uint8_t> file = MakeFile(off);
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    EnvironmentRecord r;
    ASSERT_TRUE(EnvironmentRecord::Decode(r, buffer));
    EXPECT_FALSE(r.fogEnabled);
    // The file still carries 0xfffe and 1234 for the fog, but a switched-off group gives these
    // values instead. Its bytes are consumed all the same, or the scattering values after it would
    // be read from the wrong place.
    EXPECT_EQ(r.fogOffset, 0);
    EXPECT_EQ(r.fogDistance, std::numeric_limits<float>::max());
    EXPECT_FALSE(r.scatteringEnabled) << "a flag byte of 2 is false";
    // Switching scattering off clears the first parameter and colours 0 and 1. The second
    // parameter keeps its 6 and colour 2 keeps what the file says, so the group is not simply
    // reset.
    EXPECT_EQ(r.scatteringParams[0], 0.0f);
    EXPECT_EQ(r.scatteringParams[1], 6.0f);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.scatteringColours[0][i], 0.0f);
        EXPECT_EQ(r.scatteringColours[1][i], 0.0f);
    }
    EXPECT_EQ(r.scatteringColours[2][0], 0.11f);
    EXPECT_FALSE(r.rendererFlag);
}

TEST(EnvironmentRecordTest, ShortFilesGiveTheDefaultsAndReportOnce)
{
    const std::vector<uint8_t> file = MakeFile({});
    const EnvironmentRecord defaults;
    kiln_test::CountingReportHook reports;
    // Lengths 0 to 198 cut the file both between fields and in the middle of them; 199 is the
    // whole file, tried separately at the end.
    for (size_t length = 0; length < file.size(); ++length) {
        SharedPtr<EnvironmentRecord> r = EnvironmentRecord::DecodeShared(file.data(), length);
        ASSERT_TRUE(r);
        EXPECT_TRUE(EnvironmentRecord::Equals(*r, defaults)) << length;
        // The sun colour is the first field, so a cut of 4 bytes or more contains it whole. Seeing
        // the default anyway shows that a decode that fails later leaves no fields behind in the
        // result.
        EXPECT_EQ(r->sunColour, 0xffffffffu) << length;
    }
    // All 199 short decodes together may report once. The bound is an upper one, so the test also
    // passes if no report is made while the hook is counting.
    EXPECT_LE(reports.reports, 1);
    SharedPtr<EnvironmentRecord> whole = EnvironmentRecord::DecodeShared(file.data(), file.size());
    EXPECT_FALSE(EnvironmentRecord::Equals(*whole, defaults));
}

TEST(EnvironmentRecordTest, DefaultsAndSharedDefaults)
{
    SharedPtr<EnvironmentRecord> a = EnvironmentRecord::CreateDefault();
    SharedPtr<EnvironmentRecord> b = EnvironmentRecord::CreateDefault();
    ASSERT_TRUE(a && b);
    // CreateDefault makes a new object for each call, equal in value to the last. ProcessDefault,
    // checked at the end, returns one shared object, so changing a record obtained from it would
    // change it for its other holders too.
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_TRUE(EnvironmentRecord::Equals(*a, *b));
    EXPECT_EQ(EnvironmentRecord::Hash(*a), EnvironmentRecord::Hash(*b));
    EXPECT_EQ(a->fogColour, 0xc8c0a8ffu);
    EXPECT_EQ(a->scatteringColours[2][0], 0.6f);
    EXPECT_EQ(a->scatteringColours[1][2], 0.5f);
    EXPECT_EQ(a->rendererValues[3].target, 0.0f);
    EXPECT_EQ(a->rendererValues[0].target, 0.01f);
    EXPECT_EQ(a->rendererMode, 3);
    EXPECT_EQ(a->textureLayerIds[2], -1);
    EXPECT_EQ(EnvironmentRecord::ProcessDefault().Get(), EnvironmentRecord::ProcessDefault().Get());
}

// Adds nothing to its base; the equality test needs only some object to put in a resource slot so
// that the slot differs from a default record's.
class Resource final : public EnvironmentResource {};

TEST(EnvironmentRecordTest, HashAndEquality)
{
    // Each row changes one field of a default record. No row may be equal with a different hash,
    // since equal records must hash alike; the reverse, unequal with the same hash, is a permitted
    // collision and is expected for the integer and the resource.
    struct Case {
        const char* name;
        std::function<void(EnvironmentRecord&)> change;
        // True for fields that Equals passes over, such as the volumetric ones, and for -0.0f,
        // which compares equal to 0.0f although its bits differ. Hashing raw float bits would
        // therefore break the negative zero row.
        bool equal;
        bool sameHash;
    };
    const Case cases[] = {
        {"volumetric parameters", [](EnvironmentRecord& r) { r.volumetricParams[2] = 9.0f; }, true, true},
        {"volumetric colours", [](EnvironmentRecord& r) { r.volumetricColours[1][1] = 0.5f; }, true, true},
        {"renderer mode", [](EnvironmentRecord& r) { r.rendererMode = 7; }, true, true},
        {"the unflagged integer", [](EnvironmentRecord& r) { r.rendererSwitch = 0; }, false, true},
        {"a resource", [](EnvironmentRecord& r) { r.resources[0] = MakeHeapShared<Resource>(); }, false, true},
        {"negative zero", [](EnvironmentRecord& r) { r.rendererTriple[0] = -0.0f; }, true, true},
        {"sun colour", [](EnvironmentRecord& r) { r.sunColour = 0x010203ffu; }, false, false},
        {"fog offset", [](EnvironmentRecord& r) { r.fogOffset = 4; }, false, false},
        {"a scattering colour", [](EnvironmentRecord& r) { r.scatteringColours[1][0] = 0.9f; }, false, false},
        {"a renderer value", [](EnvironmentRecord& r) { r.rendererValues[4].target = 2.0f; }, false, false},
        {"a texture layer", [](EnvironmentRecord& r) { r.textureLayerIds[1] = 3; }, false, false},
        {"the scale", [](EnvironmentRecord& r) { r.textureScale = 2.0f; }, false, false},
        {"sky box", [](EnvironmentRecord& r) { r.skyBoxId = 5; }, false, false},
    };
    const EnvironmentRecord base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvironmentRecord changed;
        c.change(changed);
        // Compared in both directions, so that a check made on one side only would be noticed.
        EXPECT_EQ(EnvironmentRecord::Equals(base, changed), c.equal);
        EXPECT_EQ(EnvironmentRecord::Equals(changed, base), c.equal);
        EXPECT_EQ(EnvironmentRecord::Hash(base) == EnvironmentRecord::Hash(changed), c.sameHash);
    }
}

TEST(SquareZoneTableTest, DecodesRuns)
{
    // The bytes are runs of a three-byte big-endian value and a one-byte length, filling 64
    // entries in order. A last value without a length takes all the remaining entries, and one or
    // two leftover bytes are dropped.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> expected; // 64 values, or empty for "all equal to fill"
        int32_t fill;
        // The value when a single run was read, -1 after several, 0 for an empty file. It counts
        // runs and does not compare entries: {0, 0, 3, 10} gives 3 although entries 10 to 63 are
        // 0, and a zero-length run of 7 before a run of 8 gives -1 although every entry is 8.
        int32_t uniform;
    };
    auto values = [](std::initializer_list<std::pair<int32_t, int32_t>> runs) {
        std::vector<int32_t> out;
        for (auto [value, count] : runs)
            out.insert(out.end(), size_t(count), value);
        // Entries that no run reaches are expected to be 0, so a list such as {{3, 10}} needs no
        // explicit tail.
        out.resize(64, 0);
        return out;
    };
    const Case cases[] = {
        {"one run without a length", {0, 0, 5}, {}, 5, 5},
        {"two runs", {0, 0, 1, 8, 0, 0, 2, 56}, values({{1, 8}, {2, 56}}), 0, -1},
        {"empty file", {}, {}, 0, 0},
        {"24-bit value", {0x12, 0x34, 0x56, 64}, {}, 0x123456, 0x123456},
        {"file ends early", {0, 0, 3, 10}, values({{3, 10}}), 0, 3},
        {"runs past entry 63", {0, 0, 1, 60, 0, 0, 2, 200, 0, 0, 9, 4}, values({{1, 60}, {2, 4}}), 0, -1},
        {"zero-length run counts", {0, 0, 7, 0, 0, 0, 8}, {}, 8, -1},
        {"ragged tail ignored", {0, 0, 4, 2, 0, 0}, values({{4, 2}}), 0, 4},
        {"last run takes the rest", {0, 0, 1, 3, 0, 0, 6}, values({{1, 3}, {6, 61}}), 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SquareZoneTable table = SquareZoneTable::Decode(c.bytes.data(), c.bytes.size());
        for (size_t i = 0; i < 64; ++i)
            EXPECT_EQ(table.values[i], c.expected.empty() ? c.fill : c.expected[i]) << i;
        EXPECT_EQ(table.uniform, c.uniform);
    }
    // Every cut of a file of many runs stays inside the file and the table.
    std::vector<uint8_t> longFile;
    // Run i has the value 0x000100 + i, that is 256 + i, and length 3. The 40 runs describe 120
    // entries, well past the 64 of the table.
    for (uint8_t i = 0; i < 40; ++i)
        longFile.insert(longFile.end(), {0, 1, i, 3});
    for (size_t length = 0; length <= longFile.size(); ++length) {
        // The copy gives each cut a buffer of its own size, so the decoder has no further valid
        // bytes to run into. At length 0 the data pointer may be null.
        std::vector<uint8_t> cut(longFile.begin(), longFile.begin() + std::ptrdiff_t(length));
        const SquareZoneTable table = SquareZoneTable::Decode(cut.data(), cut.size());
        // Runs of 3 entries: run 21 covers entry 63; a cut inside a length byte leaves a last run
        // that takes every remaining entry; other cuts leave entry 63 at 0.
        const size_t runs = length / 4;
        // Length 7 holds one full run and a bare value: 256 + 1 fills entries 3 to 63. Length 6
        // leaves entry 63 at 0. From length 88 on, 22 full runs are present and the answer stays
        // 277.
        const int32_t expected = runs >= 22 ? 256 + 21 : (length % 4 == 3 ? 256 + int32_t(runs) : 0);
        EXPECT_EQ(table.values[63], expected) << length;
    }
}

// A coordinate map with key 42.
class MapSourceTest : public ::testing::Test {
protected:
    CoordMapDefinition source { nullptr, 1 };
    // The key is what BuildFromMapSource looks for in a square's zone table: a table filled with
    // 42 belongs to this map and one filled with 7 does not.
    void SetUp() override { source.key = 42; }
};

TEST_F(MapSourceTest, OwnZonesRedirectsAndNothing)
{
    SquareZoneTable own;
    own.values.fill(42);
    ZoneSourceMap map;
    EXPECT_TRUE(ZoneSourceMap::BuildFromMapSource(map, source, &own, 3, 4));
    ASSERT_EQ(map.sourceSquares.size(), 1u);
    EXPECT_EQ(map.sourceSquares[0], (ZoneSourceMap::SourceSquare {3, 4}));
    EXPECT_EQ(map.At(2, 1, 1).level, 2);
    // Cells 1 to 8 are the square's own zones and 0 and 9 the border, so index 1 is zone 3 * 8 =
    // 24, and index 8 on the other axis is zone 4 * 8 + 7 = 39.
    EXPECT_EQ(map.At(2, 1, 1).zoneX, 24);
    EXPECT_EQ(map.At(2, 8, 8).zoneZ, 39);
    EXPECT_EQ(map.At(0, 0, 4).level, -1) << "the border stays empty";
    EXPECT_EQ(map.At(0, 9, 4).level, -1);
    EXPECT_EQ(map.fromRegion, 0);

    SquareZoneTable other;
    other.values.fill(7);
    ZoneSourceMap none;
    // With neither an entry of its own in the table nor a redirect, the square gets no map: the
    // build returns false and adds no source square.
    EXPECT_FALSE(ZoneSourceMap::BuildFromMapSource(none, source, &other, 3, 4));
    EXPECT_FALSE(ZoneSourceMap::BuildFromMapSource(none, source, nullptr, 3, 4));
    EXPECT_TRUE(none.sourceSquares.empty());

    // A whole-square redirect of square (3, 4) to square (10, 11); a zone redirect elsewhere.
    source.links[WorldPosition {0, 3 * 64, 4 * 64}] = WorldPosition {0, 10 * 64, 11 * 64};
    // Keys are tile positions, 64 to a square and 8 to a zone. This one is level 1, zone 2, 3 of
    // square (5, 5), found below at cell (3, 4) because of the border cell.
    source.values[WorldPosition {1, (5 * 8 + 2) * 8, (5 * 8 + 3) * 8}] = PackedZoneRef::Make(3, 100, 200, 2);
    ZoneSourceMap moved;
    ASSERT_TRUE(ZoneSourceMap::BuildFromMapSource(moved, source, nullptr, 3, 4));
    ASSERT_EQ(moved.sourceSquares.size(), 1u);
    EXPECT_EQ(moved.sourceSquares[0], (ZoneSourceMap::SourceSquare {10, 11}));
    // The link is stored for level 0 but moves all four levels, each to the same level of the
    // target. Zones start at 10 * 8 = 80 and 11 * 8 = 88, and rotation stays 0.
    for (int32_t level = 0; level < 4; ++level)
        for (int32_t xi = 1; xi <= 8; ++xi)
            for (int32_t zi = 1; zi <= 8; ++zi) {
                const ZoneSourceMap::ZoneSource& cell = moved.At(level, xi, zi);
                EXPECT_EQ(cell.level, level);
                EXPECT_EQ(cell.zoneX, 80 + xi - 1);
                EXPECT_EQ(cell.zoneZ, 88 + zi - 1);
                EXPECT_EQ(cell.rotation, 0);
            }
    ZoneSourceMap zone;
    ASSERT_TRUE(ZoneSourceMap::BuildFromMapSource(zone, source, nullptr, 5, 5));
    const ZoneSourceMap::ZoneSource& cell = zone.At(1, 3, 4);
    EXPECT_EQ(cell.level, 3);
    EXPECT_EQ(cell.zoneX, 100);
    EXPECT_EQ(cell.zoneZ, 200);
    EXPECT_EQ(cell.rotation, 2);
    EXPECT_EQ(zone.At(0, 3, 4).level, -1) << "other levels are unaffected";
    EXPECT_EQ(zone.At(1, 3, 5).level, -1) << "so are the neighbours";
    // Eight zones make a square, so zones 100 and 200 lie in source square (12, 25).
    EXPECT_EQ(zone.sourceSquares[0], (ZoneSourceMap::SourceSquare {100 >> 3, 200 >> 3}));
}

TEST(ZoneSourceMapTest, BuildFromRegion)
{
    RegionZoneGrid grid;
    // Origin zone (16, 16); 12 columns of 12 entries on level 0, a ragged level 1.
    grid.levels[0].assign(12, std::vector<int32_t>(12, -1));
    grid.levels[0][1][1] = PackedZoneRef::Make(0, 400, 408, 1);
    grid.levels[0][2][1] = PackedZoneRef::Make(2, 401, 409, 0);
    grid.levels[0][0][0] = PackedZoneRef::Make(0, 8, 8, 0);
    grid.levels[0][11][11] = PackedZoneRef::Make(1, 16, 16, 3);
    // Level 1 has columns of 0, 1 and 3 entries, so a lookup must check the length of the column
    // it reads and not assume that of level 0.
    grid.levels[1] = {{}, {PackedZoneRef::Make(0, 1, 1, 0)}, {-1, -1, -1}};
    ZoneSourceMap map;
    // The grid column is the square's first zone plus the cell index minus 1, less the origin
    // zone. For square 2 and cell 2 that is 16 + 1 - 16 = 1.
    ZoneSourceMap::BuildFromRegion(map, grid, 16, 16, 2, 2);
    EXPECT_EQ(map.fromRegion, 1);
    // Square 2's zones start at 16; index 0 is zone 15, outside the grid.
    EXPECT_EQ(map.At(0, 0, 0).level, -1);
    EXPECT_EQ(map.At(0, 1, 1).level, 0) << "column 0 entry 0 is cell (1, 1)";
    EXPECT_EQ(map.At(0, 2, 2).zoneX, 400);
    EXPECT_EQ(map.At(0, 2, 2).rotation, 1);
    EXPECT_EQ(map.At(0, 3, 2).level, 2);
    // Zones (400, 408) and (401, 409) both lie in square (50, 51), so they share one entry in the
    // list although their levels differ.
    EXPECT_EQ(map.At(0, 2, 2).sourceIndex, map.At(0, 3, 2).sourceIndex) << "one source square";
    EXPECT_EQ(map.At(0, 9, 9).level, -1) << "entry (8, 8) is -1";
    EXPECT_EQ(map.At(1, 2, 1).zoneX, 1);
    EXPECT_EQ(map.At(1, 3, 1).level, -1);
    // Squares are listed once each in the order in which they are met, level 0 before level 1. The
    // reference to zone (16, 16) at column 11 lies beyond this square's border and adds none.
    ASSERT_EQ(map.sourceSquares.size(), 3u);
    EXPECT_EQ(map.sourceSquares[0], (ZoneSourceMap::SourceSquare {1, 1}));
    EXPECT_EQ(map.sourceSquares[1], (ZoneSourceMap::SourceSquare {50, 51}));
    EXPECT_EQ(map.sourceSquares[2], (ZoneSourceMap::SourceSquare {0, 0}));
    // The far corner reaches column 11 from square 3.
    ZoneSourceMap corner;
    ZoneSourceMap::BuildFromRegion(corner, grid, 16, 16, 3, 3);
    // Square 3 starts at zone 24, which is column 8 of the grid, so cell 4 reads column 11.
    EXPECT_EQ(corner.At(0, 4, 4).rotation, 3);
    // A square far away from the grid: every cell empty, still a region map.
    ZoneSourceMap far;
    ZoneSourceMap::BuildFromRegion(far, grid, 16, 16, 40, -3);
    EXPECT_TRUE(far.sourceSquares.empty());
    EXPECT_EQ(far.fromRegion, 1);
    // -1 decoded as a reference is never read: it means no zone.
    EXPECT_EQ(map.At(1, 3, 2).level, -1);
}

TEST(SquareEnvironmentRequestTest, GathersRecordsBySourceSquare)
{
    std::map<std::pair<int32_t, int32_t>, SharedPtr<EnvironmentRecord>> files;
    std::vector<std::pair<int32_t, int32_t>> asked;
    // A null result stands for a record that has not arrived. The maps are captured by reference,
    // so adding to files between two calls of Load changes the next answer.
    auto fetch = [&](int32_t x, int32_t z) {
        asked.push_back({x, z});
        auto found = files.find({x, z});
        return found == files.end() ? SharedPtr<EnvironmentRecord>() : found->second;
    };

    // Without a zone source map the request asks for the record of its own square and puts it in
    // record; with a map it fills zoneGrid instead.
    SquareEnvironmentRequest own(5, 6, {});
    EXPECT_EQ(own.Load(fetch), ArchiveStatus::Pending);
    EXPECT_FALSE(own.record);
    files[{5, 6}] = EnvironmentRecord::ProcessDefault();
    // The same request is loaded again: Pending is no final state, and a caller repeats Load until
    // it is Ready.
    EXPECT_EQ(own.Load(fetch), ArchiveStatus::Ready);
    EXPECT_EQ(own.record.Get(), EnvironmentRecord::ProcessDefault().Get());

    // Three source squares; one still pending.
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    RegionZoneGrid grid;
    grid.levels[0].assign(10, std::vector<int32_t>(10, -1));
    // With origin zone (0, 0), column j and entry k fill the square's own zone (j, k).
    grid.levels[0][0][0] = PackedZoneRef::Make(0, 8, 8, 0);
    grid.levels[0][0][1] = PackedZoneRef::Make(0, 9, 9, 0);
    grid.levels[0][1][0] = PackedZoneRef::Make(0, 16, 8, 0);
    grid.levels[2].assign(10, std::vector<int32_t>(10, -1));
    grid.levels[2][7][7] = PackedZoneRef::Make(0, 24, 8, 0);
    ZoneSourceMap::BuildFromRegion(*map, grid, 0, 0, 0, 0);
    // Zones (8, 8) and (9, 9) share square (1, 1); (16, 8) and (24, 8) add (2, 1) and (3, 1).
    ASSERT_EQ(map->sourceSquares.size(), 3u);
    files[{1, 1}] = EnvironmentRecord::CreateDefault();
    files[{2, 1}] = EnvironmentRecord::CreateDefault();
    SquareEnvironmentRequest request(0, 0, map);
    // Drops the two entries left by the first request, so that the count below covers a single
    // Load.
    asked.clear();
    EXPECT_EQ(request.Load(fetch), ArchiveStatus::Pending);
    EXPECT_EQ(asked.size(), 3u) << "every source is asked even after a pending one";
    // Nothing is handed out while one source is missing, even though two of the three records are
    // there.
    EXPECT_FALSE(request.zoneGrid);
    files[{3, 1}] = EnvironmentRecord::CreateDefault();
    EXPECT_EQ(request.Load(fetch), ArchiveStatus::Ready);
    ASSERT_TRUE(request.zoneGrid);
    const ZoneEnvironmentGrid& zones = *request.zoneGrid;
    // The records are all defaults and equal in value, so only comparing pointers can tell which
    // source square a zone took its record from.
    EXPECT_EQ(zones.levels[0][0][0].Get(), files[std::make_pair(1, 1)].Get());
    EXPECT_EQ(zones.levels[0][0][1].Get(), files[std::make_pair(1, 1)].Get()) << "same source square, same record";
    EXPECT_EQ(zones.levels[0][1][0].Get(), files[std::make_pair(2, 1)].Get());
    EXPECT_EQ(zones.levels[2][7][7].Get(), files[std::make_pair(3, 1)].Get());
    EXPECT_EQ(zones.levels[1][3][3].Get(), EnvironmentRecord::ProcessDefault().Get()) << "empty zone";

    // A map without sources is Ready at once with default records.
    SquareEnvironmentRequest empty(0, 0, ZoneSourceMap::Create());
    EXPECT_EQ(empty.Load(fetch), ArchiveStatus::Ready);
    // The grid exists even when no zone has a source, and its zones then hold the shared default
    // record, so a reader finds no null there.
    EXPECT_EQ(empty.zoneGrid->levels[3][7][0].Get(), EnvironmentRecord::ProcessDefault().Get());
    SharedPtr<SquareEnvironmentRequest> pooled = SquareEnvironmentRequest::Create(1, 2, map);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(pooled->squareZ, 2);
}

} // namespace
} // namespace hvn
