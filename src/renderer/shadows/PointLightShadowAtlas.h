#pragma once

#include "gl/GpuResource.h"
#include "gl/RenderTargetSet.h"
#include "gl/SamplerState.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "shaders/AtlasGrid.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
class PointLightShadowAtlas;

// What a point-light shadow quality level asks for.
struct PointLightShadowSettings {
    uint32_t maxLights = 4;
    // Tile-size levels: level k tiles are baseTileSize >> k texels.
    uint32_t levelCount = 4;
    uint32_t baseTileSize = 1024;
    uint32_t depthBits = 16;
    float word4 = 0.85f;
    float maxDistance = 12500.0f;
    std::array<float, 2> word6To7 {500.0f, -0.1f};
    std::array<float, 4> levelDepthOffsets {-0.02f, -0.0225f, -0.025f, -0.0275f};
    std::array<float, 3> word12To14 {1.1f, 4.0f, 1.0f};
    uint8_t word15 = 0;
    uint32_t filterQuality = 4;
    float word17 = 1.0f;

    // The record of a quality level (any level outside 0..3 gets the last row's values).
    [[nodiscard]] static PointLightShadowSettings ForLevel(int32_t level);
};

// The cell grid a quality level needs: `cellSize` texels per cell, `gridWidth` cells a side, the
// texture side that holds them.
struct PointLightGridSize {
    uint32_t cellSize = 0;
    uint32_t gridWidth = 0;
    uint32_t cellCount = 0;
    uint32_t textureSize = 0;
};
// Cells for six faces of every light at every tile level, rounded up to a square power-of-two
// grid. Zero sizes give an empty grid.
[[nodiscard]] PointLightGridSize SizePointLightGrid(int32_t level, const PointLightShadowSettings& settings);

// The six face tiles of one tile level: cell position and side in texels.
struct ShadowTile {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t side = 0;
};
struct ShadowTileSet {
    std::array<ShadowTile, 6> tiles {};
};

// One shadowed point light: its tiles in the atlas and its six cube-face passes.
class PointLightShadow {
public:
    PointLightShadow(PointLightShadowAtlas* atlas, uint32_t entryId);
    ~PointLightShadow();
    PointLightShadow(const PointLightShadow&) = delete;
    PointLightShadow& operator=(const PointLightShadow&) = delete;

    // Gives the entry back to its atlas; nothing without one.
    void Release();

    PointLightShadowAtlas* owner = nullptr;
    std::vector<ShadowTileSet> tileSets;
    std::array<std::unique_ptr<PointLightShadowFacePass>, 6> facePasses;
    int32_t currentLevel = -1;
    uint32_t id = 0;
    bool enabled = true;
    // 0 keeps each face projection's own near and far planes.
    int32_t fitDepthRange = 1;
    float word5 = 0.5f;
    float strength = 1.0f;
};

// The point-light shadow atlas "PointLightShadowMapAtlas": one depth target cut into cells, the
// fixed pool of shadowed-light entries, the live entries and the free ids. Entries are released
// under the atlas's mutex (scene teardown may do it); everything else on the main thread.
class PointLightShadowAtlas final : public GpuResource {
public:
    static constexpr uint32_t kTexture2D = 0x0DE1;

    PointLightShadowAtlas(RenderTargetSet* targets, const DeviceCapabilities& caps);
    ~PointLightShadowAtlas() override;

    // A quality change: a new grid and pool (old entries destroyed), ids 0..maxLights-1 free,
    // then the target; the settings are taken only when that succeeded.
    [[nodiscard]] bool ApplyLevel(int32_t level);
    // Creates the target for the current grid; false (every cell free) without a grid or target.
    [[nodiscard]] bool Allocate(uint32_t depthBits);
    // Frees the entry's cells and id and destroys it; nothing for a null entry, one already
    // released, or one of another atlas. On a thread other than the one that made the atlas the
    // entry's passes (which live in the process-wide pass list) are destroyed later, by the next
    // TakeEntry, ApplyLevel or DestroyRetired on the atlas's own thread.
    void Release(PointLightShadow* entry);
    // Destroys the entries released from other threads. The atlas's thread.
    void DestroyRetired();
    [[nodiscard]] size_t RetiredCount();

    // Takes the last free id and a pool block; null when none is left. Main thread.
    [[nodiscard]] PointLightShadow* TakeEntry();
    // Places the six face tiles of one level (side `side` texels each) for the entry, first fit;
    // false (nothing placed) when the grid has no room for all six.
    [[nodiscard]] bool PlaceFaceTiles(PointLightShadow& entry, uint32_t side);

    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

    [[nodiscard]] std::mutex& Mutex() { return m_mutex; }
    [[nodiscard]] const PointLightShadowSettings& Settings() const { return m_settings; }
    [[nodiscard]] AtlasGrid* Grid() const { return m_grid.get(); }
    [[nodiscard]] const RenderTargetPtr& Target() const { return m_target; }
    [[nodiscard]] const std::vector<PointLightShadow*>& ActiveShadows() const { return m_active; }
    [[nodiscard]] const std::vector<uint64_t>& FreeIds() const { return m_freeIds; }
    [[nodiscard]] const SamplerState& Sampler() const { return m_sampler; }

private:
    void ReleaseTarget();
    void FreeAllCells();
    [[nodiscard]] bool IsLiveBlock(const PointLightShadow* entry) const;
    void DestroyEntries();

    PointLightShadowSettings m_settings;
    RenderTargetSet* m_targets = nullptr;
    const DeviceCapabilities& m_caps;
    RenderTargetPtr m_target;
    std::unique_ptr<AtlasGrid> m_grid;
    // One block per light; a null block is free.
    std::vector<std::unique_ptr<PointLightShadow>> m_pool;
    std::mutex m_mutex;
    std::vector<PointLightShadow*> m_active;
    std::vector<uint64_t> m_freeIds;
    // Released by other threads, waiting for the atlas's thread to destroy them.
    std::vector<std::unique_ptr<PointLightShadow>> m_retired;
    std::thread::id m_ownerThread;
    SamplerState m_sampler;
};

}
