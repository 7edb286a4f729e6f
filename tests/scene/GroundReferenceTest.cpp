// The scene's tile flags, ground heights, tile columns, hidden-region marks and lighting ramps
// against the independent model of tools/world/ground_reference.py over random scenes.
#include "core/HeapShared.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/TileFlagGrid.h"
#include "GroundSceneFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

// A parse error is recorded with ADD_FAILURE, which lets the function go on and return a value;
// the fatal ASSERT macros cannot be used in a function that returns one. Callers therefore still
// check that their section has entries.
Json::Value LoadReference()
{
    Json::Value reference;
    std::ifstream in(std::string(KILN_GROUND_REFERENCE) + "/ground-reference.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &reference, &errors))
        ADD_FAILURE() << "cannot read the reference: " << errors;
    return reference;
}

// Null rows give an empty pointer, which stands for a level without a grid and differs from a grid
// with no rows.
SharedPtr<TerrainHeightGrid> ReferenceHeightGrid(const Json::Value& rows)
{
    if (rows.isNull())
        return {};
    auto grid = MakeHeapShared<TerrainHeightGrid>();
    for (const Json::Value& row : rows) {
        grid->emplace_back();
        for (const Json::Value& v : row)
            grid->back().push_back(v.asInt());
    }
    return grid;
}

// There is no null case here: iterating a null value yields nothing, so the result is a valid grid
// with no rows, unlike ReferenceHeightGrid.
SharedPtr<TerrainByteGrid> FlagGrid(const Json::Value& rows)
{
    auto grid = MakeHeapShared<TerrainByteGrid>();
    for (const Json::Value& row : rows) {
        grid->emplace_back();
        for (const Json::Value& v : row)
            grid->back().push_back(uint8_t(v.asUInt()));
    }
    return grid;
}

// Every name other than Ready and Pending maps to NotFound, including the empty string that
// asString gives for a null value.
ArchiveStatus StatusOf(const std::string& name)
{
    if (name == "Ready")
        return ArchiveStatus::Ready;
    if (name == "Pending")
        return ArchiveStatus::Pending;
    return ArchiveStatus::NotFound;
}

class GroundReferenceTest : public GroundSceneFixture {
protected:
    // A null description gives an empty pointer, so a square can be placed with no current or no
    // previous terrain. The node comes from the fixture, which releases it at teardown.
    SharedPtr<TerrainEntity> Terrain(const Json::Value& t)
    {
        if (t.isNull())
            return {};
        SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        terrain->targetDetailBand = 0;
        // Settled terrain has detailBand equal to targetDetailBand (0 and 0); 3 against 0 makes it
        // unsettled.
        terrain->detailBand = t["settled"].asBool() ? 0 : 3;
        terrain->empty = t["empty"].asBool() ? 1 : 0;
        // Null entries are pushed as empty pointers rather than skipped, so later grids keep their
        // index.
        for (const Json::Value& grid : t["heights"])
            terrain->heightGrids.push_back(ReferenceHeightGrid(grid));
        terrain->alternateGroundGrid = ReferenceHeightGrid(t["alternate"]);
        for (const Json::Value& grid : t["flags"])
            terrain->tileFlagGrids.push_back(FlagGrid(grid));
        // Each entry holds the GetTileOffsets argument, two indices into its result, then the two
        // offset values, which are narrowed to 16 bits.
        for (const Json::Value& o : t["offsets"])
            (*terrain->GetTileOffsets(o[0].asInt()))[o[1].asUInt()][o[2].asUInt()] =
                TerrainEntity::TileOffset {int16_t(o[3].asInt()), int16_t(o[4].asInt())};
        return terrain;
    }
    // NewScene resets the manager first, so only the latest scene is usable; squares and nodes of
    // earlier ones stay in the fixture's lists until teardown.
    const SceneRef& Build(const Json::Value& description)
    {
        const SceneRef& scene = NewScene();
        for (const Json::Value& s : description["squares"]) {
            const int32_t x = s["x"].asInt();
            const int32_t z = s["z"].asInt();
            // The window entry does not depend on the square, so a cell can be in the window with
            // no square, or hold a square outside it.
            if (!s["window"].isNull())
                scene->window.push_back({x, z, int32_t(s["window"].asUInt()), 0});
            if (s["square"].asBool()) {
                MapSquare& square = PlaceSquare(scene, x, z);
                square.terrain = Terrain(s["terrain"]);
                square.previousTerrain = Terrain(s["previous"]);
            }
            // This must follow PlaceSquare, which sets the cell to Ready and would overwrite the
            // status from the reference.
            scene->FindMapSquareCell(x, z)->status = StatusOf(s["status"].asString());
        }
        return scene;
    }
};

TEST_F(GroundReferenceTest, QueriesMatchTheModel)
{
    const Json::Value reference = LoadReference();
    // Without this check an empty reference would run no loop and the test would pass.
    ASSERT_GT(reference["scenes"].size(), 0u);
    int index = 0;
    for (const Json::Value& c : reference["scenes"]) {
        SCOPED_TRACE(testing::Message() << "scene " << index++);
        const SceneRef& scene = Build(c["scene"]);
        const TileFlagGrid flags(*scene);
        for (const Json::Value& f : c["flags"]) {
            const int32_t level = f[0].asInt();
            const int32_t x = f[1].asInt();
            const int32_t z = f[2].asInt();
            ASSERT_EQ(flags.GetFlags(level, x, z), f[3].asInt()) << level << " " << x << "," << z;
            ASSERT_EQ(flags.IsRaisedTile(x, z), f[4].asBool()) << x << "," << z;
            ASSERT_EQ(flags.IsCovered(level, x, z), f[5].asBool()) << level << " " << x << "," << z;
        }
        for (const Json::Value& d : c["drawn"])
            ASSERT_EQ(flags.IsDrawnOnLevel(d[0].asInt(), d[1].asInt(), d[2].asInt(), d[3].asInt()), d[4].asBool());
        for (const Json::Value& h : c["heights"]) {
            // The height is compared whatever the status, so a query that leaves it untouched must
            // have 12345 as its expected value.
            int32_t height = 12345;
            const ArchiveStatus status = scene->GetGroundHeight(height, h[0].asInt(), h[1].asInt(), h[2].asInt(),
                                                                uint8_t(h[3].asInt()), h[4].asInt());
            ASSERT_EQ(status, StatusOf(h[5].asString())) << h.toStyledString();
            ASSERT_EQ(height, h[6].asInt()) << h.toStyledString();
        }
        for (const Json::Value& col : c["columns"]) {
            TileColumnHeights column;
            column.ceiling = 777;
            const bool ok =
                manager.QueryTileAt(Vector3f {float(col[0].asInt()), 0.0f, float(col[1].asInt())}, column);
            const Json::Value& expected = col[2];
            // A null expectation means the query fails and leaves the 777 in place. An object with
            // "ok" false is a different case: the query fails, yet its heights and ceiling are
            // still compared.
            if (expected.isNull()) {
                ASSERT_FALSE(ok);
                ASSERT_EQ(column.ceiling, 777) << "nothing written";
                continue;
            }
            ASSERT_EQ(ok, expected["ok"].asBool());
            for (int level = 0; level < 4; ++level)
                ASSERT_EQ(column.heights[level], expected["heights"][level].asInt()) << level;
            ASSERT_EQ(column.ceiling, expected["ceiling"].asInt());
        }
        scene->focusSquareX = c["focus"][0].asInt();
        scene->focusSquareZ = c["focus"][1].asInt();
        // Being a reference, the mask shows the state after each fill. The fills run in sequence
        // on one scene, so each is checked on top of what the earlier ones left.
        const Scene::HiddenTileMask& mask = scene->hiddenTiles;
        for (const Json::Value& fill : c["fills"]) {
            Scene::HiddenTileMask::FloodFill(*scene, fill["stamp"].asUInt(), fill["level"].asInt(), fill["x"].asInt(),
                                             fill["z"].asInt());
            ASSERT_EQ(mask.count, fill["count"].asInt());
            for (int level = 0; level < 4; ++level) {
                const Json::Value& b = fill["bounds"][level];
                // The parentheses keep the commas in the braces from splitting the macro's
                // arguments.
                ASSERT_EQ(mask.coveredBounds[level], (TileRect {b[0].asInt(), b[1].asInt(), b[2].asInt(), b[3].asInt()}))
                    << level;
            }
            std::set<std::tuple<int, int, int>> expected;
            for (const Json::Value& t : fill["hidden"])
                expected.insert({t[0].asInt(), t[1].asInt(), t[2].asInt()});
            std::set<std::tuple<int, int, int>> actual;
            // The window's upper bounds are exclusive. Comparing whole sets catches both missing
            // and extra hidden tiles, and an expected tile outside the window fails because it is
            // never scanned.
            for (int level = 0; level < 4; ++level)
                for (int x = mask.tileWindow[0]; x < mask.tileWindow[2]; ++x)
                    for (int z = mask.tileWindow[1]; z < mask.tileWindow[3]; ++z)
                        if (mask.IsHidden(*scene, level, x, z))
                            actual.insert({level, x, z});
            ASSERT_EQ(actual, expected);
        }
    }
}

TEST_F(GroundReferenceTest, RampsMatchTheModel)
{
    const Json::Value reference = LoadReference();
    ASSERT_GT(reference["ramps"].size(), 0u);
    for (const Json::Value& r : reference["ramps"]) {
        SphericalHarmonicsLighting source;
        SphericalHarmonicsLighting target;
        // The vectors are walked as one run of 28 floats from the first x, which relies on them
        // being contiguous with no padding.
        float* s = &source.vectors[0].x;
        float* t = &target.vectors[0].x;
        for (Json::ArrayIndex i = 0; i < 28; ++i) {
            s[i] = r["source"][i].asFloat();
            t[i] = r["target"][i].asFloat();
        }
        SphericalHarmonicsLighting out;
        SphericalHarmonicsLighting::SampleRamp(out, r["start"].asUInt64(), source, r["end"].asUInt64(), target,
                                               r["now"].asUInt64());
        const float* o = &out.vectors[0].x;
        for (Json::ArrayIndex i = 0; i < 28; ++i)
            ASSERT_FLOAT_EQ(o[i], r["result"][i].asFloat()) << r["start"] << " " << r["end"] << " " << r["now"];
    }
}

} // namespace
} // namespace hvn
