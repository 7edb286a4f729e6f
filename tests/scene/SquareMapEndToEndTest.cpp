// The per-square files of tools/world_content.py map, served by tools/archive_server.py and read
// through the real archive store: environment records equal the builder's decoded values, a
// square without a file gets the default record, a zone-mapped square of three source squares
// stays Pending until every file is there and then fills its grid in one call, and zone tables
// equal their runs; light and feature files decode to the builder's lights and records.
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "definitions/CoordMapDefinition.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/SquareZoneTable.h"
#include "scene/ZoneSourceMap.h"
#include "scene/PointLight.h"
#include "scene/square/SquareContentsHarness.h"
#include "scene/square/SquareFeatureRecords.h"
#include "scene/square/SquareFiles.h"
#include "scene/square/SquareLights.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace hvn::test {
namespace {

// A parse error is recorded with the path and the parser's message but does not end the test, and
// the value is returned as it is. A file that cannot be opened ends the same way, because an empty
// stream is no valid JSON. The callers below that assert an array size right after reading stop
// there, since a null value has size 0.
Json::Value ReadJson(const std::string& path)
{
    Json::Value value;
    std::ifstream in(path);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &value, &errors))
        ADD_FAILURE() << path << ": " << errors;
    return value;
}

// The length comes from the JSON array, so `ours` must hold at least that many floats. An empty or
// absent array compares nothing. EXPECT_FLOAT_EQ allows a difference of 4 units in the last place,
// which leaves room for the trip through decimal text.
void ExpectFloats(const float* ours, const Json::Value& expected, const char* name)
{
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(ours[i], expected[i].asFloat()) << name << " " << i;
}

// Integers and flags must match exactly, floats within the tolerance of EXPECT_FLOAT_EQ. The
// checks are not fatal, so one call can report several differing fields. A key that the JSON lacks
// reads as null: a scalar is then compared with 0 or false, while an array handed to ExpectFloats
// is skipped.
void ExpectRecord(const EnvironmentRecord& r, const Json::Value& e)
{
    EXPECT_EQ(r.sunColour, e["SunColour"].asUInt());
    ExpectFloats(r.sunDirection, e["SunDirection"], "SunDirection");
    ExpectFloats(r.sunScales, e["SunScales"], "SunScales");
    EXPECT_FLOAT_EQ(r.sunlightShadowValue, e["SunlightShadowValue"].asFloat());
    EXPECT_EQ(r.fogEnabled, e["FogEnabled"].asBool());
    EXPECT_EQ(r.fogColour, e["FogColour"].asUInt());
    EXPECT_EQ(r.fogOffset, e["FogOffset"].asInt());
    EXPECT_FLOAT_EQ(r.fogDistance, e["FogDistance"].asFloat());
    ExpectFloats(r.fogParams, e["FogParams"], "FogParams");
    for (Json::ArrayIndex t = 0; t < 3; ++t)
        ExpectFloats(r.scatteringColours[t], e["ScatteringColours"][t], "ScatteringColours");
    ExpectFloats(r.scatteringParams, e["ScatteringParams"], "ScatteringParams");
    EXPECT_EQ(r.scatteringEnabled, e["ScatteringEnabled"].asBool());
    ExpectFloats(r.volumetricParams, e["VolumetricParams"], "VolumetricParams");
    for (Json::ArrayIndex t = 0; t < 2; ++t)
        ExpectFloats(r.volumetricColours[t], e["VolumetricColours"][t], "VolumetricColours");
    EXPECT_EQ(r.rendererFlag, e["RendererFlag"].asBool());
    EXPECT_EQ(r.rendererMode, e["RendererMode"].asInt());
    // Each renderer value is compared by its `target` alone; whatever else the entry carries is
    // left out of the check.
    for (Json::ArrayIndex i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(r.rendererValues[i].target, e["RendererValues"][i].asFloat()) << i;
    ExpectFloats(r.rendererTriple, e["RendererTriple"], "RendererTriple");
    EXPECT_EQ(r.skyBoxId, e["SkyBoxId"].asInt());
    EXPECT_EQ(r.environmentTextureFlag, e["EnvironmentTextureFlag"].asBool());
    EXPECT_EQ(r.environmentTextureId, e["EnvironmentTextureId"].asInt());
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(r.textureLayerIds[i], e["TextureLayerIds"][i].asInt()) << i;
        EXPECT_FLOAT_EQ(r.textureLayerWeights[i], e["TextureLayerWeights"][i].asFloat()) << i;
    }
}

// The files arrive over the server while the harness ticks, so a fetch is repeated inside
// TickUntil until it has an answer. The mapped square comes first, because its Pending phase can
// be seen only while one of its source files is still absent from the store.
TEST(SquareMapEndToEnd, EnvironmentsAndZoneTablesThroughTheStore)
{
    const std::string root = KILN_SQUARE_MAP;
    const Json::Value expected = ReadJson(root + "/square-map.json");
    ASSERT_EQ(expected["environments"].size(), 4u);
    // The process id keeps runs that overlap apart, and each test in this file that needs a
    // directory has its own prefix, so one test's cleanup cannot delete another's cache.
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-square-map-" + std::to_string(getpid());
    std::error_code ignored;
    // A failed assertion returns from the test before the cleanup at its end, so a directory may
    // be left over from an earlier process with the same id. The error_code overload reports a
    // failure through `ignored` instead of throwing.
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    // Declared outside the block below, so the server outlives the harness that is connected to
    // its port.
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", root + "/world", "--lifetime", "120"}));
    {
        // The enclosing block destroys the harness and its store before the home directory is
        // removed at the end of the test. The archives listed here are the ones whose handles are
        // looked up next.
        ArchiveTreeHarness h(home, server.Port(), root + "/key.txt", "square map",
                             {SquareEnvironmentRequest::kArchive, SquareZoneTableCache::kArchive});
        ASSERT_TRUE(h.store);
        ArchiveHandle& environments = *h.handles.Find(SquareEnvironmentRequest::kArchive);
        ArchiveHandle& zones = *h.handles.Find(SquareZoneTableCache::kArchive);

        // A square assembled from zones of three squares: one source is already in the store,
        // another still has to come, so the request stays Pending with no grid; then one call
        // fills the whole grid.
        SharedPtr<EnvironmentRecord> early;
        // This record is not compared here. The fetch is made for its effect on the store: square
        // (2, 1) is present before the mapped request begins, which makes the request's sources
        // partly available.
        ASSERT_TRUE(h.TickUntil([&] {
            early = FetchEnvironmentRecord(*h.store, environments, 2, 1);
            return bool(early);
        }));
        RegionZoneGrid grid;
        // Level 0 becomes 8 columns of 8 zones, all -1 for "no zone", and the higher levels keep
        // no columns at all. Both forms of emptiness have to be accepted by BuildFromRegion.
        grid.levels[0].assign(8, std::vector<int32_t>(8, -1));
        // Zone coordinates are the square times 8 plus the zone within the square. So (16, 8) is
        // the corner zone of square (2, 1), (25, 10) is zone (1, 2) of square (3, 1), and (56, 72)
        // is the corner zone of square (7, 9), which has no file.
        grid.levels[0][0][0] = PackedZoneRef::Make(0, 2 * 8, 1 * 8, 0);
        grid.levels[0][3][3] = PackedZoneRef::Make(0, 3 * 8 + 1, 1 * 8 + 2, 1);
        grid.levels[0][7][7] = PackedZoneRef::Make(0, 7 * 8, 9 * 8, 0);
        SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
        // The origin 40, 40 is 5 * 8, the corner zone of square (5, 5). The grid therefore starts
        // exactly at the square being built, and grid cell (3, 3) is the square's own zone (3, 3).
        ZoneSourceMap::BuildFromRegion(*map, grid, 40, 40, 5, 5);
        // Square (7, 9) counts as a source although it has no file, because the map is built from
        // coordinates without asking the store.
        ASSERT_EQ(map->sourceSquares.size(), 3u);
        SharedPtr<SquareEnvironmentRequest> request = SquareEnvironmentRequest::Create(5, 5, map);
        // One source is in the store and another is not, so the answer must be Pending. No partly
        // filled grid may be visible at this point.
        EXPECT_EQ(request->Load(*h.store, environments), ArchiveStatus::Pending);
        EXPECT_FALSE(request->zoneGrid);
        int pendingCalls = 0;
        // The same request is loaded again on each tick. Checking the grid at each Pending answer
        // would catch an implementation that publishes zones one by one as their files arrive.
        ASSERT_TRUE(h.TickUntil([&] {
            const ArchiveStatus status = request->Load(*h.store, environments);
            if (status == ArchiveStatus::Pending) {
                ++pendingCalls;
                EXPECT_FALSE(request->zoneGrid);
            }
            return status == ArchiveStatus::Ready;
        }));
        ASSERT_TRUE(request->zoneGrid);
        const ZoneEnvironmentGrid& zoneGrid = *request->zoneGrid;
        // The expected records are picked by position, so in the builder's list entry 1 must be
        // square (2, 1) and entry 2 square (3, 1). Reordering that list breaks these two lines.
        ExpectRecord(*zoneGrid.levels[0][0][0], expected["environments"][1]["record"]);
        ExpectRecord(*zoneGrid.levels[0][3][3], expected["environments"][2]["record"]);
        // Pointers are compared, not contents: a zone without a record must refer to the one
        // shared default object and not to a copy of it.
        EXPECT_EQ(zoneGrid.levels[0][7][7].Get(), EnvironmentRecord::ProcessDefault().Get()) << "square (7, 9) has no file";
        EXPECT_EQ(zoneGrid.levels[1][2][2].Get(), EnvironmentRecord::ProcessDefault().Get()) << "an empty zone";

        // Each square's record, fetched until it is there.
        for (const Json::Value& e : expected["environments"]) {
            SCOPED_TRACE("square " + e["x"].asString() + "," + e["z"].asString());
            SharedPtr<EnvironmentRecord> record;
            ASSERT_TRUE(h.TickUntil([&] {
                // An empty pointer means that the answer is still to come, so it keeps the loop
                // going. The records of the squares mapped above may be there on the first call.
                record = FetchEnvironmentRecord(*h.store, environments, e["x"].asInt(), e["z"].asInt());
                return bool(record);
            }));
            ExpectRecord(*record, e["record"]);
        }
        // A square without a file: the default record.
        SharedPtr<EnvironmentRecord> missing;
        // An absent file has to end in a non-null record as well. If it looked the same as a file
        // still on its way, this loop could never succeed.
        ASSERT_TRUE(h.TickUntil([&] {
            missing = FetchEnvironmentRecord(*h.store, environments, 60, 60);
            return bool(missing);
        }));
        EXPECT_EQ(missing.Get(), EnvironmentRecord::ProcessDefault().Get());

        // Zone tables, then a square past the last file.
        SquareZoneTableCache cache(h.store.get(), &zones);
        for (const Json::Value& t : expected["zone_tables"]) {
            SCOPED_TRACE("table " + t["x"].asString() + "," + t["z"].asString());
            SharedPtr<SquareZoneTable> table;
            ASSERT_TRUE(h.TickUntil(
                [&] { return cache.Get(table, t["x"].asInt(), t["z"].asInt()) == ArchiveStatus::Ready; }));
            // 64 values are one for each of the square's 8 x 8 zones.
            for (Json::ArrayIndex i = 0; i < 64; ++i)
                EXPECT_EQ(table->values[i], t["values"][i].asInt()) << i;
            EXPECT_EQ(table->uniform, t["uniform"].asInt());
            SharedPtr<SquareZoneTable> again;
            // This call stands outside TickUntil, so it has a single chance: the table must be
            // Ready at once and be the same object as before.
            EXPECT_EQ(cache.Get(again, t["x"].asInt(), t["z"].asInt()), ArchiveStatus::Ready);
            EXPECT_EQ(again.Get(), table.Get()) << "the second ask is answered from the cache";
        }
        SharedPtr<SquareZoneTable> none;
        ArchiveStatus status = ArchiveStatus::Pending;
        // The loop ends on any status but Pending, so a wrong final status shows up in the
        // comparison below instead of as a wait that never ends well.
        ASSERT_TRUE(h.TickUntil([&] {
            status = cache.Get(none, 5, 5);
            return status != ArchiveStatus::Pending;
        }));
        EXPECT_EQ(status, ArchiveStatus::NotFound);
    }
    std::filesystem::remove_all(home, ignored);
}

// The map-square window over the served tree: while the zone tables its squares need are still
// on their way, every cell of the window is Pending, no square is made and the update answers 0;
// once they arrive the squares are made.
TEST(SquareMapEndToEnd, AWindowWaitsAtZeroForItsSquaresZoneTables)
{
    const std::string root = KILN_SQUARE_MAP;
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-square-window-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", root + "/world", "--lifetime", "120"}));
    // Acquire and Release enclose the inner block, so the scene manager and its nodes are gone
    // before the pools are given back.
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        ArchiveTreeHarness h(home, server.Port(), root + "/key.txt", "square map",
                             {SquareEnvironmentRequest::kArchive, SquareZoneTableCache::kArchive});
        ASSERT_TRUE(h.store);
        // The archive store is the one service that is set; the others keep their default values.
        SceneManager::Services services;
        services.archiveStore = h.store.get();
        SceneManager manager(services);
        Scene& scene = *manager.CreateScene({}, 0, 0, 98, 198);
        // A square is 64 tiles of 512 units, 32768 in all. 5.5 * 32768 = 180224 is the middle of
        // square (5, 5), as far from its edges as a position can be.
        const Vector3f position {5.5f * 32768.0f, 0.0f, 5.5f * 32768.0f};

        // No tick of the harness has passed yet, so no zone table can have been delivered and the
        // count of 0 does not depend on timing.
        EXPECT_EQ(scene.UpdateMapSquares(1, position, 0, 0), 0);
        ASSERT_EQ(scene.window.size(), 9u);
        for (const Scene::WindowEntry& entry : scene.window) {
            // The cell must say Pending and not report a missing square, since that status is what
            // tells a later update to try again.
            EXPECT_EQ(scene.GetMapSquareCell(entry.squareX, entry.squareZ).status, ArchiveStatus::Pending);
            EXPECT_EQ(MapSquare::FromCell(scene, entry.squareX, entry.squareZ), nullptr)
                << entry.squareX << "," << entry.squareZ;
        }

        // The first update used 1, and the increment before each call makes the next one use 2, so
        // no two updates share a tick number.
        int32_t tick = 1;
        ASSERT_TRUE(h.TickUntil([&] {
            (void)scene.UpdateMapSquares(++tick, position, 0, 0);
            // The squares need not all appear in the same update. The window is read afresh after
            // each one, and a single entry without its square keeps the loop going.
            for (const Scene::WindowEntry& entry : scene.window)
                if (MapSquare::FromCell(scene, entry.squareX, entry.squareZ) == nullptr)
                    return false;
            return true;
        })) << "the squares were never made";
        // An empty window would also satisfy the loop above. The child count rules that out and
        // shows that the nine squares hang directly under the root.
        EXPECT_EQ(scene.Root()->ChildCount(), 9u);
        // The scenes are reset while the store and the node pools still exist. `scene` refers to
        // one of them and is not used after this.
        manager.ResetScenes();
    }
    SceneNodePools::Release();
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

// A ground whose height names the tile corner it was asked for.
class SquareMapEndToEndGround final : public GroundHeightLookup {
public:
    // Integer division drops the position within the tile, so all points of a tile give one
    // height. Level 1 at x = 66048, z = 33280 is tile (129, 65): 1000 - 129 - 195 = 676. The
    // factor 3 makes swapped coordinates visible, as tile (65, 129) gives 1000 - 65 - 387 = 548.
    int32_t Height(int32_t level, int32_t x, int32_t z) const override { return level * 1000 - x / 512 - 3 * (z / 512); }
};

// Lights and features are read through the same ArchiveSquareFiles. Both readers answer false
// while a file is on its way and true once the square is settled, which includes the case of no
// file.
TEST(SquareMapEndToEnd, LightsAndFeaturesThroughTheStore)
{
    const std::string root = KILN_SQUARE_MAP;
    const Json::Value expected = ReadJson(root + "/square-map.json");
    ASSERT_EQ(expected["lights"].size(), 2u);
    ASSERT_EQ(expected["features"].size(), 1u);
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-square-map-lights-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", root + "/world", "--lifetime", "120"}));
    {
        ArchiveTreeHarness h(home, server.Port(), root + "/key.txt", "square map lights",
                             {SquareFileSource::kMapArchive});
        ASSERT_TRUE(h.store);
        ArchiveSquareFiles files(*h.store, *h.handles.Find(SquareFileSource::kMapArchive));
        const SquareMapEndToEndGround ground;

        for (const Json::Value& square : expected["lights"]) {
            const int32_t x = square["x"].asInt();
            const int32_t z = square["z"].asInt();
            SCOPED_TRACE("lights of " + std::to_string(x) + "," + std::to_string(z));
            // One context serves all attempts for a square, so whatever an unfinished attempt left
            // in its output would still be there at the end.
            SquareLightsContext context = kiln_test::SquareLightsAt(x, z);
            int attempts = 0;
            ASSERT_TRUE(h.TickUntil([&] {
                ++attempts;
                return SquareLights::Build(context, files, ground);
            }));
            // More than one attempt proves that the first found no file and that the data came
            // through the server. The listed squares must therefore not depend on a file that an
            // earlier one already brought in.
            EXPECT_GT(attempts, 1) << "the file was not in the store yet";
            const uint32_t* hsl = HslToRgbTable();
            ASSERT_NE(hsl, nullptr);
            const Json::Value& want = square["records"];
            // The size is asserted before the loop indexes the output. It also fails if attempts
            // that answered false had already added lights.
            ASSERT_EQ(context.output.size(), want.size());
            for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
                SCOPED_TRACE("light " + std::to_string(i));
                const PointLightRecord& r = *context.output[i];
                const Json::Value& w = want[i];
                // Lifted by the ground at the low corner of the light's tile.
                const int32_t cornerX = (x * 64 + (w["x"].asInt() >> 9)) * 512;
                // Both corners drop the place within the tile and add the square's origin. For z =
                // 1 and a light at 1300: 1300 >> 9 is tile 2, and (64 + 2) * 512 = 33792.
                const int32_t cornerZ = (z * 64 + (w["z"].asInt() >> 9)) * 512;
                // The level is taken from the built record, so this height check accepts r.level
                // as given.
                const float y = w["y"].asFloat() + float(ground.Height(r.level, cornerX, cornerZ));
                // A fatal assertion inside a helper returns from the helper alone. The macro
                // passes it on, so the test stops at the first light that differs fatally.
                ASSERT_NO_FATAL_FAILURE(kiln_test::ExpectSquareLightRecord(r, w, hsl, y));
            }
        }
        // A group without a light file: no lights, and the square is done.
        SquareLightsContext dark = kiln_test::SquareLightsAt(3, 1);
        ASSERT_TRUE(h.TickUntil([&] { return SquareLights::Build(dark, files, ground); }));
        EXPECT_TRUE(dark.output.empty());

        const Json::Value& square = expected["features"][0];
        // The reference stands beside the records in the JSON, so the expected values and the ones
        // read here start from the same point.
        const std::array<float, 3> reference {square["reference"][0].asFloat(), square["reference"][1].asFloat(),
                                              square["reference"][2].asFloat()};
        std::vector<SquareFeatureRecord> features;
        std::vector<uint16_t> ids;
        ASSERT_TRUE(h.TickUntil([&] {
            return SquareFeatureRecords::Read(features, ids, files, square["x"].asInt(), square["z"].asInt(),
                                              reference);
        }));
        const Json::Value& want = square["records"];
        ASSERT_EQ(features.size(), want.size());
        // The two vectors run in parallel: ids[i] belongs to features[i]. Both sizes are checked
        // before the loop indexes them together.
        ASSERT_EQ(ids.size(), want.size());
        for (Json::ArrayIndex i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("feature " + std::to_string(i));
            kiln_test::ExpectSquareFeatureRecord(features[i], ids[i], want[i]);
            // The lifetime is not taken from the JSON; it must be the constant that the reader
            // gives to records it has read.
            EXPECT_EQ(features[i].lifetime, SquareFeatureRecords::kReadLifetime);
        }
        // A group without a feature file: true, nothing added.
        std::vector<SquareFeatureRecord> none;
        std::vector<uint16_t> noIds;
        ASSERT_TRUE(h.TickUntil([&] { return SquareFeatureRecords::Read(none, noIds, files, 2, 1, reference); }));
        EXPECT_TRUE(none.empty());
        EXPECT_TRUE(noIds.empty());
    }
    std::filesystem::remove_all(home, ignored);
}

// The zone source maps of the builder's coordinate map and region, cell by cell.
TEST(SquareMapEndToEnd, ZoneSourceMapsEqualTheBuilders)
{
    // Neither server nor store takes part here: the definition, the tables and the region are
    // filled from the JSON by hand, and the maps are built from them directly.
    const Json::Value expected = ReadJson(std::string(KILN_SQUARE_MAP) + "/square-map.json");
    CoordMapDefinition source(nullptr, 1);
    source.key = expected["coord_map"]["key"].asInt();
    for (const Json::Value& z : expected["coord_map"]["zones"])
        source.values[WorldPosition {z[0].asInt(), z[1].asInt(), z[2].asInt()}] = z[3].asInt();
    // A row links its first pair, a square, to its second pair. Both ends are stored with level 0,
    // so a lookup must use level 0 too.
    for (const Json::Value& q : expected["coord_map"]["squares"])
        source.links[WorldPosition {0, q[0].asInt(), q[1].asInt()}] = WorldPosition {0, q[2].asInt(), q[3].asInt()};
    // Only `values` is filled; `uniform` keeps what a new table has. Elements of a std::map do not
    // move when others are inserted, so the table pointers passed to the builder below stay valid.
    std::map<std::pair<int32_t, int32_t>, SquareZoneTable> tables;
    for (const Json::Value& t : expected["zone_tables"]) {
        SquareZoneTable& table = tables[{t["x"].asInt(), t["z"].asInt()}];
        for (Json::ArrayIndex i = 0; i < 64; ++i)
            table.values[i] = t["values"][i].asInt();
    }
    RegionZoneGrid region;
    for (Json::ArrayIndex l = 0; l < 4; ++l)
        for (const Json::Value& column : expected["region"]["levels"][l]) {
            // The column is appended before its references, so back() is the column being filled
            // and the index order is level, x, z.
            region.levels[l].emplace_back();
            for (const Json::Value& ref : column)
                region.levels[l].back().push_back(ref.asInt());
        }
    const int32_t originX = expected["region"]["origin"][0].asInt();
    const int32_t originZ = expected["region"]["origin"][1].asInt();
    ASSERT_GE(expected["maps"].size(), 8u);
    for (const Json::Value& m : expected["maps"]) {
        const int32_t x = m["x"].asInt();
        const int32_t z = m["z"].asInt();
        SCOPED_TRACE(m["kind"].asString() + " " + std::to_string(x) + "," + std::to_string(z));
        SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
        ASSERT_TRUE(map);
        if (m["kind"].asString() == "source") {
            // A square without a table is a valid case: the builder gets null, and its return
            // value must still equal the one in the JSON.
            auto table = tables.find({x, z});
            EXPECT_EQ(ZoneSourceMap::BuildFromMapSource(*map, source, table == tables.end() ? nullptr : &table->second,
                                                        x, z),
                      m["result"].asBool());
        } else {
            ZoneSourceMap::BuildFromRegion(*map, region, originX, originZ, x, z);
        }
        EXPECT_EQ(map->fromRegion, m["fromRegion"].asInt());
        // The expected map starts from default cells and the JSON overwrites those it lists. A
        // cell that is filled in our map but not listed is thus compared with the default and
        // fails.
        ZoneSourceMap expectedMap;
        for (const Json::Value& c : m["cells"]) {
            ZoneSourceMap::ZoneSource& cell = expectedMap.levels[c[0].asUInt()][c[1].asUInt()][c[2].asUInt()];
            // The first three numbers of a row are the position in the map, the other five the
            // cell in the order of its fields: level, zoneX, zoneZ, rotation, sourceIndex.
            cell = {c[3].asInt(), c[4].asInt(), c[5].asInt(), uint8_t(c[6].asInt()), c[7].asInt()};
        }
        for (int32_t l = 0; l < 4; ++l)
            for (int32_t xi = 0; xi < 10; ++xi)
                for (int32_t zi = 0; zi < 10; ++zi) {
                    const ZoneSourceMap::ZoneSource& ours = map->At(l, xi, zi);
                    const ZoneSourceMap::ZoneSource& theirs = expectedMap.At(l, xi, zi);
                    ASSERT_EQ(ours.level, theirs.level) << l << " " << xi << " " << zi;
                    ASSERT_EQ(ours.zoneX, theirs.zoneX) << l << " " << xi << " " << zi;
                    ASSERT_EQ(ours.zoneZ, theirs.zoneZ) << l << " " << xi << " " << zi;
                    ASSERT_EQ(ours.rotation, theirs.rotation) << l << " " << xi << " " << zi;
                    ASSERT_EQ(ours.sourceIndex, theirs.sourceIndex) << l << " " << xi << " " << zi;
                }
        // Order matters as well as content, because a cell's sourceIndex is a position in this
        // list.
        ASSERT_EQ(map->sourceSquares.size(), m["sources"].size());
        for (Json::ArrayIndex i = 0; i < m["sources"].size(); ++i)
            EXPECT_EQ(map->sourceSquares[i],
                      (ZoneSourceMap::SourceSquare {m["sources"][i][0].asInt(), m["sources"][i][1].asInt()}));
    }
}

} // namespace
} // namespace hvn::test
