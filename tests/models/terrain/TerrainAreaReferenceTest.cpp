// The test world's terrain area (tools/world_content.py terrain) and a square assembled from its
// chunks with a covered border: each square's files decoded and filled by the build job give
// exactly the corner grids, cells and linked regions that the independent model in
// tools/terrain_reference.py fills from them, and the job builds every square to the end.
#include "TerrainArea.h"
#include "TerrainGridFixtures.h"
#include "archive/DataBlock.h"
#include "core/HeapShared.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TileShapes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {
namespace {

// Builds each square's input straight from files on disk, with no store or server, and compares
// the job's grids and cells with the reference model. SquareInput gathers the files, chunk map and
// definitions. The test then steps one job by hand through decoding, filling and grouping so that
// its intermediate grids can be read, and runs a second job over the same input from start to
// finish. Differences collects the mismatches of a level into one message.
SharedPtr<TerrainBuildInput> SquareInput(const Json::Value& area, const Json::Value& square)
{
    SharedPtr<TerrainBuildInput> input = MakeTerrainBuildInput();
    input->squareX = square["x"].asInt();
    input->squareZ = square["z"].asInt();
    // The order matters: a chunk source names its file by position in this list.
    for (const Json::Value& name : square["files"])
        input->files.push_back(MakeSharedBlock(ReadBytes(AreaPath("area/" + name.asString()))));
    input->chunkMap = AreaChunkMap(square["chunkMap"]);
    for (const std::string& id : area["layers"].getMemberNames()) {
        SharedRef<TileLayerDefinition> layer = MakeHeapShared<TileLayerDefinition>(nullptr, std::stoi(id));
        // The material comes from the area description, so the texture ids compared later trace
        // back to the definition that dressed the cell.
        layer->textureId = area["layers"][id].asInt();
        layer->colour = 0x608040FFu;
        input->layerDefinitions.push_back(layer);
    }
    for (const std::string& id : area["bases"].getMemberNames()) {
        SharedRef<TileBaseDefinition> base = MakeHeapShared<TileBaseDefinition>(nullptr, std::stoi(id));
        base->id2 = area["bases"][id].asInt();
        input->baseDefinitions.push_back(base);
    }
    input->overrideFlag = 1;
    return input;
}

// The first few differing entries, by name and position.
struct Differences {
    // Counts every mismatch, while the text below stops after five.
    int count = 0;
    std::string first;
    void Compare(const char* what, int x, int z, int64_t ours, int64_t reference)
    {
        if (ours == reference)
            return;
        // Incremented before the test, so mismatches one to five are written out and the sixth is
        // only counted.
        if (++count <= 5)
            first += std::string(what) + " at " + std::to_string(x) + "," + std::to_string(z) + ": "
                     + std::to_string(ours) + " vs " + std::to_string(reference) + "\n";
    }
};

TEST(TerrainAreaReferenceTest, EverySquareFillsTheReferenceGrids)
{
    Json::Value area = ReadJsonFile(AreaPath("area.json"));
    ASSERT_EQ(area["squares"].size(), 4u);
    // After the area's own squares, one assembled from chunks whose map covers its border, with
    // chunks missing: its completed edges are compared too.
    ASSERT_EQ(area["borderSquares"].size(), 1u);
    // Copied into a vector so that the assembled border square can go through the same loop as the
    // area's own four.
    std::vector<Json::Value> squares(area["squares"].begin(), area["squares"].end());
    squares.push_back(area["borderSquares"][0]);
    // The highest region number seen, not a number of regions. Numbering starts at 2, so two
    // regions in a square give 3.
    int regions = 0;
    for (size_t index = 0; index < squares.size(); ++index) {
        const Json::Value& square = squares[index];
        // True for the first four entries; the appended border square is left out of the region
        // check.
        const bool ownSquare = index < area["squares"].size();
        SCOPED_TRACE("square " + square["x"].asString() + "," + square["z"].asString());
        SharedPtr<TerrainBuildInput> input = SquareInput(area, square);
        TerrainBuildJob job(input);
        // Set by hand because the steps are called one by one here: 64 cells of one tile each
        // cover the square at full detail.
        job.gridSize = 64;
        job.tilesPerCell = 1;
        // The three steps depend on each other: filling reads the decoded tiles, and grouping
        // works on the filled cells.
        ASSERT_TRUE(job.DecodeTerrainTiles());
        job.FillLevelGrids();
        job.GroupLinkedCells();
        for (Json::ArrayIndex level = 0; level < 4; ++level) {
            SCOPED_TRACE(level);
            const Json::Value& expected = square["levels"][level];
            // Whether a level exists must agree before its grids are dereferenced.
            ASSERT_EQ(bool(job.levels[level]), !expected.isNull());
            if (expected.isNull())
                continue;
            const TerrainLevelGrids& grids = *job.levels[level];
            Differences d;
            // 66 entries each way: the square's 64 tiles and one border row on either side.
            for (int x = 0; x < 66; ++x) {
                for (int z = 0; z < 66; ++z) {
                    auto ex = Json::ArrayIndex(x);
                    auto ez = Json::ArrayIndex(z);
                    d.Compare("height", x, z, (*grids.heights)[size_t(x)][size_t(z)], expected["heights"][ex][ez].asInt());
                    d.Compare("flags", x, z, (*grids.tileFlags)[size_t(x)][size_t(z)], expected["flags"][ex][ez].asInt());
                    // The surface heights and second height flags are compared on the lowest level
                    // only.
                    if (level == 0) {
                        d.Compare("surface", x, z, (*grids.surfaceHeights)[size_t(x)][size_t(z)],
                                  expected["surface"][ex][ez].asInt());
                        d.Compare("second flag", x, z, (*grids.secondHeightFlags)[size_t(x)][size_t(z)],
                                  expected["secondFlags"][ex][ez].asInt());
                    }
                    const TerrainCell& c = (*grids.cells)[size_t(x)][size_t(z)];
                    // Each reference cell is an array of ten numbers, read by position, so the
                    // indices below must keep to the order in which the reference writes them.
                    const Json::Value& e = expected["cells"][ex][ez];
                    d.Compare("cell height", x, z, c.height, e[0].asInt());
                    d.Compare("texture", x, z, c.header.textureId, e[1].asInt());
                    d.Compare("base", x, z, c.baseId, e[2].asInt());
                    d.Compare("rotation", x, z, c.rotation, e[3].asInt());
                    d.Compare("group", x, z, c.group, e[4].asInt());
                    d.Compare("region", x, z, c.assignedGroup, e[5].asInt());
                    // A cell without a shape is -1 in the reference, so a null processor is mapped
                    // to that instead of being dereferenced. The two layers below follow the same
                    // rule.
                    d.Compare("shape", x, z, c.shapeProcessor != nullptr ? c.shapeProcessor->Shape() : -1, e[6].asInt());
                    d.Compare("first layer", x, z, c.HasFirstLayer() ? c.firstLayer.header.textureId : -1, e[7].asInt());
                    d.Compare("second layer", x, z, c.HasSecondLayer() ? c.secondLayer.header.textureId : -1, e[8].asInt());
                    // The boolean becomes 0 or 1 to match the number in the reference.
                    d.Compare("water", x, z, c.HasAltLayer(), e[9].asInt());
                    if (ownSquare)
                        regions = std::max(regions, c.assignedGroup);
                }
            }
            EXPECT_EQ(d.count, 0) << d.first;
        }

        // A fresh job, so the full run starts without the grids and settings that the stepped job
        // already has.
        TerrainBuildJob whole(input);
        ASSERT_EQ(whole.Execute(nullptr), ArchiveStatus::Ready);
        auto* result = static_cast<TerrainBuildResult*>(whole.Output().Get());
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->levels[0]);
        // The reference holds no vertices, so the mesh is checked only for being there.
        EXPECT_FALSE(result->levels[0]->packedVertices.empty());
        EXPECT_TRUE(result->water);
    }
    // The raised patches of square (0, 0) are two regions.
    EXPECT_EQ(regions, 3);
}

} // namespace
} // namespace hvn::test
