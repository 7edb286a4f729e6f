/*
 * Turns the terrain files of one square into a mesh per level plus a water mesh for level 0.
 * Execute drives it: files are decoded into tile grids, the grids fill the level cells, linked
 * cells are grouped, and the meshes are built from those. The two fill methods translate surface
 * and base definitions into terrain attributes, tinting colours with the material records gathered
 * in the input. Decoded grids and level cells stay in the job between runs until
 * ReleaseWorkBuffers drops them.
 */
#include "models/terrain/TerrainBuildJob.h"

#include "assets/AssetPoolSizes.h"
#include "core/HslToRgbTable.h"
#include "core/PooledShared.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "textures/MaterialRecord.h"

#include <algorithm>

namespace hvn {

namespace {

// Declared but never defined: they serve only as type arguments that keep the MakePooledShared
// instantiations apart.
struct TerrainBuildJobPoolTag;
struct TerrainBuildInputPoolTag;
struct TerrainBuildResultPoolTag;
struct TerrainLevelMeshDataPoolTag;
struct TerrainWaterMeshDataPoolTag;

// The grey that tinted terrain materials move towards.
constexpr int32_t kTerrainGrey = 74;

// How far a tinted material moves terrain colours towards grey, 0..255.
int32_t TintAmount(const MaterialRecord& record)
{
    if (record.altLayout == 0)
        return record.greyAmount;
    // The blend is inverted, so a layerBlend of 0.25 gives 0.75 * 255 = 191; the clamp keeps
    // values outside 0..1 within the byte that greyAmount stores.
    return std::clamp(int32_t((1.0f - record.layerBlend) * 255.0f), 0, 255);
}

} // namespace

SharedPtr<TerrainBuildInput> MakeTerrainBuildInput()
{
    return MakePooledShared<TerrainBuildInput, AssetPoolSize::kTerrainBuildInput, TerrainBuildInputPoolTag>();
}

SharedPtr<TerrainBuildJob> MakeTerrainBuildJob()
{
    return MakePooledShared<TerrainBuildJob, AssetPoolSize::kTerrainWorkObject, TerrainBuildJobPoolTag>();
}

TerrainBuildJob::TerrainBuildJob(SharedPtr<TerrainBuildInput> input)
{
    if (input)
        m_input = StaticRefCast<AssetObject>(input);
}

// Expects amount in 0..255, as TintAmount gives it if the record's own grey is in that range; a
// larger one than 256 would make the unsigned weight wrap. The blend comes first, then the
// brightening.
uint32_t BlendTowardsGrey(uint32_t rgb, int32_t grey, int32_t amount, int32_t brightness)
{
    uint32_t channels[3] = { (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF };
    if (amount != 0) {
        // The grey is on a scale of 128, so it is doubled to a channel value: 74 becomes 148. With
        // amount 128, a channel of 200 then ends at (200 * 128 + 148 * 128) >> 8 = 174.
        uint32_t target = grey >= 128 ? 255u : uint32_t(uint8_t(2 * grey));
        for (uint32_t& c : channels)
            c = (c * uint32_t(256 - amount) + target * uint32_t(amount)) >> 8;
    }
    if (brightness != 0) {
        // Capping the product at 0xFFFF before the shift saturates the channel at 255 instead of
        // letting it wrap: 200 with brightness 128 gives 76800, capped to 65535, so 255.
        for (uint32_t& c : channels)
            c = std::min<uint32_t>(c * uint32_t(brightness + 256), 0xFFFF) >> 8;
    }
    return ((channels[0] & 0xFF) << 16) | ((channels[1] & 0xFF) << 8) | (channels[2] & 0xFF);
}

// Returns whether the layer names a material; the colour is filled in either way. The tint fields
// of the output are written only for a tinted material and otherwise keep what the caller had
// there.
bool TerrainBuildJob::FillFromLayerDefinition(const TileLayerDefinition& definition, TerrainAttributes& out) const
{
    const TerrainBuildInput* input = BuildInput();
    uint32_t c = definition.colour;
    out.plainColour = c;
    if (definition.textureId != -1 && input != nullptr) {
        auto found = input->textureInfo.find(definition.textureId);
        const MaterialRecord* record = found != input->textureInfo.end() ? found->second : nullptr;
        if (record != nullptr && record->greyTint != 0) {
            int32_t amount = TintAmount(*record);
            // Colours carry alpha in the low byte, so it is shifted out for the blend and put back
            // unchanged; visibility depends on it.
            c = (BlendTowardsGrey(c >> 8, kTerrainGrey, amount, record->brightness) << 8) | (c & 0xFF);
            out.attributeA = record->attributeA;
            out.greyAmount = uint8_t(amount);
            out.brightness = record->brightness;
        }
    }
    out.colour = c;
    out.textureId = definition.textureId;
    out.textureScale = definition.textureScale;
    out.priority = definition.byteSetting11;
    uint8_t overrides = input != nullptr ? input->overrideFlag : 0;
    // Both the input's flag and the definition's must agree, and the result goes to the job's copy
    // only.
    out.mayOverride = overrides != 0 && definition.flagCleared10 ? 1 : 0;
    return out.textureId != -1;
}

bool TerrainBuildJob::FillFromBaseDefinition(const TileBaseDefinition& definition, TerrainAttributes& out,
                                             uint16_t hsl) const
{
    const TerrainBuildInput* input = BuildInput();
    const uint32_t* table = HslToRgbTable();
    if (table == nullptr)
        table = BuildHslToRgbTable();
    // The upper nine bits pass unchanged while the low seven are scaled by 74/127, so 127 becomes
    // 74 and 64 becomes 37.
    uint32_t index = (uint32_t(hsl) & 0xFF80u) | ((uint32_t(hsl) & 0x7Fu) * uint32_t(kTerrainGrey) / 127u);
    uint32_t rgb = table != nullptr ? table[index] & 0xFFFFFF : 0;
    // Alpha is always full, so a filled base counts as visible even when it has no material.
    uint32_t c = (rgb << 8) | 0xFF;
    out.plainColour = c;
    if (definition.id2 != -1 && input != nullptr) {
        auto found = input->textureInfo.find(definition.id2);
        const MaterialRecord* record = found != input->textureInfo.end() ? found->second : nullptr;
        if (record != nullptr && record->greyTint != 0) {
            int32_t amount = TintAmount(*record);
            c = (BlendTowardsGrey(rgb, kTerrainGrey, amount, record->brightness) << 8) | 0xFF;
            out.attributeA = record->attributeA;
            out.greyAmount = uint8_t(amount);
            out.brightness = record->brightness;
        }
    }
    out.colour = c;
    out.textureId = definition.id2;
    out.textureScale = definition.scale3;
    // Zero ranks a base above the default record's -1, and below layers with a positive priority.
    out.priority = 0;
    out.mayOverride = input != nullptr ? input->overrideFlag : 0;
    return out.textureId != -1;
}

bool TerrainBuildJob::DecodeTerrainTiles()
{
    const TerrainBuildInput* input = BuildInput();
    tileGrids.clear();
    if (input == nullptr)
        return true;
    // One grid per file, in the same order, so a chunk's sourceFile index fits both. Execute also
    // compares this size to tell whether decoding has been done.
    tileGrids.resize(input->files.size());
    bool wellFormed = true;
    for (size_t i = 0; i < input->files.size(); ++i) {
        const DataBlockRef& file = input->files[i];
        // A null file leaves its grid as constructed and is not an error; a malformed one fails
        // the whole call, though the remaining files are still decoded.
        if (file && !DecodeTerrainTileFile(file->Bytes(), tileGrids[i]))
            wellFormed = false;
    }
    return wellFormed;
}

// Without an input the job finishes as Ready with no output. Otherwise the output is replaced only
// once all meshes are built, or cleared when decoding fails.
ArchiveStatus TerrainBuildJob::Execute(AssetJobScheduler*)
{
    const TerrainBuildInput* input = BuildInput();
    if (input == nullptr) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    if (tileGrids.size() != input->files.size()) {
        gridSize = 64;
        tilesPerCell = 1;
        if (!DecodeTerrainTiles()) {
            // A malformed file builds nothing; the grids are dropped so a later run decodes again.
            tileGrids.clear();
            m_output.Reset();
            return ArchiveStatus::NotFound;
        }
    }
    // Cells left from an earlier run are reused, so the filling and grouping happen once until the
    // work buffers are released.
    if (levels.empty()) {
        FillLevelGrids();
        GroupLinkedCells();
    }

    SharedPtr<TerrainBuildResult> result
        = MakePooledShared<TerrainBuildResult, AssetPoolSize::kTerrainBuildResult, TerrainBuildResultPoolTag>();
    for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
        // A level without grids keeps a null entry in the result.
        TerrainLevelGrids* grids = Level(level);
        if (grids == nullptr)
            continue;
        SharedPtr<TerrainLevelMeshData> record = MakePooledShared<TerrainLevelMeshData, AssetPoolSize::kTerrainLevelMeshData,
                                                                  TerrainLevelMeshDataPoolTag>();
        result->levels[size_t(level)] = record;
        const SharedPtr<TextureSlotMap>& slots = input->textureSlotMaps[size_t(level)];
        BuildLevelMesh(*grids, level, int32_t(gridSize), slots.Get(), *record);
    }
    // Water is built from the finished level 0 mesh, so it has to follow the loop. That mesh
    // exists only if Level(0) gave grids, which makes the dereference below valid.
    if (result->levels[0]) {
        result->water = MakePooledShared<TerrainWaterMeshData, AssetPoolSize::kTerrainWaterMeshData,
                                         TerrainWaterMeshDataPoolTag>();
        static const std::vector<FlowArea> kNoFlowAreas;
        const std::vector<FlowArea>& flows = input->flowAreas ? *input->flowAreas : kNoFlowAreas;
        BuildWaterMesh(*result->levels[0], *Level(0), int32_t(gridSize), flows, *result->water);
    }
    m_output = StaticRefCast<AssetObject>(result);
    return ArchiveStatus::Ready;
}

void TerrainBuildJob::ReleaseWorkBuffers()
{
    // The result's records share the height and flag grids they need; the cells are the job's.
    std::vector<TerrainTileGrids>().swap(tileGrids);
    // Swapping with a temporary frees the storage, which clear() need not do. Both lists end up
    // empty, so a later Execute with files decodes and fills again.
    std::vector<SharedPtr<TerrainLevelGrids>>().swap(levels);
}

}
