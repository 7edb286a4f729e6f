/*
 * Samples the ground heights around a placed object and produces a copy of its model fitted to
 * them. SampleHeights fills the height grids first, and MakeShared moves them into an input
 * together with the definitions and the source model. Process then derives the world footprint,
 * fit mode and packed placement from the definitions into that same input, and Execute reads them
 * to bend the copy or work out a matrix for it. Process has to come before Execute: the mode
 * starts at 0, for which the job makes an unfitted copy. Finish gives the result the source
 * model's material bindings.
 */
#include "models/requests/GroundFitRequest.h"

#include "assets/AssetPoolSizes.h"
#include "core/GroundFit.h"
#include "core/PooledShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/PlacedModelBuildJob.h"

#include <numbers>
#include <utility>

namespace hvn {

namespace {

// Never defined: the tags only serve as template arguments that tell one pool's type from
// another's.
struct GroundFitInputPoolTag;
struct GroundFitJobPoolTag;
struct GroundFitOutputPoolTag;

constexpr int32_t kFitTileUnits = 512;
constexpr int32_t kFitPlacementMatrixMode = 3;
// The upper grid is read from level + 1, so the highest level ever queried for it is 3.
constexpr uint8_t kHighestLowerLevel = 2;

// Mode 5 answers true here and in SamplesUpperGround, so it fills both grids; mode 4 needs the
// upper one alone.
bool SamplesLowerGround(int32_t mode)
{
    return mode == 1 || mode == 2 || mode == 3 || mode == 5;
}

bool SamplesUpperGround(int32_t mode)
{
    return mode == 4 || mode == 5;
}

// One point per tile from a tile before the object to a tile past its footprint.
bool FillGrid(HeightGridRows& grid, const GroundHeightQuery& ground, int32_t level, int32_t tileX, int32_t tileZ,
              int32_t tilesX, int32_t tilesZ, bool queryFlag)
{
    // A footprint of n tiles has n + 1 edge points, and one more on each side gives n + 3: two
    // tiles make five points. The assign also discards whatever the grid held before.
    grid.assign(size_t(tilesX + 3), std::vector<int32_t>(size_t(tilesZ + 3), 0));
    for (int32_t i = 0; i < tilesX + 3; ++i) {
        for (int32_t j = 0; j < tilesZ + 3; ++j) {
            // Index 1 is the object's own tile. With tileX 10, i = 0 samples x = 9 * 512 = 4608
            // and i = 1 samples 5120.
            const int32_t x = (tileX - 1 + i) * kFitTileUnits;
            const int32_t z = (tileZ - 1 + j) * kFitTileUnits;
            // An empty query counts as unknown ground. The early return leaves the grid partly
            // filled, and SampleHeights clears it.
            if (!ground || !ground(level, x, z, queryFlag, grid[size_t(i)][size_t(j)]))
                return false;
        }
    }
    return true;
}

// Byte 0 is the lowest. The unsigned cast makes the shift bring in zeros for a negative word;
// index 1 of 0x1234 gives 0x12.
uint32_t ByteOf(int32_t word, uint32_t index)
{
    return (uint32_t(word) >> (8 * index)) & 0xFFu;
}

} // namespace

SharedPtr<GroundFitInput> GroundFitInput::MakeShared(SharedPtr<SceneryDefinition> modeDefinition,
                                                     SharedPtr<SceneryDefinition> sizeDefinition,
                                                     SharedPtr<Model> model, uint8_t rotation, int32_t sampleParam,
                                                     HeightGridRows heights, HeightGridRows upperHeights)
{
    SharedPtr<GroundFitInput> input =
        MakePooledShared<GroundFitInput, AssetPoolSize::kGroundFitInput, GroundFitInputPoolTag>();
    if (!input)
        return input;
    input->modeDefinition = std::move(modeDefinition);
    input->sizeDefinition = std::move(sizeDefinition);
    input->model = std::move(model);
    input->rotation = rotation;
    input->sampleParam = sampleParam;
    input->heights = std::move(heights);
    input->upperHeights = std::move(upperHeights);
    return input;
}

int32_t GroundFitInput::SampleHeights(const SceneryDefinition& modeDefinition, HeightGridRows& heights,
                                      HeightGridRows& upperHeights, const SceneryDefinition& sizeDefinition,
                                      const GroundHeightQuery& ground, int32_t level, int32_t tileX, int32_t tileZ,
                                      uint8_t rotation, bool queryFlag)
{
    int32_t tilesX = sizeDefinition.sizeX;
    int32_t tilesZ = sizeDefinition.sizeY;
    // An odd quarter turn exchanges the sides: a 2 by 3 footprint at rotation 1 is sampled as 3 by
    // 2. Process makes the same exchange for the world sizes, and the two must agree.
    if ((rotation & 1) != 0)
        std::swap(tilesX, tilesZ);
    // A footprint read from a definition could be negative: no grid is made from it.
    if (tilesX < 0 || tilesZ < 0) {
        heights.clear();
        upperHeights.clear();
        return 0;
    }
    // The answer is 1 as well when the mode samples nothing, and a grid the mode does not use is
    // left as the caller passed it.
    const int32_t mode = modeDefinition.modeK;
    bool known = true;
    if (SamplesLowerGround(mode))
        known = FillGrid(heights, ground, level, tileX, tileZ, tilesX, tilesZ, queryFlag);
    // Skipped once the lower grid has failed. Above level 2 the upper grid is not sampled and this
    // is no failure: mode 5 then goes on with the lower grid only.
    if (known && SamplesUpperGround(mode) && level <= kHighestLowerLevel)
        known = FillGrid(upperHeights, ground, level + 1, tileX, tileZ, tilesX, tilesZ, queryFlag);
    if (!known) {
        // Never hand a half-filled grid on.
        heights.clear();
        upperHeights.clear();
        return 0;
    }
    return 1;
}

ArchiveStatus GroundFitJob::Execute(AssetJobScheduler*)
{
    // The cast relies on Process, which hands over a GroundFitInput as the job input.
    const auto* input = static_cast<const GroundFitInput*>(m_input.Get());
    if (input == nullptr || !input->model) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    // Copying a finalised model builds GPU buffers, which only the main thread may do.
    if (!PlacedModelBuildJob::IsUsableTemplate(*input->model))
        return ArchiveStatus::NotFound;
    SharedPtr<Model> copy = MakePooledModel();
    // The fit moves the copy's geometry in place, so it needs a deep copy: the source belongs to
    // the input and is still read by Finish.
    if (!copy || !copy->InitCopy(*input->model, ModelCopyMode::DeepCopy))
        return ArchiveStatus::NotFound;

    SharedPtr<GroundFitOutput> output =
        MakePooledShared<GroundFitOutput, AssetPoolSize::kGroundFitOutput, GroundFitOutputPoolTag>();
    if (!output)
        return ArchiveStatus::NotFound;

    // With mode 0 or no heights at all, the plain copy is published and usesMatrix stays 0.
    const bool hasGround = !input->heights.empty() || !input->upperHeights.empty();
    if (input->mode != 0 && hasGround) {
        const HeightGrid heights(input->heights.data(), input->heights.size());
        const HeightGrid upper(input->upperHeights.data(), input->upperHeights.size());
        if (input->mode == kFitPlacementMatrixMode) {
            constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;
            const int32_t p = input->packedPlacement;
            // Mode 3 leaves the geometry alone and only hands a matrix on. Bytes 0 and 1 of the
            // packed value are scaled by 16, giving 0 to 4080; bytes 2 and 3 count steps of 4
            // degrees, so 45 means 180 degrees, passed as pi radians.
            Matrix44 m;
            BuildPlacementMatrix(m, int32_t(ByteOf(p, 0) * 16), int32_t(ByteOf(p, 1) * 16),
                                 float(ByteOf(p, 2) * 4) * kDegree, float(ByteOf(p, 3) * 4) * kDegree, input->rotation,
                                 heights, input->sampleParam);
            output->placement = m;
            output->usesMatrix = 1;
        } else {
            copy->ComputeBounds();
            copy->ConformToGround(input->mode, input->packedPlacement, input->sizeX, input->sizeZ, input->rotation,
                                  heights, upper, input->sampleParam);
            copy->SetPartsRenderFlag(1);
            // Only this branch changes the geometry, so only here does the copy take a new serial.
            copy->serial = NextModelSerial();
        }
    }
    output->model = std::move(copy);
    m_output = std::move(output);
    return ArchiveStatus::Ready;
}

GroundFitRequest::GroundFitRequest(int32_t priority, SharedPtr<GroundFitInput> input)
    : AssetRequest(AssetKind::kGroundFit, priority)
    , m_input(std::move(input))
{
}

ArchiveStatus GroundFitRequest::Process(ArchiveStore*, ConfigDefinitions*)
{
    GroundFitInput* input = m_input.Get();
    if (input == nullptr || !input->model || !input->modeDefinition || !input->sizeDefinition)
        return ArchiveStatus::NotFound;
    input->sizeX = input->sizeDefinition->sizeX * kFitTileUnits;
    input->sizeZ = input->sizeDefinition->sizeY * kFitTileUnits;
    // With sizes 2 and 3 at rotation 1, sizeX becomes 1536 and sizeZ 1024.
    if (input->rotation == 1 || input->rotation == 3)
        std::swap(input->sizeX, input->sizeZ);
    input->mode = input->modeDefinition->modeK;
    input->packedPlacement = input->modeDefinition->modeKParameter;
    // Handed over last, once the derived fields are written: the job reads this same object, not a
    // copy.
    m_jobInput = m_input;
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> GroundFitRequest::CreateJob()
{
    return MakePooledShared<GroundFitJob, AssetPoolSize::kGroundFitJob, GroundFitJobPoolTag>();
}

// An empty output passes through unchanged. Otherwise the source's bindings replace whatever the
// copy carried.
SharedPtr<AssetObject> GroundFitRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    auto* output = static_cast<GroundFitOutput*>(jobOutput.Get());
    if (output != nullptr && output->model && m_input && m_input->model)
        output->model->materialBindings = m_input->model->materialBindings;
    return jobOutput;
}

} // namespace hvn
