#pragma once

#include <cstdint>

namespace hvn {

// Slot counts of the object pools of the asset types (MakePooledShared with these capacities).
// Objects beyond a pool's count come from the heap and go back to it.
namespace AssetPoolSize {

constexpr int32_t kModelRequest = 2048;
constexpr int32_t kModelBuildInput = 2048;
constexpr int32_t kModel = 3072;
constexpr int32_t kModelBuildJob = 2048;
constexpr int32_t kMeshBuildInput = 96;
constexpr int32_t kMeshBuildJob = 192;
constexpr int32_t kPlacedModelJob = 96;
constexpr int32_t kGroundFitJob = 128;
constexpr int32_t kGroundFitInput = 160;
constexpr int32_t kGroundFitOutput = 160;
constexpr int32_t kTerrainBuildInput = 32;
// The terrain build jobs.
constexpr int32_t kTerrainWorkObject = 32;
constexpr int32_t kTerrainBuildResult = 16;
constexpr int32_t kTerrainLevelMeshData = 64;
constexpr int32_t kTerrainWaterMeshData = 32;
constexpr int32_t kTerrainLevelGrids = 64;
constexpr int32_t kSceneObjectDataInput = 32;
constexpr int32_t kSceneObjectDataJob = 16;
constexpr int32_t kSceneObjectDataOutput = 32;
constexpr int32_t kSceneObjectSurfaceRecord = 196;

} // namespace AssetPoolSize

} // namespace hvn
