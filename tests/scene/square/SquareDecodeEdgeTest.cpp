// Hand-made placement and light files for the cases that single records show best, the footprint
// level, the light entity's update and the light registry.
#include "scene/square/SquareContentsHarness.h"

#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/square/PointLightRegistry.h"
#include "scene/square/SquareFeatureRecords.h"
#include "support/CountingReportHook.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <limits>

using namespace hvn;
using namespace kiln_test;

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& U8(uint32_t v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& Smart(uint32_t v) { return v < 128 ? U8(v) : U16(v + 0x8000); }
    Bytes& F32(float f)
    {
        uint32_t v = 0;
        std::memcpy(&v, &f, 4);
        return U16(v >> 16).U16(v & 0xFFFF);
    }
};

SceneryList Decode(const Bytes& file, bool* ok = nullptr, SceneryBuildContext* contextOut = nullptr)
{
    SceneryBuildContext local;
    SceneryBuildContext& context = contextOut != nullptr ? *contextOut : local;
    SceneryList list;
    const bool decoded = SceneryPlacement::DecodeBytes(context, list, file.b.data(), file.b.size(), 0);
    if (ok != nullptr)
        *ok = decoded;
    return list;
}

TEST(SceneryPlacementDecode, HandMadeFiles)
{
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        size_t count;
        int32_t id;
    };
    const int32_t big = 32767 * 2 + 5 - 1;
    Case cases[] = {
        { "first delta 0 ends the file", Bytes().Smart(0), true, 0, 0 },
        { "chained delta", Bytes().Smart(32767).Smart(32767).Smart(5).Smart(1).U8(0).Smart(0).Smart(0), true, 1, big },
        { "level 5 is malformed", Bytes().Smart(1).Smart((5 << 12) + 1).U8(0).Smart(0).Smart(0), false, 0, 0 },
        { "level 3 is fine", Bytes().Smart(1).Smart((3 << 12) + 1).U8(0).Smart(0).Smart(0), true, 1, 0 },
        { "no end marker", Bytes().Smart(1).Smart(1).U8(0).Smart(0), false, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        SceneryList list = Decode(c.file, &ok);
        EXPECT_EQ(ok, c.ok);
        ASSERT_EQ(list.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(list[0]->definitionId, c.id);
        }
    }
    // Deltas that carry the id past int32 mark the file malformed.
    Bytes far;
    for (int i = 0; i < 65539; ++i)
        far.Smart(32767);
    far.Smart(1).Smart(1).U8(0).Smart(0).Smart(0);
    bool ok = true;
    EXPECT_TRUE(Decode(far, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(SceneryPlacementDecode, TransformsAndSecondPieces)
{
    // Attributes 0x8A (shape 2, rotation 2, transform) with flags 0x10 and 256: scale 2 on all
    // axes; the int16 after it is the next placement, not a per-axis scale.
    Bytes file;
    file.Smart(1).Smart(1).U8(0x8A).U8(0x10).U16(256);
    file.Smart(2).U8(0x80 | (10 << 2)).U8(0x01).U16(16384).U16(0).U16(0).U16(0);
    file.Smart(1).U8(0x80 | (3 << 2) | 3).U8(0x02 | 0x04 | 0x08 | 0x40).U16(5).U16(6).U16(0xFFF9).U16(64);
    file.Smart(1).U8((8 << 2) | 3).Smart(0).Smart(0);
    SceneryBuildContext context;
    bool ok = false;
    SceneryList list = Decode(file, &ok, &context);
    ASSERT_TRUE(ok);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]->shape, 2);
    EXPECT_EQ(list[0]->rotation, 2);
    EXPECT_EQ(list[0]->cornerFlag, 1);
    EXPECT_EQ(list[0]->transform.scale, (std::array<float, 3> { 2.0f, 2.0f, 2.0f }));
    EXPECT_EQ(list[1]->shape, SceneryPlacement::kSecondCorner);
    EXPECT_EQ(list[1]->rotation, 3);
    EXPECT_EQ(list[1]->cornerFlag, 0);
    EXPECT_EQ(list[1]->transform.scale[0], 2.0f);
    EXPECT_EQ(list[2]->tileZ, 1);
    EXPECT_EQ(list[2]->transform.rotation, (std::array<float, 4> { -0.5f, 0.0f, -0.0f, 0.0f }));
    EXPECT_EQ(list[3]->transform.offset, (std::array<float, 3> { 5.0f, -6.0f, -7.0f }));
    EXPECT_EQ(list[3]->transform.scale, (std::array<float, 3> { 1.0f, 0.5f, 1.0f }));
    EXPECT_EQ(list[4]->shape, 8);
    EXPECT_EQ(list[4]->pairedDecoration, 1);
    EXPECT_EQ(list[5]->shape, SceneryPlacement::kSecondDecoration);
    EXPECT_EQ(list[5]->rotation, 1);
    EXPECT_EQ(list[5]->pairedDecoration, 0);
    // Walls: shape 2 at tile (0, 0) and shape 3 at (0, 2); the paired decoration waits.
    EXPECT_EQ(context.walls.size(), 2u);
    ASSERT_EQ(context.decorations.size(), 1u);
    EXPECT_EQ(context.decorations[0].Get(), list[4].Get());
}

// Shape 23 written in the file is a wall like any other, and the decoration at its tile takes
// its offset; the shape-23 second piece of a corner is not entered again.
TEST(SceneryPlacementDecode, AShape23FromTheFileIsAWall)
{
    Bytes file;
    file.Smart(1).Smart((4 << 6 | 4) + 1).U8(23 << 2).Smart(1).U8(5 << 2);
    file.Smart(((9 << 6 | 9) - (4 << 6 | 4)) + 1).U8(2 << 2).Smart(1).U8(6 << 2).Smart(0).Smart(0);
    SceneryBuildContext context;
    bool ok = false;
    SceneryList list = Decode(file, &ok, &context);
    ASSERT_TRUE(ok);
    ASSERT_EQ(list.size(), 5u);
    ASSERT_EQ(context.walls.size(), 2u);
    EXPECT_EQ(context.walls[SceneryPlacement::WallKey(0, 4, 4)].Get(), list[0].Get());
    EXPECT_EQ(context.walls[SceneryPlacement::WallKey(0, 9, 9)].Get(), list[2].Get());
    EXPECT_EQ(list[3]->shape, SceneryPlacement::kSecondCorner);
    EXPECT_EQ(context.decorations.size(), 2u);

    MemorySquareFiles files;
    files.Put(7, 7, 0, file.b);
    MemoryDefinitions definitions;
    definitions.Add(0, 1, 1, 40);
    MemoryTileFlags tiles;
    SceneryList out;
    SceneryBuildContext build;
    build.squareX = 7;
    build.squareZ = 7;
    ASSERT_TRUE(SceneryPlacement::Build(build, out, files, definitions, tiles));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1]->decorationOffset, 40);
    EXPECT_EQ(out[4]->decorationOffset, 40);
}

TEST(FootprintLevel, LevelsBelowWithCoverAndRaisedTiles)
{
    MemoryTileFlags tiles;
    tiles.flags[{ 0, 11, 20 }] = TileFlagLookup::kCoveredBit;
    tiles.flags[{ 1, 30, 30 }] = TileFlagLookup::kCoveredBit;
    tiles.flags[{ 1, 31, 30 }] = TileFlagLookup::kRaisedBit;
    tiles.flags[{ 0, 31, 30 }] = TileFlagLookup::kCoveredBit;
    struct Case {
        int32_t sizeX, sizeZ, level, x, z, rotation;
        uint8_t want;
    };
    const Case cases[] = {
        { 1, 1, 0, 10, 20, 0, 255 },  // level 0
        { 1, 1, 1, 10, 20, 0, 0 },    // the grown border reaches (11, 20)
        { 1, 1, 1, 12, 20, 0, 0 },    // from the other side
        { 1, 1, 1, 13, 20, 0, 255 },  // one tile too far
        { 3, 1, 1, 8, 20, 0, 0 },     // 3 wide reaches x 11
        { 1, 3, 1, 8, 20, 1, 0 },     // rotated: the sizes swap
        { 1, 3, 1, 8, 20, 0, 255 },
        { 1, 1, 2, 29, 30, 0, 1 },    // level 1 cover at (30, 30)
        { 1, 1, 2, 32, 30, 0, 1 },    // raised (31, 30): level 1 read as 0, answered as 1
        { 1, 1, 1, 0, 20, 0, 255 },   // a range starting left of tile 0 is empty
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapSquare::FindLevelForFootprint(c.sizeX, c.sizeZ, tiles, c.level, c.x, c.z, c.rotation), c.want)
            << c.level << " " << c.x << "," << c.z;
}

Bytes OneLight(uint32_t radiusTiles, uint32_t type, std::vector<std::pair<uint32_t, uint32_t>> rows)
{
    Bytes b;
    b.U8(0x1A).U16(1000).U16(100).U16(300).U8(radiusTiles);
    for (auto [start, count] : rows)
        b.U8(start).U8(count);
    b.U16(0x4444).U8(type).U16(0xFFFE);
    if ((type & 31) == 31)
        b.U16(4242);
    b.F32(15.0f).F32(3.5f).F32(0.5f).U8(1).F32(0.25f);
    return b;
}

TEST(SquareLightsDecode, CoverageRangeAndPresets)
{
    Bytes file;
    file.U8(4);
    auto append = [&](const Bytes& light) { file.b.insert(file.b.end(), light.b.begin() + 0, light.b.end()); };
    append(OneLight(3, 16, { { 9, 4 }, { 2, 9 }, { 0, 7 }, { 7, 0 }, { 0, 0 }, { 6, 9 }, { 255, 255 } }));
    append(OneLight(0, 20 | (5 << 5), { { 0, 1 } }));
    append(OneLight(1, 31, { { 0, 3 }, { 1, 1 }, { 2, 1 } }));
    append(OneLight(11, 2, std::vector<std::pair<uint32_t, uint32_t>>(23, { 0, 1 })));
    LightRecordList list;
    ASSERT_TRUE(SquareLights::DecodeBytes(list, file.b.data(), file.b.size()));
    ASSERT_EQ(list.size(), 3u);
    const PointLightRecord& a = *list[0];
    EXPECT_EQ(a.level, 2);
    EXPECT_EQ(a.extendsBelow, 1);
    EXPECT_EQ(a.extendsAbove, 1);
    EXPECT_EQ(a.footprintSize, 7);
    const uint32_t rowsWanted[] = { 6 * 256 + 1, 2 * 256 + 5, 7, 6 * 256 + 0, 0, 6 * 256 + 1, 6 * 256 + 1 };
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(a.footprintRows[size_t(row)], rowsWanted[row]) << row;
    EXPECT_EQ(a.radius, 3 * 512 + 256);
    EXPECT_EQ(a.waveformKind, 1);
    EXPECT_EQ(a.period, 8192);
    EXPECT_EQ(a.phaseA, 256);
    EXPECT_EQ(a.phaseB, 1792);
    EXPECT_EQ(a.signedValue, -2);
    const PointLightRecord& b = *list[1];
    EXPECT_EQ(b.radius, 256);
    EXPECT_EQ(b.range, 1144);
    EXPECT_EQ(b.footprintSize, 1);
    EXPECT_EQ(b.waveformKind, 0);
    EXPECT_EQ(b.typeBits, 0x500);
    const PointLightRecord& c = *list[2];
    EXPECT_EQ(c.customValue, 4242);
    EXPECT_EQ(c.waveformKind, -1);
    EXPECT_EQ(c.period, 0);
    EXPECT_EQ(c.value3, 0.5f);
    EXPECT_EQ(c.value4, 0.25f);
}

TEST(PointLightRecordCopy, TakesPresetsAndRoundsValue4)
{
    PointLightRecord source;
    source.level = 2;
    source.type = 9;
    source.customValue = -1;
    source.value4 = 0.25f;
    source.radius = 768;
    source.footprintSize = 3;
    source.footprintRows = { 1, 2, 3 };
    PointLightRecord copy;
    copy.CopyFrom(source, 5.0f, 6.0f, 7.0f, -1);
    EXPECT_EQ(copy.level, 2);
    EXPECT_EQ(copy.x, 5.0f);
    EXPECT_EQ(copy.waveformKind, 3);
    EXPECT_EQ(copy.period, 4096);
    EXPECT_EQ(copy.phaseA, 1024);
    EXPECT_EQ(copy.value4, 1.0f);
    EXPECT_EQ(copy.footprintRows[2], 3u);
    source.customValue = 12;
    source.value4 = 0.0f;
    copy.CopyFrom(source, 0.0f, 0.0f, 0.0f, 1);
    EXPECT_EQ(copy.level, 1);
    EXPECT_EQ(copy.waveformKind, -1);
    EXPECT_EQ(copy.customValue, 12);
    EXPECT_EQ(copy.value4, 0.0f);
}

// Square (x, z) is built with no lights, and reading its features into a list that holds one
// record leaves that record and its id alone.
void ExpectSquareDecodeEdgeNothingAdded(MemorySquareFiles& files, const CornerGround& ground, int32_t x, int32_t z)
{
    SquareLightsContext lights = SquareLightsAt(x, z);
    EXPECT_TRUE(SquareLights::Build(lights, files, ground));
    EXPECT_TRUE(lights.output.empty());
    const std::array<float, 3> reference { 0.0f, 0.0f, 1.0f };
    std::vector<SquareFeatureRecord> features(1);
    std::vector<uint16_t> ids { 4 };
    EXPECT_TRUE(SquareFeatureRecords::Read(features, ids, files, x, z, reference));
    EXPECT_EQ(features.size(), 1u);
    EXPECT_EQ(ids, (std::vector<uint16_t> { 4 }));
}

// A light or feature file that ends early gives its square no lights or features: the square is
// built all the same (never left waiting), and the fault is reported once however often the
// square is tried. Files that hold no records are not faults.
TEST(SquareDecodeEdgeFiles, CutLightAndFeatureFilesAddNothingAndAreReportedOnce)
{
    MemorySquareFiles files;
    files.Put(33, 34, SquareFileSource::kLightFile, { 2, 0x01, 0x03, 0xE8 });
    files.Put(33, 34, SquareFileSource::kFeatureFile, { 1, 3, 0xFF, 0, 0 });
    files.Put(35, 34, SquareFileSource::kLightFile, { 0 });
    files.Put(35, 34, SquareFileSource::kFeatureFile, { 0 });
    CornerGround ground;
    CountingReportHook reports;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ExpectSquareDecodeEdgeNothingAdded(files, ground, 33, 34);
    }
    EXPECT_EQ(reports.reports, 2);

    ExpectSquareDecodeEdgeNothingAdded(files, ground, 35, 34);
    EXPECT_EQ(reports.reports, 2);
}

SharedPtr<PointLightRecord> SquareDecodeEdgeRecord(int32_t kind, int32_t period, int32_t phaseA, int32_t phaseB)
{
    auto record = SquareLights::NewRecord();
    record->customValue = -1;
    record->waveformKind = kind;
    record->period = period;
    record->phaseA = phaseA;
    record->phaseB = phaseB;
    record->value1 = 2.0f;
    record->colour = 0x00102030;
    return record;
}

TEST(PointLightEntityUpdate, RampsAndWaveform)
{
    PointLightEntity light(nullptr, SceneRef(), SquareDecodeEdgeRecord(4, 2048, 2048, 0), 7, false);
    // Square wave: tick t gives v = (2048 t / 50) & 2047, 0 below 1024, 2048 from 1024 on.
    light.UpdateAt(10, 0.0f);
    EXPECT_EQ(light.outputIntensity, 0.0f);
    light.UpdateAt(40, 0.0f);
    EXPECT_EQ(light.outputIntensity, 2.0f);  // v 1638: 2048 * value 1 2.0 * intensity 1 / 2048
    const float before = light.outputIntensity;
    light.targetIntensity = 0.0f;
    light.UpdateAt(40, 0.0f);  // the same tick: nothing changes
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_EQ(light.outputIntensity, before);

    struct Ramp {
        uint32_t start, end, tick;
        float want;
        uint32_t colour;
    };
    const Ramp ramps[] = {
        { 100, 200, 150, 0.5f, 0x00871018 },
        { 100, 200, 250, 0.0f, 0x00FF0000 },  // past the end: the target exactly
        { 300, 300, 299, 0.0f, 0x00FF0000 },  // no length: the target, no division
        { 500, 400, 450, 0.0f, 0x00FF0000 },  // ends before it starts: the target
        { 1u << 30, (1u << 30) + 4, (1u << 30) + 1, 0.75f, 0x004B1824 },  // late ticks keep their steps
    };
    for (const Ramp& r : ramps) {
        PointLightEntity ramped(nullptr, SceneRef(), SquareDecodeEdgeRecord(0, 2048, 2048, 0), 1, false);
        ramped.lastUpdateTick = 0;
        ramped.targetIntensity = 0.0f;
        ramped.intensityStartTick = r.start;
        ramped.intensityEndTick = r.end;
        ramped.startColour = 0x00102030;
        ramped.targetColour = 0x00FF0000;
        ramped.colourStartTick = r.start;
        ramped.colourEndTick = r.end;
        ramped.UpdateAt(r.tick, 0.0f);
        EXPECT_EQ(ramped.intensity, r.want) << r.start << ".." << r.end << " at " << r.tick;
        EXPECT_EQ(ramped.colour, r.colour) << std::hex << ramped.colour;
        EXPECT_EQ(ramped.changeTick, r.tick);
    }
    // Ticks past 2^31 / period do not overflow the waveform's phase.
    auto record = SquareDecodeEdgeRecord(2, 8192, 2048, 0);
    const uint32_t late = 4000000000u;
    EXPECT_EQ(PointLightEntity::WaveformValue(*record, late, false), int32_t((uint64_t(8192) * late / 50) & 0x7FF));
}

TEST(PointLightEntityUpdate, FrozenWaveformsAndCustomLightsShowFullStrength)
{
    PointLightEntity light(nullptr, SceneRef(), SquareDecodeEdgeRecord(3, 4096, 768, 1280), 7, false);
    PointLightEntity::g_waveformsFrozen = true;
    light.UpdateAt(5, 0.0f);
    PointLightEntity::g_waveformsFrozen = false;
    EXPECT_EQ(light.outputIntensity, float(1280 + 768) * 2.0f / 2048.0f);
    light.lightRecord->customValue = 3;
    light.UpdateAt(6, 0.0f);
    EXPECT_EQ(light.outputIntensity, float(1280 + 768) * 2.0f / 2048.0f);
}

class TypeTable final : public LightTypeLookup {
public:
    bool Find(int32_t id, LightType& out) const override
    {
        ++asked;
        if (id != 9)
            return false;
        out = { 4, 2048, 0, 2048 };
        return true;
    }
    mutable int asked = 0;
};

TEST(PointLightEntityUpdate, ALightNamingAKnownTypeTakesItsWaveform)
{
    TypeTable types;
    PointLightEntity::g_lightTypes = &types;
    SharedPtr<PointLightRecord> shared = SquareDecodeEdgeRecord(3, 4096, 768, 1280);
    shared->customValue = 9;
    PointLightEntity light(nullptr, SceneRef(), shared, 7, false);
    PointLightEntity other(nullptr, SceneRef(), shared, 8, false);
    // Square wave of period 2048: tick 10 gives v 409 (0), tick 40 v 1638 (2048).
    light.UpdateAt(10, 0.0f);
    EXPECT_EQ(light.outputIntensity, 0.0f);
    EXPECT_EQ(shared->customValue, -1);
    EXPECT_EQ(shared->waveformKind, 4);
    EXPECT_EQ(shared->phaseB, 0);
    light.UpdateAt(40, 0.0f);
    EXPECT_EQ(light.outputIntensity, 2.0f);
    // The shared record is resolved once for every light showing it.
    other.UpdateAt(10, 0.0f);
    EXPECT_EQ(types.asked, 1);
    EXPECT_EQ(other.outputIntensity, 0.0f);

    // An unknown type keeps asking and shows full strength meanwhile.
    SharedPtr<PointLightRecord> unknown = SquareDecodeEdgeRecord(3, 4096, 768, 1280);
    unknown->customValue = 5;
    PointLightEntity dark(nullptr, SceneRef(), unknown, 9, false);
    dark.UpdateAt(10, 0.0f);
    dark.UpdateAt(11, 0.0f);
    PointLightEntity::g_lightTypes = nullptr;
    EXPECT_EQ(types.asked, 3);
    EXPECT_EQ(unknown->customValue, 5);
    EXPECT_EQ(dark.outputIntensity, float(1280 + 768) * 2.0f / 2048.0f);
}

int g_released = 0;
void CountRelease(PointLightShadowRecord*)
{
    ++g_released;
}

TEST(PointLightEntityUpdate, ShadowFadesInWhileSeenAndGoesAfterTheDelay)
{
    PointLightShadowRecord shadow;
    shadow.release = CountRelease;
    shadow.key = { 1, 99, 3, 4 };
    shadow.faces[2] = { 5, 6 };
    PointLightEntity light(nullptr, SceneRef(), SquareDecodeEdgeRecord(0, 2048, 2048, 0), 7, false);
    light.shadow = &shadow;
    light.shadowKey = { 1, 2, 3, 4 };
    light.maxShadowStrength = 0.8f;
    light.shadowFadeOutDelay = 1.0f;
    light.SetFrameMark(true);
    light.UpdateAt(1, 1.0f);
    EXPECT_FLOAT_EQ(shadow.strength, 0.4f);
    EXPECT_EQ(shadow.faces[2][0], -1);
    EXPECT_EQ(shadow.key[1], 2u);
    light.UpdateAt(2, 5.0f);
    EXPECT_FLOAT_EQ(shadow.strength, 0.8f);
    light.SetFrameMark(false);
    g_released = 0;
    light.UpdateAt(3, 0.5f);
    light.UpdateAt(4, 0.5f);  // equal to the delay: kept
    EXPECT_EQ(light.shadow, &shadow);
    light.UpdateAt(5, 0.01f);
    EXPECT_EQ(light.shadow, nullptr);
    EXPECT_EQ(g_released, 1);
}

class PointLightRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        scene = manager.CreateScene({}, 0, 0, 8, 8);
        ASSERT_TRUE(scene);
    }
    void TearDown() override
    {
        squares.clear();
        scene->retireList.clear();
        scene->pointLights.Clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        scene.Reset();
        manager.ResetScenes();
        SceneNodePools::Release();
    }
    SharedPtr<MapSquare> Square(int32_t x, int32_t z)
    {
        nodes.push_back(AllocateSceneNode());
        SharedPtr<MapSquare> square = MakeMapSquare(nodes.back(), scene, x, z, {});
        square->Node()->owner = square.Get();
        squares.push_back(square);
        return square;
    }

    SceneManager manager { SceneManager::Services {} };
    SceneRef scene;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
};

// A light's node stands at the light under its square's node, which stands at the square's
// corner: the node's own box is the light's reach around it, so its world box is the reach
// around the light. Before, the box was put around the light's world position a second time,
// a square's corner away, and the square's merged box grew by as much.
TEST_F(PointLightRegistryTest, ALightsWorldBoxIsItsReachAroundTheLight)
{
    LightRecordList records;
    records.push_back(SquareDecodeEdgeRecord(0, 2048, 2048, 0));
    records.back()->x = 2048.0f;
    records.back()->y = 100.0f;
    records.back()->z = 3072.0f;
    records.back()->radius = 512;
    SharedPtr<MapSquare> square = Square(5, 6);
    square->Node()->SetLocalPosition(Vector3f {5.0f * 32768.0f, 0.0f, 6.0f * 32768.0f});
    PointLightRegistry::BindSquareLights(*scene, *square, records);
    ASSERT_EQ(square->lightEntities.size(), 1u);
    SceneNode& node = *square->lightEntities[0]->Node();
    node.UpdateWorldBounds();
    const Vector3f at {5.0f * 32768.0f + 2048.0f, 100.0f, 6.0f * 32768.0f + 3072.0f};
    EXPECT_FLOAT_EQ(node.worldBox.min.x, at.x - 512.0f);
    EXPECT_FLOAT_EQ(node.worldBox.max.x, at.x + 512.0f);
    EXPECT_FLOAT_EQ(node.worldBox.min.y, at.y - 512.0f);
    EXPECT_FLOAT_EQ(node.worldBox.max.y, at.y + 512.0f);
    EXPECT_FLOAT_EQ(node.worldBox.min.z, at.z - 512.0f);
    EXPECT_FLOAT_EQ(node.worldBox.max.z, at.z + 512.0f);
}

TEST_F(PointLightRegistryTest, RebuiltSquareGetsTheSameEntitiesAndRetiredOnesDie)
{
    LightRecordList records;
    for (int i = 0; i < 300; ++i) {
        records.push_back(SquareDecodeEdgeRecord(0, 2048, 2048, 0));
        records.back()->x = float(i * 100);
        records.back()->radius = 512;
    }
    SharedPtr<MapSquare> square = Square(5, 6);
    PointLightRegistry::BindSquareLights(*scene, *square, records);
    ASSERT_EQ(square->lightEntities.size(), 300u);
    EXPECT_EQ(scene->pointLights.Size(), 300u);  // 300 lights of one square: no key collides
    std::vector<PointLightEntity*> first;
    for (auto& light : square->lightEntities)
        first.push_back(light.Get());
    EXPECT_EQ(first[3]->Node()->parent, square->Node());
    EXPECT_EQ(first[3]->Node()->localPosition.x, 300.0f);

    // Released and built again before the cleanup: the same entities, re-attached.
    for (auto& light : square->lightEntities)
        light->Node()->Detach();
    square->lightEntities.clear();
    SharedPtr<MapSquare> again = Square(5, 6);
    PointLightRegistry::BindSquareLights(*scene, *again, records);
    ASSERT_EQ(again->lightEntities.size(), 300u);
    for (size_t i = 0; i < 300; ++i)
        EXPECT_EQ(again->lightEntities[i].Get(), first[i]);
    EXPECT_EQ(first[0]->Node()->parent, again->Node());

    // Released for good: one light is still held elsewhere and stays; the rest retire.
    SharedPtr<PointLightEntity> held = again->lightEntities[7];
    for (auto& light : again->lightEntities)
        light->Node()->Detach();
    again->lightEntities.clear();
    EXPECT_EQ(PointLightRegistry::Cleanup(*scene), 299u);
    EXPECT_EQ(scene->pointLights.Size(), 1u);
    EXPECT_EQ(scene->retireList.size(), 299u);
    // The retire list holds the last references until the next map-square update.
    WeakPtr<SceneEntity> retired(scene->retireList[0]);
    EXPECT_TRUE(retired.Lock());
    (void)scene->UpdateMapSquares(1, Vector3f {}, 0, 0);
    EXPECT_TRUE(scene->retireList.empty());
    EXPECT_FALSE(retired.Lock());
    held.Reset();
    EXPECT_EQ(PointLightRegistry::Cleanup(*scene), 1u);
}

// A zone-mapped square can copy more lights than one light file holds: two zones of 150 lights
// give 300, and every one of them gets its own entity under its own key.
TEST_F(PointLightRegistryTest, ACrowdedZoneMappedSquareKeepsEveryLight)
{
    Json::Value doc;
    ASSERT_TRUE(LoadJson(std::string(KILN_SQUARE_CONTENTS) + "/square-contents.json", doc));
    const Json::Value& crowded = doc["crowdedLights"];
    MemorySquareFiles files;
    PutSquareLightFiles(files, crowded["files"]);
    const ZoneSourceMap plan = PlanFromJson(crowded["plan"]);
    CornerGround ground;
    SquareLightsContext context = SquareLightsAt(5, 6, &plan);
    ASSERT_TRUE(SquareLights::Build(context, files, ground));
    ASSERT_EQ(context.output.size(), crowded["count"].asUInt());
    ASSERT_GT(context.output.size(), 256u);

    SharedPtr<MapSquare> square = Square(5, 6);
    PointLightRegistry::BindSquareLights(*scene, *square, context.output);
    ASSERT_EQ(square->lightEntities.size(), context.output.size());
    EXPECT_EQ(scene->pointLights.Size(), context.output.size());
    std::set<const PointLightEntity*> distinct;
    for (size_t i = 0; i < context.output.size(); ++i) {
        const PointLightEntity& light = *square->lightEntities[i];
        distinct.insert(&light);
        EXPECT_EQ(light.lightRecord.Get(), context.output[i].Get()) << i;
        EXPECT_EQ(light.key, int64_t(PointLightRegistry::Key(5, 6, uint32_t(i)))) << i;
        EXPECT_EQ(light.Node()->localPosition.x, context.output[i]->x) << i;
    }
    EXPECT_EQ(distinct.size(), context.output.size());
    for (auto& light : square->lightEntities)
        light->Node()->Detach();
    square->lightEntities.clear();
    EXPECT_EQ(PointLightRegistry::Cleanup(*scene), context.output.size());
}

TEST(PointLightRegistryKey, DistinctForSquaresAndIndices)
{
    std::set<uint64_t> keys;
    for (int32_t x : { 0, 1, 255, 256, 4000 })
        for (int32_t z : { 0, 1, 255, 256 })
            for (uint32_t i : { 0u, 255u, 256u, 257u, 70000u })
                EXPECT_TRUE(keys.insert(PointLightRegistry::Key(x, z, i)).second) << x << "," << z << "," << i;
}

} // namespace
