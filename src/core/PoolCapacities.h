#pragma once

#include <cstdint>

namespace hvn {

// Slot counts of the per-type object pools. Each pool reserves all of its slots on first use and
// never grows; objects beyond the count come from the heap.
namespace PoolCapacity {

constexpr int32_t kAnimator = 4096;
constexpr int32_t kModelWorkObject = 64;
constexpr int32_t kFrameWorldRecord = 4096;
constexpr int32_t kPooledSceneNode = 128;
constexpr int32_t kArchiveCacheStoreEntry = 16192;
constexpr int32_t kAudioStreamRegistryEntry = 8;
constexpr int32_t kNetworkMessageRecord = 16; // three pools of this size
constexpr int32_t kScriptEngineRecord = 64;
constexpr int32_t kDefinitionEntryFirstKind = 320;
constexpr int32_t kDefinitionEntrySecondKind = 1024;
constexpr int32_t kDefinitionEntryThirdKind = 256;
constexpr int32_t kDecoderObject = 512;
constexpr int32_t kServerMessageRecord = 128;
constexpr int32_t kMiniMenuOption = 48;
constexpr int32_t kSubInterfaceLink = 128;
constexpr int32_t kModel = 3072;
constexpr int32_t kRenderRequestRecord = 4096;
constexpr int32_t kComponentType0 = 7168;
constexpr int32_t kComponentType3 = 4096;
constexpr int32_t kComponentType4 = 6144;
constexpr int32_t kComponentType5 = 20480;
constexpr int32_t kComponentType6 = 48;
constexpr int32_t kComponentType9 = 256;
constexpr int32_t kComponentType10 = 256;
constexpr int32_t kComponentType11 = 7168;
constexpr int32_t kComponentType12 = 128;
constexpr int32_t kComponentType13 = 128;
constexpr int32_t kComponentType15 = 7168;
constexpr int32_t kComponentType16 = 128;
// One pool per asset-job class, in job-class order.
constexpr int32_t kAssetJob[13] = { 96, 192, 96, 400, 2048, 160, 128, 160, 32, 16, 64, 32, 64 };
constexpr int32_t kMapSquareSceneData = 96;
constexpr int32_t kWorkerFrameJob = 96;
constexpr int32_t kAssetCacheRecord = 256;
constexpr int32_t kMeshBuildRecord = 32768;
constexpr int32_t kEffectEntity = 256;
constexpr int32_t kPathEffect = 128;
// Model parts, their shared geometries and the models' attachment records.
constexpr int32_t kMeshPart = 10240;
constexpr int32_t kQuadBatchPart = 640;
constexpr int32_t kMeshGeometry = 15360;
constexpr int32_t kQuadGeometry = 512;
constexpr int32_t kModelAnchor = 768;

// The scene's pooled objects.
constexpr int32_t kMapSquare = 32;
constexpr int32_t kTerrainEntity = 32;
constexpr int32_t kPlacementSetEntity = 32;
constexpr int32_t kSquareEnvironmentRequest = 48;
constexpr int32_t kEnvironmentRecord = 48;
constexpr int32_t kTerrainAssetRequest = 32;
constexpr int32_t kSceneryAssetRequest = 96;
constexpr int32_t kModelPlacementAssetRequest = 160;
constexpr int32_t kPlacementSetAssetRequest = 16;
constexpr int32_t kPlacedItemPreRenderRequest = 196;
constexpr int32_t kSceneryPlacement = 98304;
constexpr int32_t kPointLightRecord = 1024;
constexpr int32_t kItemObjectEntity = 2048;
constexpr int32_t kSquareLightEntity = 128;
constexpr int32_t kPlacedObjectEntity = 1024;
constexpr int32_t kPlacementRecord = 128;
constexpr int32_t kPlacementOverrides = 32;

}

}
