#pragma once

#include "assets/AssetJob.h"
#include "core/SharedPtr.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainCell.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainTiles.h"
#include "models/terrain/TerrainWater.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// What the terrain build of one square makes: one mesh record per level that has tiles and
// the water surface of level 0.
class TerrainBuildResult final : public AssetObject {
public:
    std::array<SharedPtr<TerrainLevelMeshData>, kTerrainLevelCount> levels;
    // Empty when level 0 has no mesh record.
    SharedPtr<TerrainWaterMeshData> water;
};

// Colour `rgb` (0xRRGGBB) moved `amount` / 256 of the way to grey level `grey` (255 from 128
// up, else twice `grey` in a byte), then brightened by (brightness + 256) / 256 with every
// channel capped. Both 0 leave the colour as it is. Any thread.
[[nodiscard]] uint32_t BlendTowardsGrey(uint32_t rgb, int32_t grey, int32_t amount, int32_t brightness);

// The asset job of kind 30: decodes a square's terrain files, fills one cell grid per level,
// groups the linked cells into regions and builds the level meshes and the water surface.
// Made on the main thread by the request; run on one asset worker at a time. The grids it keeps
// hold shape processors of the thread that filled them, so a job runs its steps on one thread.
class TerrainBuildJob final : public AssetJob {
public:
    static constexpr int32_t kKind = 30;
    // Height units per step of a tile's height byte and per missing level.
    static constexpr int32_t kHeightStep = 32;
    static constexpr int32_t kLevelHeight = 960;

    TerrainBuildJob() = default;
    // The job's own reference to an input, for callers that run it without a queue.
    explicit TerrainBuildJob(SharedPtr<TerrainBuildInput> input);

    [[nodiscard]] int32_t Kind() const override { return kKind; }
    // Decodes and fills what is missing, then builds a new result into the output. Ready, with
    // the output cleared, when there is no input; NotFound, with the output cleared, when a
    // terrain file is malformed.
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;
    // Drops the decoded tiles and the level grids (the cells, a few megabytes a square) once the
    // queue is done with the job; a job run again by its own caller keeps them.
    void ReleaseWorkBuffers() override;

    // Decodes every input file into `tileGrids` (replacing them) at full detail. False when a
    // file is malformed.
    [[nodiscard]] bool DecodeTerrainTiles();
    // Fills `levels` with exactly four entries; a level that no tile reaches stays empty.
    void FillLevelGrids();
    // Gives every connected region of linked cells of a level its id, 2 upwards per level.
    void GroupLinkedCells();

    // Ground height on level `level` at corner (x, z) of a tile with height byte `h`.
    [[nodiscard]] int32_t BaseHeight(int32_t level, int32_t x, int32_t z, int32_t h, bool extended) const;
    [[nodiscard]] int32_t SecondHeight(int32_t level, int32_t x, int32_t z, int32_t h2) const;
    // Fill `out` from a definition; true when it has a material.
    bool FillFromLayerDefinition(const TileLayerDefinition& definition, TerrainAttributes& out) const;
    bool FillFromBaseDefinition(const TileBaseDefinition& definition, TerrainAttributes& out, uint16_t hsl) const;
    // Whether the ground at (x, z) goes on above the linked level at or below `level`: the
    // presence of the cell on the first existing level above the flagged one.
    [[nodiscard]] uint8_t HasCellAbove(int32_t level, int32_t x, int32_t z) const;
    // Copies cell (fromX, fromZ) of `sourceLevel` (-999: `level`) into the unused border cell
    // (toX, toZ) of `level` at `height`.
    void CopyBorderCell(int32_t level, int32_t fromX, int32_t fromZ, int32_t toX, int32_t toZ, int32_t height,
                        int32_t sourceLevel = -999);

    [[nodiscard]] const TerrainBuildInput* BuildInput() const
    {
        return static_cast<const TerrainBuildInput*>(m_input.Get());
    }

    uint32_t gridSize = 0;
    int32_t tilesPerCell = 0;
    std::vector<TerrainTileGrids> tileGrids;
    std::vector<SharedPtr<TerrainLevelGrids>> levels;
    int32_t nextGroupId = 0;

private:
    struct TileSource;
    [[nodiscard]] bool FindTileSource(int32_t level, int32_t x, int32_t z, TileSource& source) const;
    void FillLevel(int32_t level, std::vector<uint8_t>& sourced);
    void DressCell(TerrainCell& cell, int32_t level, int32_t x, int32_t z, const TileRecord& tile,
                   uint8_t chunkRotation) const;
    void ChooseSplitDiagonals(TerrainLevelGrids& grids) const;
    void CompleteBorders(int32_t level, const std::vector<uint8_t>& sourced);
    [[nodiscard]] TerrainLevelGrids* Level(int32_t level) const
    {
        return level >= 0 && size_t(level) < levels.size() ? levels[size_t(level)].Get() : nullptr;
    }
};

// A new job from the pool of 32 (the heap when it is full). Main thread.
[[nodiscard]] SharedPtr<TerrainBuildJob> MakeTerrainBuildJob();

}
