/*
 * Checks how ground heights are gathered for a piece of scenery and how its model is fitted to
 * them. An input holding two definitions, a model and height grids goes through Process, which
 * fills in the footprint and mode, then to a job that works on its own copy of the model, and
 * comes back through Finish as an output. SampleHeights is the separate step that gathers height
 * grids of the kind the job takes.
 */
#include "core/HeapShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/requests/GroundFitRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {
namespace {

// The tile count along z goes into sizeY. Process takes the mode and parameter from the first
// definition given to MakeShared and the tile counts from the second.
SharedPtr<SceneryDefinition> Scenery(int32_t mode, int32_t packed, int32_t tilesX, int32_t tilesZ)
{
    SharedPtr<SceneryDefinition> definition = MakeHeapShared<SceneryDefinition>(nullptr, 7);
    definition->modeK = mode;
    definition->modeKParameter = packed;
    definition->sizeX = tilesX;
    definition->sizeY = tilesZ;
    return definition;
}

// One triangle with a corner at (100, 10, 50).
SharedPtr<Model> Source()
{
    SharedPtr<Model> model = MakePooledModel();
    // The job refuses a model in state Finalised, so this one is left in a state that can be
    // copied.
    model->state = ModelState::AtlasMaterialBuilt;
    model->serial = 5;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshGeometry& g = *model->meshParts[0]->geometry;
    for (float x : {100.0f, 0.0f, -100.0f}) {
        g.positions.PushBack(VertexPosition {x, 10.0f, 50.0f, 0, 0, {0, 0}});
        g.attributes.EmplaceBack() = VertexAttributes {};
        // The index is the list's size before the push, so the vertices get 0, 1 and 2.
        g.indexLists[0].PushBack(uint16_t(g.indexLists[0].Size()));
    }
    return model;
}

// Heights that tell the sample points apart: level x 100,000 + x + z / 512.
bool Ground(int32_t level, int32_t x, int32_t z, bool, int32_t& height)
{
    // Sample points lie on whole tiles of 512, so tile (9, 19) on level 1 gives 100000 + 4608 + 19
    // = 104627 and a swapped x and z would show.
    height = level * 100000 + x + z / 512;
    return true;
}

TEST(GroundFitRequestTest, ProcessWorksOutTheFootprintAndMode)
{
    // Rotation 1 swaps the sides: 2 x 3 tiles become 3 * 512 = 1536 along x and 2 * 512 = 1024
    // along z. The 0 x 0 size of the first definition must not be used.
    SharedPtr<GroundFitInput> input =
        GroundFitInput::MakeShared(Scenery(2, 1234, 0, 0), Scenery(0, 0, 2, 3), Source(), 1, 0, {}, {});
    GroundFitRequest request(10, input);
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(input->sizeX, 1536);
    EXPECT_EQ(input->sizeZ, 1024);
    EXPECT_EQ(input->mode, 2);
    EXPECT_EQ(input->packedPlacement, 1234);
    EXPECT_EQ(request.GetPayload(), input.Get());
    EXPECT_EQ(request.Kind(), 12);

    // A half turn keeps the sides, and the second Process works from the definition again instead
    // of from its earlier result.
    input->rotation = 2;
    ASSERT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(input->sizeX, 1024);
    EXPECT_EQ(input->sizeZ, 1536);

    for (int missing = 0; missing < 3; ++missing) {
        SharedPtr<GroundFitInput> partial = GroundFitInput::MakeShared(
            missing == 0 ? SharedPtr<SceneryDefinition>() : Scenery(1, 0, 1, 1),
            missing == 1 ? SharedPtr<SceneryDefinition>() : Scenery(1, 0, 1, 1),
            missing == 2 ? SharedPtr<Model>() : Source(), 0, 0, {}, {});
        GroundFitRequest refused(10, partial);
        EXPECT_EQ(refused.Process(nullptr, nullptr), ArchiveStatus::NotFound) << missing;
    }
    GroundFitRequest empty(10, SharedPtr<GroundFitInput>());
    EXPECT_EQ(empty.Process(nullptr, nullptr), ArchiveStatus::NotFound);
}

struct SampleCase {
    std::string name;
    int32_t mode;
    int32_t level;
    uint8_t rotation;
    size_t rows;
    size_t upperRows;
};

// A grid has one row per tile step in x and one column per tile step in z, with three more samples
// each way than the footprint has tiles. Unturned, 2 x 3 tiles give 5 rows of 6; a quarter turn
// gives 6 rows of 5. Level 3 has no level above it, so mode 5 leaves the upper grid empty there.
TEST(GroundFitRequestTest, HeightsAreSampledForTheMode)
{
    // A footprint of 2 x 3 tiles at tile (10, 20).
    const std::vector<SampleCase> cases = {
        {"mode 0 samples nothing", 0, 0, 0, 0, 0},
        {"mode 1, unturned: 5 rows of 6", 1, 0, 0, 5, 0},
        {"mode 3, turned: 6 rows of 5", 3, 1, 1, 6, 0},
        {"mode 4: the level above only", 4, 1, 0, 0, 5},
        {"mode 5: both", 5, 2, 2, 5, 5},
        {"mode 5 on the top level: no upper grid", 5, 3, 0, 5, 0},
    };
    const SharedPtr<SceneryDefinition> footprint = Scenery(0, 0, 2, 3);
    const SceneryDefinition& size = *footprint;
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeightGridRows heights;
        HeightGridRows upper;
        // Mode 0 answers 1 as well: having nothing to sample counts as done, unlike a height that
        // is still unknown.
        ASSERT_EQ(GroundFitInput::SampleHeights(*Scenery(c.mode, 0, 1, 1), heights, upper, size, Ground, c.level, 10,
                                                20, c.rotation, false),
                  1);
        ASSERT_EQ(heights.size(), c.rows);
        ASSERT_EQ(upper.size(), c.upperRows);
        const size_t columns = c.rows == 5 || c.upperRows == 5 ? 6 : 5;
        for (size_t i = 0; i < heights.size(); ++i)
            ASSERT_EQ(heights[i].size(), columns);
        if (!heights.empty()) {
            // The first sample is a tile before the object in x and z; steps are tiles.
            EXPECT_EQ(heights[0][0], c.level * 100000 + 9 * 512 + 19);
            EXPECT_EQ(heights[2][3], c.level * 100000 + 11 * 512 + 22);
        }
        if (!upper.empty()) {
            EXPECT_EQ(upper[1][1], (c.level + 1) * 100000 + 10 * 512 + 20);
        }
    }

    // A sample not known yet: 0 and both grids empty, never half filled.
    HeightGridRows heights = {{1, 2}};
    HeightGridRows upper = {{3, 4}};
    // Level 0 is known and level 1 is not, so mode 5 has to drop a lower grid whose heights were
    // all available.
    const GroundHeightQuery pending = [](int32_t level, int32_t x, int32_t z, bool flag, int32_t& height) {
        return level == 0 && Ground(level, x, z, flag, height);
    };
    EXPECT_EQ(GroundFitInput::SampleHeights(*Scenery(5, 0, 1, 1), heights, upper, size, pending, 0, 10, 20, 0, false), 0);
    EXPECT_TRUE(heights.empty());
    EXPECT_TRUE(upper.empty());
    heights = {{1, 2}};
    // The rows cover x tiles 9 to 13, so the failure is in the fourth row and the three before it
    // are known.
    const GroundHeightQuery lastPending = [](int32_t level, int32_t x, int32_t z, bool flag, int32_t& height) {
        return x != 12 * 512 && Ground(level, x, z, flag, height);
    };
    EXPECT_EQ(GroundFitInput::SampleHeights(*Scenery(1, 0, 1, 1), heights, upper, size, lastPending, 0, 10, 20, 0,
                                            false),
              0);
    EXPECT_TRUE(heights.empty());
}

// Takes an input the whole way. Process comes first because it works out the input's mode and
// footprint, and Finish is called even after a failed job, which then gives an empty pointer. The
// checks use EXPECT because ASSERT cannot be used in a function that returns a value.
SharedPtr<GroundFitOutput> RunJob(const SharedPtr<GroundFitInput>& input, ArchiveStatus expected)
{
    GroundFitRequest request(10, input);
    EXPECT_EQ(request.Process(nullptr, nullptr), ArchiveStatus::Ready);
    SharedPtr<AssetJob> job = request.CreateJob();
    EXPECT_EQ(job->Kind(), 12);
    job->ConnectInput(input);
    EXPECT_EQ(job->Execute(nullptr), expected);
    SharedPtr<AssetObject> result = request.Finish(job->Output());
    return StaticRefCast<GroundFitOutput>(result);
}

TEST(GroundFitRequestTest, TheJobFitsACopy)
{
    // A footprint of 1 x 1 tile takes 1 + 3 = 4 samples each way.
    const std::vector<int32_t> flat(4, 100);
    const HeightGridRows ground(4, flat);
    SharedPtr<Model> source = Source();

    // Mode 0: a plain copy.
    SharedPtr<GroundFitOutput> plain =
        RunJob(GroundFitInput::MakeShared(Scenery(0, 0, 1, 1), Scenery(0, 0, 1, 1), source, 0, 0, ground, {}),
               ArchiveStatus::Ready);
    ASSERT_TRUE(plain && plain->model);
    EXPECT_NE(plain->model.Get(), source.Get());
    EXPECT_EQ(plain->usesMatrix, 0);
    // The placement is zero here, not identity, so it has a meaning only when usesMatrix is 1.
    EXPECT_EQ(plain->placement.m[0], 0.0f);
    EXPECT_EQ(plain->placement.m[15], 0.0f);
    EXPECT_EQ(plain->model->serial, 5);
    EXPECT_EQ(plain->model->meshParts[0]->geometry->positions[0].y, 10.0f);

    // Mode 1: the ground (100 above the base of 30) is added; a new serial.
    SharedPtr<GroundFitOutput> fitted =
        RunJob(GroundFitInput::MakeShared(Scenery(1, 0, 1, 1), Scenery(0, 0, 1, 1), source, 0, 30, ground, {}),
               ArchiveStatus::Ready);
    ASSERT_TRUE(fitted && fitted->model);
    const MeshGeometry& g = *fitted->model->meshParts[0]->geometry;
    // 10 + (100 - 30) = 80, while the source keeps its 10 because only the copy is moved.
    EXPECT_EQ(g.positions[0].y, 80.0f);
    EXPECT_EQ(g.changed, 1);
    EXPECT_NE(fitted->model->serial, 5);
    EXPECT_EQ(source->meshParts[0]->geometry->positions[0].y, 10.0f);

    // Mode 1 without ground: a plain copy.
    SharedPtr<GroundFitOutput> bare =
        RunJob(GroundFitInput::MakeShared(Scenery(1, 0, 1, 1), Scenery(0, 0, 1, 1), source, 0, 30, {}, {}),
               ArchiveStatus::Ready);
    ASSERT_TRUE(bare && bare->model);
    EXPECT_EQ(bare->model->meshParts[0]->geometry->positions[0].y, 10.0f);

    // Mode 3: the model stays, the placement matrix goes with it (flat ground: no tilt, lifted
    // by the ground over the base).
    SharedPtr<GroundFitOutput> placed = RunJob(
        GroundFitInput::MakeShared(Scenery(3, 0x00000808, 1, 1), Scenery(0, 0, 1, 1), source, 0, 30, ground, {}),
        ArchiveStatus::Ready);
    ASSERT_TRUE(placed && placed->model);
    EXPECT_EQ(placed->usesMatrix, 1);
    EXPECT_EQ(placed->model->meshParts[0]->geometry->positions[0].y, 10.0f);
    EXPECT_EQ(placed->placement.m[0], 1.0f);
    EXPECT_EQ(placed->placement.m[15], 1.0f);

    // A finalised source is not copied on a worker.
    SharedPtr<Model> finished = Source();
    finished->state = ModelState::Finalised;
    // Process still answers Ready for this model; the refusal comes from Execute.
    SharedPtr<GroundFitOutput> refused =
        RunJob(GroundFitInput::MakeShared(Scenery(1, 0, 1, 1), Scenery(0, 0, 1, 1), finished, 0, 0, ground, {}),
               ArchiveStatus::NotFound);
    EXPECT_FALSE(refused);
}

} // namespace
} // namespace hvn::test
