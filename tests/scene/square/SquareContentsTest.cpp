// Scenery placements, lights and feature records of test squares against the records the
// independent builder in tools/world/square_contents.py computes from the same readable lists.
#include "scene/square/SquareContentsHarness.h"

#include "support/CountingReportHook.h"
#include "core/HslToRgbTable.h"
#include "scene/PointLight.h"
#include "scene/square/SquareFeatureRecords.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hvn;
using namespace kiln_test;

namespace {

// Scenery, light and feature code runs here on files held in memory, with no server or store.
// SetUp loads the JSON document and fills the definitions and tile flags from it; a test then puts
// the document's hex-coded files under a square, runs a build or a decoder and compares the result
// with the document's records. Pending groups and definitions are marked by hand, so a test
// decides exactly what a build has to wait for. GoogleTest makes a new fixture for each test, so
// files and pending marks never carry over.
class SquareContentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
        // document.
        ASSERT_TRUE(LoadJson(std::string(KILN_SQUARE_CONTENTS) + "/square-contents.json", doc));
        for (const std::string& id : doc["definitions"].getMemberNames()) {
            const Json::Value& d = doc["definitions"][id];
            definitions.Add(std::stoi(id), d["sx"].asInt(), d["sz"].asInt(), int16_t(d["decoration"].asInt()));
        }
        for (const std::string& key : doc["flags"].getMemberNames()) {
            int level = 0, x = 0, z = 0;
            std::sscanf(key.c_str(), "%d,%d,%d", &level, &x, &z);
            tiles.flags[{ level, x, z }] = doc["flags"][key].asInt();
        }
    }

    // Records are matched by index, so their order counts as well as their content. A failed
    // ASSERT in here leaves only this helper; the calling test goes on.
    void ExpectRecords(const SceneryList& got, const Json::Value& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            const SceneryPlacement& r = *got[i];
            const Json::Value& w = want[i];
            EXPECT_EQ(r.definitionId, w["id"].asInt());
            EXPECT_EQ(r.level, w["level"].asInt());
            EXPECT_EQ(r.tileX, w["x"].asInt());
            EXPECT_EQ(r.tileZ, w["z"].asInt());
            EXPECT_EQ(r.shape, w["shape"].asInt());
            EXPECT_EQ(r.rotation, w["rotation"].asInt());
            for (Json::ArrayIndex k = 0; k < 4; ++k)
                EXPECT_EQ(r.transform.rotation[k], w["q"][k].asFloat());
            for (Json::ArrayIndex k = 0; k < 3; ++k) {
                // Rotation, offset and scale are compared for exact equality, so the builder has
                // to reach the very same float and a close value fails.
                EXPECT_EQ(r.transform.offset[k], w["offset"][k].asFloat());
                EXPECT_EQ(r.transform.scale[k], w["scale"][k].asFloat());
            }
            EXPECT_EQ(r.cornerFlag, w["corner"].asInt());
            EXPECT_EQ(r.useAlternateSurface, w["alternate"].asInt());
            EXPECT_EQ(r.pairedDecoration, w["paired"].asInt());
            EXPECT_EQ(r.decorationOffset, w["decoration"].asInt());
            EXPECT_EQ(r.footprintLevel, w["footprint"].asInt());
            EXPECT_EQ(r.state, 6);
            // The check is fatal because the next line reads through the definition.
            ASSERT_TRUE(r.definition);
            EXPECT_EQ(r.definition->sizeX, definitions.definitions[r.definitionId]->sizeX);
        }
    }

    // A key reads "x,z,file": "12,13,1" stores its bytes as file 1 of square (12, 13). These are
    // source squares that the zone plan copies from, so they must be in place before a build that
    // uses the plan.
    void PutZonedFiles()
    {
        for (const std::string& key : doc["zoned"]["files"].getMemberNames()) {
            int x = 0, z = 0, file = 0;
            std::sscanf(key.c_str(), "%d,%d,%d", &x, &z, &file);
            files.Put(x, z, uint32_t(file), FromHex(doc["zoned"]["files"][key].asString()));
        }
    }

    Json::Value doc;
    MemorySquareFiles files;
    MemoryDefinitions definitions;
    MemoryTileFlags tiles;
};

TEST_F(SquareContentsTest, PlainSquareSceneryMatchesTheBuilder)
{
    const Json::Value& plain = doc["plain"];
    const int32_t x = plain["square"][0].asInt();
    const int32_t z = plain["square"][1].asInt();
    files.Put(x, z, 0, FromHex(plain["file0"].asString()));
    files.Put(x, z, 1, FromHex(plain["file1"].asString()));

    SceneryList out;
    SceneryBuildContext context;
    context.squareX = x;
    context.squareZ = z;
    ASSERT_TRUE(SceneryPlacement::Build(context, out, files, definitions, tiles));
    EXPECT_EQ(context.built, 1);
    // A finished scenery build leaves nothing in context.sources, unlike a light build, whose
    // sources can still be read afterwards.
    EXPECT_TRUE(context.sources.empty());
    ExpectRecords(out, plain["records"]);
}

TEST_F(SquareContentsTest, ZoneMappedSquareCopiesEveryZoneWithItsRotation)
{
    const Json::Value& zoned = doc["zoned"];
    PutZonedFiles();
    // The context holds only a pointer to the plan, so the plan has to outlive the build.
    const ZoneSourceMap plan = PlanFromJson(zoned["plan"]);
    SceneryList out;
    SceneryBuildContext context;
    context.squareX = zoned["square"][0].asInt();
    context.squareZ = zoned["square"][1].asInt();
    context.zones = &plan;
    ASSERT_TRUE(SceneryPlacement::Build(context, out, files, definitions, tiles));
    ExpectRecords(out, zoned["records"]);
}

TEST_F(SquareContentsTest, PendingFilesOrDefinitionsAnswerFalseAndLeaveTheListAlone)
{
    PutZonedFiles();
    const ZoneSourceMap plan = PlanFromJson(doc["zoned"]["plan"]);
    // Each call gets a new context, so nothing from a refused attempt can help the next one; only
    // the output list is shared.
    auto attempt = [&](SceneryList& out) {
        SceneryBuildContext context;
        context.squareX = 3;
        context.squareZ = 4;
        context.zones = &plan;
        return SceneryPlacement::Build(context, out, files, definitions, tiles);
    };
    SceneryList out;
    // Only one thing is held back at a time, first a source group and then a definition, so each
    // false answer has a single possible cause.
    files.pendingGroups.insert(SquareFileSource::Group(12, 13));
    EXPECT_FALSE(attempt(out));
    EXPECT_TRUE(out.empty());
    files.pendingGroups.clear();
    // With the files all present, one pending definition is still enough to hold back the whole
    // square.
    definitions.pending.insert(300);
    EXPECT_FALSE(attempt(out));
    EXPECT_TRUE(out.empty());
    definitions.pending.clear();
    ASSERT_TRUE(attempt(out));
    // The same list went through both refused attempts, so a full count here also shows that
    // neither left records behind.
    EXPECT_EQ(out.size(), doc["zoned"]["records"].size());
}

TEST_F(SquareContentsTest, MissingGroupOrFileGivesFewerRecordsNotAFailure)
{
    const Json::Value& plain = doc["plain"];
    // Only file 1 of the plain square: the records of file 0 are missing, the rest are there.
    files.Put(3, 4, 1, FromHex(plain["file1"].asString()));
    SceneryList out;
    SceneryBuildContext context;
    context.squareX = 3;
    context.squareZ = 4;
    ASSERT_TRUE(SceneryPlacement::Build(context, out, files, definitions, tiles));
    // Records of file 0 carry an alternate value of 1 and those of file 1 carry 0, so counting the
    // zeros gives the number that file 1 alone must yield.
    size_t fromFile1 = 0;
    for (const Json::Value& w : plain["records"])
        fromFile1 += w["alternate"].asInt() == 0 ? 1 : 0;
    EXPECT_EQ(out.size(), fromFile1);

    // No group at all: an empty list.
    SceneryList none;
    // Nothing was put at (50, 50), and its group is not marked pending, so the build is expected
    // to finish at once.
    SceneryBuildContext empty;
    empty.squareX = 50;
    empty.squareZ = 50;
    ASSERT_TRUE(SceneryPlacement::Build(empty, none, files, definitions, tiles));
    EXPECT_TRUE(none.empty());
}

TEST_F(SquareContentsTest, EveryCutOfAPlacementFileAddsNothingAndIsReportedOnce)
{
    const std::vector<uint8_t> whole = FromHex(doc["plain"]["file0"].asString());
    // The loop covers lengths from 0 to one byte short of the whole file. Many cuts can fall after
    // complete placements, so the decoder has to hold back records it has already read until it
    // reaches the end marker.
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        SceneryBuildContext context;
        SceneryList list;
        EXPECT_FALSE(SceneryPlacement::DecodeBytes(context, list, whole.data(), length, 0));
        EXPECT_TRUE(list.empty());
        // Walls and decorations are checked beside the list, since a cut file must not leave
        // entries in the context either.
        EXPECT_TRUE(context.walls.empty());
        EXPECT_TRUE(context.decorations.empty());
    }
    // Through the square: a cut file 0 is reported once however often the square is tried.
    files.Put(9, 9, 0, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
    // The hook is created after the direct decodes above, so its count covers only the three
    // builds.
    CountingReportHook reports;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SceneryList out;
        SceneryBuildContext context;
        context.squareX = 9;
        context.squareZ = 9;
        // A cut file answers true, not false: false asks the caller to try again, and a file that
        // stays cut would keep the square waiting forever.
        ASSERT_TRUE(SceneryPlacement::Build(context, out, files, definitions, tiles));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(reports.reports, 1);
}

TEST_F(SquareContentsTest, LightFileDecodesToTheBuildersRecords)
{
    // The expected colours are checked through this table, so a null result ends the test before
    // any light is compared.
    const uint32_t* hsl = BuildHslToRgbTable(0.7f);
    ASSERT_NE(hsl, nullptr);
    const std::vector<uint8_t> bytes = FromHex(doc["lights"]["file"].asString());
    LightRecordList list;
    ASSERT_TRUE(SquareLights::DecodeBytes(list, bytes.data(), bytes.size()));
    const Json::Value& want = doc["lights"]["records"];
    ASSERT_EQ(list.size(), want.size());
    for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("light " + std::to_string(i));
        const Json::Value& w = want[i];
        // The file's own height: a decode lifts nothing.
        ASSERT_NO_FATAL_FAILURE(ExpectSquareLightRecord(*list[i], w, hsl, w["y"].asFloat()));
    }
    // As with placements, a light file that lacks even its last byte must give no lights at all.
    for (size_t length = 0; length < bytes.size(); ++length) {
        LightRecordList cut;
        EXPECT_FALSE(SquareLights::DecodeBytes(cut, bytes.data(), length)) << length;
        EXPECT_TRUE(cut.empty()) << length;
    }
}

TEST_F(SquareContentsTest, ZoneMappedLightsAreCopiedAndLiftedAtTheirTileCorner)
{
    const Json::Value& zoned = doc["zonedLights"];
    PutSquareLightFiles(files, zoned["files"]);
    const ZoneSourceMap plan = PlanFromJson(zoned["plan"]);
    CornerGround ground;
    SquareLightsContext context = SquareLightsAt(3, 4, &plan);
    // The plan copies from square (12, 13), so holding back that one group is enough to stop the
    // build.
    files.pendingGroups.insert(SquareFileSource::Group(12, 13));
    EXPECT_FALSE(SquareLights::Build(context, files, ground));
    files.pendingGroups.clear();
    // The second build starts from a fresh context, so the count below owes nothing to the refused
    // one.
    SquareLightsContext fresh = SquareLightsAt(3, 4, &plan);
    ASSERT_TRUE(SquareLights::Build(fresh, files, ground));
    const Json::Value& want = zoned["records"];
    ASSERT_EQ(fresh.output.size(), want.size());
    for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("light " + std::to_string(i));
        const PointLightRecord& r = *fresh.output[i];
        const Json::Value& w = want[i];
        // Light positions are relative to the square, with 512 units to a tile and 64 tiles to a
        // square side. The shift drops the position within the tile: x 1000 gives tile 1, so the
        // corner is at (3 * 64 + 1) * 512 = 98816.
        const int32_t cornerX = (3 * 64 + (int32_t(w["x"].asFloat()) >> 9)) * 512;
        const int32_t cornerZ = (4 * 64 + (int32_t(w["z"].asFloat()) >> 9)) * 512;
        EXPECT_EQ(r.level, w["level"].asInt());
        EXPECT_EQ(r.x, w["x"].asFloat());
        EXPECT_EQ(r.z, w["z"].asFloat());
        // The lift uses the height at the tile's low corner, not at the light itself. Sampling at
        // the light's own position would give a different result wherever the ground slopes.
        EXPECT_EQ(r.y, w["y"].asFloat() + float(ground.Height(r.level, cornerX, cornerZ)));
        EXPECT_EQ(r.waveformKind, w["kind"].asInt());
        EXPECT_EQ(r.period, w["period"].asInt());
        EXPECT_EQ(r.phaseA, w["phaseA"].asInt());
        EXPECT_EQ(r.customValue, w["custom"].asInt());
        EXPECT_EQ(r.value4, w["v4"].asFloat());
        // The footprint size equals the number of coverage rows listed for the light.
        EXPECT_EQ(r.footprintSize, int32_t(w["coverage"].size()));
    }
}

TEST_F(SquareContentsTest, PlainSquareLightsShareTheDecodedRecords)
{
    files.Put(3, 4, SquareFileSource::kLightFile, FromHex(doc["lights"]["file"].asString()));
    CornerGround ground;
    SquareLightsContext context = SquareLightsAt(3, 4);
    ASSERT_TRUE(SquareLights::Build(context, files, ground));
    ASSERT_EQ(context.output.size(), doc["lights"]["records"].size());
    // The first light stands at (1000, 100): tile (1, 0), lifted by the height at its low corner.
    const Json::Value& first = doc["lights"]["records"][0];
    // Square (3, 4) starts at tile (192, 256), so the height is taken at (98816, 131072).
    EXPECT_EQ(context.output[0]->y, first["y"].asFloat() + float(ground.Height(0, (192 + 1) * 512, 256 * 512)));
    // Without a zone plan the output holds the decoded record itself and not a copy, so the lift
    // above has changed the record in context.sources as well.
    EXPECT_EQ(context.output[0].Get(), context.sources[0][0].Get());

    // No light file: no lights, and the build is done.
    SquareLightsContext none = SquareLightsAt(60, 60);
    // Here true with an empty output means finished, so a caller does not wait for a square that
    // has no lights.
    EXPECT_TRUE(SquareLights::Build(none, files, ground));
    EXPECT_TRUE(none.output.empty());
}

TEST_F(SquareContentsTest, FeatureRecordsMatchTheBuilder)
{
    const Json::Value& features = doc["features"];
    files.Put(3, 4, SquareFileSource::kFeatureFile, FromHex(features["file"].asString()));
    const std::array<float, 3> reference { features["reference"][0].asFloat(), features["reference"][1].asFloat(),
                                           features["reference"][2].asFloat() };
    // Both lists start with one entry to show that Read appends. The builder's record i is
    // therefore found at i + 1, in the records and in the ids alike.
    std::vector<SquareFeatureRecord> records(1);
    std::vector<uint16_t> ids { 9 };
    ASSERT_TRUE(SquareFeatureRecords::Read(records, ids, files, 3, 4, reference));
    const Json::Value& want = features["records"];
    ASSERT_EQ(records.size(), want.size() + 1);
    // The two lists run in parallel, so they must grow by the same number.
    ASSERT_EQ(ids.size(), want.size() + 1);
    for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("feature " + std::to_string(i));
        const SquareFeatureRecord& r = records[i + 1];
        ExpectSquareFeatureRecord(r, ids[i + 1], want[i]);
        // These three values are the same for every feature and do not come from the document.
        EXPECT_EQ(r.lifetime, 150);
        EXPECT_EQ(r.settings[0], -1);
        EXPECT_EQ(r.weight, 1.0f);
    }
    // A pending file changes nothing; a cut one adds nothing.
    files.pendingGroups.insert(SquareFileSource::Group(3, 4));
    EXPECT_FALSE(SquareFeatureRecords::Read(records, ids, files, 3, 4, reference));
    EXPECT_EQ(records.size(), want.size() + 1);
    const std::vector<uint8_t> bytes = FromHex(features["file"].asString());
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<SquareFeatureRecord> cut;
        std::vector<uint16_t> cutIds;
        // Decode works on the bytes alone, so false here means a malformed file, whereas false
        // from Read above meant a pending one.
        EXPECT_FALSE(SquareFeatureRecords::Decode(cut, cutIds, bytes.data(), length, reference)) << length;
        EXPECT_TRUE(cut.empty() && cutIds.empty()) << length;
    }
    // No file: true, nothing added.
    std::vector<SquareFeatureRecord> none;
    std::vector<uint16_t> noIds;
    EXPECT_TRUE(SquareFeatureRecords::Read(none, noIds, files, 70, 70, reference));
    EXPECT_TRUE(none.empty());
}

TEST_F(SquareContentsTest, NoiseTableAndWaveformsEqualTheModel)
{
    const double* table = LightNoiseTable::Get();
    // The sizes must agree before the loop, which reads the table through a plain pointer with no
    // bounds of its own.
    ASSERT_EQ(doc["noise"].size(), LightNoiseTable::kSize);
    for (Json::ArrayIndex i = 0; i < doc["noise"].size(); ++i)
        ASSERT_NEAR(table[i], doc["noise"][i].asDouble(), 1e-12) << i;
    // A row holds kind, period, type bits, tick and the expected value, in that order.
    for (const Json::Value& row : doc["waveforms"]) {
        PointLightRecord light;
        // A customValue other than -1 names a light type to look up, so -1 leaves the record with
        // the waveform set here.
        light.customValue = -1;
        light.waveformKind = row[0].asInt();
        light.period = row[1].asInt();
        light.typeBits = row[2].asInt();
        const uint32_t tick = row[3].asUInt();
        EXPECT_EQ(PointLightEntity::WaveformValue(light, tick, false), row[4].asInt())
            << "kind " << light.waveformKind << " period " << light.period << " tick " << tick;
        // With the last argument true the waveform is frozen: whatever the kind, period or tick of
        // the row, the value is 2048.
        EXPECT_EQ(PointLightEntity::WaveformValue(light, tick, true), 2048);
    }
}

} // namespace
