#pragma once

#include "assets/AssetRequest.h"
#include "core/SharedPtr.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainTiles.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class MaterialTable;
class TextureManager;
struct AtlasBinding;

// The request of kind 30: gathers on the main thread what the terrain build job of one square
// needs (the terrain files, the tile definitions they name, the material records and the
// per-level atlas bindings of those materials) in stages, each done once, and answers Pending
// until all are done. Main thread only; the job sees the input only after Ready.
class TerrainBuildRequest final : public AssetRequest {
public:
    static constexpr uint32_t kTerrainArchive = 5;
    static constexpr uint32_t kTerrainFile = 5;

    // `materials` and `textures` belong to the renderer and outlive the request; without them
    // the input carries no material records and the levels no atlas bindings.
    TerrainBuildRequest(int32_t priority, int32_t squareX, int32_t squareZ, SharedPtr<TerrainChunkMap> chunkMap,
                        SharedPtr<std::vector<FlowArea>> flowAreas, uint8_t overrideFlag,
                        const MaterialTable* materials, TextureManager* textures);
    ~TerrainBuildRequest() override;

    // Tile entries of the terrain files one slice of Process scans (ProcessInSlices): a square's
    // file has up to four blocks of 4,356.
    static constexpr size_t kScanEntriesPerSlice = 1024;

    // Pending while files, definitions or materials are still coming; NotFound when a terrain
    // file is missing or malformed; Ready with the job input set. In slices, a call scans at
    // most kScanEntriesPerSlice entries, or resolves the definitions, or binds the materials
    // and builds the slot maps, and answers Pending with a slice left until all is done.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    // Each level mesh of the output takes the request's atlas binding of its level.
    [[nodiscard]] SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_input.Get(); }

    // Group of a square's terrain file in archive 5.
    [[nodiscard]] static uint32_t TerrainGroup(int32_t squareX, int32_t squareZ)
    {
        return (uint32_t(squareZ) << 7) | uint32_t(squareX);
    }

    [[nodiscard]] const SharedPtr<TerrainBuildInput>& Input() const { return m_input; }
    [[nodiscard]] const TerrainIdSets& LayerIds() const { return m_layerIds; }
    [[nodiscard]] const TerrainIdSets& BaseIds() const { return m_baseIds; }
    [[nodiscard]] const TerrainIdSets& MaterialIds() const { return m_materialIds; }
    [[nodiscard]] const SharedPtr<AtlasBinding>& LevelBinding(int32_t level) const
    {
        return m_atlasBindings[size_t(level)];
    }

private:
    [[nodiscard]] ArchiveStatus FetchFiles(ArchiveStore* archive);
    // One walk over a kind of ids; true when none of them is still loading.
    template <typename Definition>
    bool ResolveDefinitions(ConfigDefinitions& definitions, uint32_t type, const TerrainIdSets& ids,
                            std::vector<SharedRef<Definition>>& out);
    void BindMaterials();
    void BuildSlotMaps();

    const MaterialTable* m_materials;
    TextureManager* m_textures;
    std::vector<DataBlockRef> m_fetched;
    // The scan of file m_scanFile, begun when m_scanBegun.
    TerrainTileScan m_scan;
    size_t m_scanFile = 0;
    bool m_scanBegun = false;
    bool m_scanned = false;
    TerrainIdSets m_layerIds;
    TerrainIdSets m_baseIds;
    bool m_layersResolved = false;
    bool m_basesResolved = false;
    TerrainIdSets m_materialIds;
    bool m_atlasBound = false;
    bool m_slotMapsBuilt = false;
    std::array<SharedPtr<AtlasBinding>, kTerrainLevelCount> m_atlasBindings;
    SharedPtr<TerrainBuildInput> m_input;
};

}
