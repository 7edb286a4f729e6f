#pragma once

#include "assets/AssetJob.h"
#include "assets/AssetObject.h"
#include "assets/AssetRequest.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class Model;
class SceneryDefinition;

// Ground heights under a footprint, stored as HeightGrid reads them: one row per 512-unit step
// along x, each with one height per step along z, starting one tile before the object's tile.
using HeightGridRows = std::vector<std::vector<int32_t>>;

// Answers the ground height at world point (x, z) of a level into `height`, or false while the
// ground there is not known yet. `queryFlag` is handed through.
using GroundHeightQuery = std::function<bool(int32_t level, int32_t x, int32_t z, bool queryFlag, int32_t& height)>;

// What a ground fit reads: the object's definitions (fit mode and packed placement; footprint),
// the model to fit, its quarter turns, the base height of the samples and the sampled grids.
// Written on the main thread before the request is pushed; only read by the job.
class GroundFitInput final : public AssetObject {
public:
    SharedPtr<SceneryDefinition> modeDefinition;
    SharedPtr<SceneryDefinition> sizeDefinition;
    SharedPtr<Model> model;
    uint8_t rotation = 0;
    int32_t sampleParam = 0;
    HeightGridRows heights;
    HeightGridRows upperHeights;
    // Set by GroundFitRequest::Process.
    int32_t sizeX = 0;
    int32_t sizeZ = 0;
    int32_t mode = 0;
    int32_t packedPlacement = 0;

    // A new input from the pool of 160 (the heap past it), the grids moved in.
    [[nodiscard]] static SharedPtr<GroundFitInput> MakeShared(SharedPtr<SceneryDefinition> modeDefinition,
                                                              SharedPtr<SceneryDefinition> sizeDefinition,
                                                              SharedPtr<Model> model, uint8_t rotation,
                                                              int32_t sampleParam, HeightGridRows heights,
                                                              HeightGridRows upperHeights);

    // Samples the ground the fit mode needs around the object's tile: the grid of `level` for
    // modes 1, 2, 3 and 5, of the level above for modes 4 and 5 (levels up to 2), each one point
    // per tile over the footprint (turned by the rotation) and a tile beyond it on every side.
    // 1 when every sample was known; 0 with both grids empty as soon as one is not.
    [[nodiscard]] static int32_t SampleHeights(const SceneryDefinition& modeDefinition, HeightGridRows& heights,
                                               HeightGridRows& upperHeights, const SceneryDefinition& sizeDefinition,
                                               const GroundHeightQuery& ground, int32_t level, int32_t tileX,
                                               int32_t tileZ, uint8_t rotation, bool queryFlag);
};

// The fitted copy: the model, and for fit mode 3 the placement matrix it is to be drawn with
// (zero otherwise).
class GroundFitOutput final : public AssetObject {
public:
    SharedPtr<Model> model;
    Matrix44 placement {{0.0f}};
    uint8_t usesMatrix = 0;
};

// The asset job of kind 12: makes the fitted copy on a worker.
class GroundFitJob final : public AssetJob {
public:
    static constexpr int32_t kKind = AssetKind::kGroundFit;

    [[nodiscard]] int32_t Kind() const override { return kKind; }
    // No input or model: an empty output, Ready. A source model that is finalised (or whose float
    // positions are gone) cannot be copied off the main thread: NotFound. Otherwise a deep copy,
    // fitted by its mode (3: the placement matrix is worked out and handed on; 1, 2, 4, 5: the
    // heights follow the grids, the geometry is marked changed and takes the next serial).
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;
};

// The asset request of kind 12: a copy of a scenery model fitted to the ground under it.
class GroundFitRequest final : public AssetRequest {
public:
    GroundFitRequest(int32_t priority, SharedPtr<GroundFitInput> input);

    // NotFound without the input, its model or either definition; else the footprint in world
    // units (x and z exchanged for odd rotations), the mode and packed placement, and Ready.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    // Gives a fitted model the source model's material bindings; answers the output.
    [[nodiscard]] SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_input.Get(); }

    [[nodiscard]] GroundFitInput* Input() const { return m_input.Get(); }

private:
    SharedPtr<GroundFitInput> m_input;
};

} // namespace hvn
