/*
 * Collects, in stages that can be resumed, the input that the terrain build job of one square
 * reads. Process drives it: fetch the files, scan them for definition ids, resolve those ids, bind
 * the materials they name, then build the slot maps. Each stage reads what an earlier one left in
 * the id sets or in m_input, so the order is fixed, and flags on the request let a later call
 * continue where the last one stopped. The input becomes the job input after the last stage.
 * Finish then puts the atlas bindings, which stay with the request meanwhile, on the finished
 * meshes.
 */
#include "models/terrain/TerrainBuildRequest.h"

#include "archive/ArchiveStore.h"
#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "models/terrain/TerrainBuildJob.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"

#include <cstdint>
#include <set>
#include <utility>

namespace hvn {

namespace {

// Definition types of the registry that tiles name.
constexpr uint32_t kBaseDefinitionType = 1;
constexpr uint32_t kLayerDefinitionType = 4;
constexpr uint8_t kTerrainRequestClass = 1;

// Overloads, so that ResolveDefinitions can serve both definition types; -1 stands for no
// material.
int32_t MaterialIdOf(const TileLayerDefinition& definition) { return definition.textureId; }
int32_t MaterialIdOf(const TileBaseDefinition& definition) { return definition.id2; }

} // namespace

// The input may come back null; the shared arguments are then not kept and Process answers
// NotFound.
TerrainBuildRequest::TerrainBuildRequest(int32_t priority, int32_t squareX, int32_t squareZ,
                                         SharedPtr<TerrainChunkMap> chunkMap,
                                         SharedPtr<std::vector<FlowArea>> flowAreas, uint8_t overrideFlag,
                                         const MaterialTable* materials, TextureManager* textures)
    : AssetRequest(AssetKind::kTerrainBuild, priority)
    , m_materials(materials)
    , m_textures(textures)
    , m_input(MakeTerrainBuildInput())
{
    if (m_input) {
        m_input->squareX = squareX;
        m_input->squareZ = squareZ;
        m_input->chunkMap = std::move(chunkMap);
        m_input->flowAreas = std::move(flowAreas);
        m_input->overrideFlag = overrideFlag;
    }
}

// Defined here because the header only forward-declares AtlasBinding, which the binding pointers
// refer to.
TerrainBuildRequest::~TerrainBuildRequest() = default;

// Fills m_input->files or leaves it untouched: one file per source square with a chunk map, the
// square's own file without one. A map that lists no source squares is Ready with no files, even
// without an archive handle. As an example of the group number, square (50, 50) gives 50 * 128 +
// 50 = 6450.
ArchiveStatus TerrainBuildRequest::FetchFiles(ArchiveStore* archive)
{
    ArchiveHandle* handle = archive != nullptr ? archive->Handles().Find(kTerrainArchive) : nullptr;
    const TerrainChunkMap* map = m_input->chunkMap.Get();
    if (map != nullptr) {
        if (map->sourceSquares.empty())
            return ArchiveStatus::Ready;
        if (handle == nullptr)
            return ArchiveStatus::NotFound;
        // Every round fetches all the files again; only a complete round is kept.
        m_fetched.assign(map->sourceSquares.size(), DataBlockRef());
        bool complete = true;
        // Entry i is the file of sourceSquares[i], and this order must stay, because chunks name
        // their source by file index. A pending file does not end the loop, so the remaining files
        // are asked for in the same round.
        for (size_t i = 0; i < map->sourceSquares.size(); ++i) {
            auto [x, z] = map->sourceSquares[i];
            ArchiveStatus status = archive->FetchFile(m_fetched[i], *handle, TerrainGroup(x, z), kTerrainFile,
                                                      kTerrainRequestClass, FetchUrgent);
            if (status == ArchiveStatus::NotFound) {
                m_fetched.clear();
                return ArchiveStatus::NotFound;
            }
            if (status != ArchiveStatus::Ready)
                complete = false;
        }
        if (!complete) {
            m_fetched.clear();
            return ArchiveStatus::Pending;
        }
        // A non-empty list also tells Process not to fetch again.
        m_input->files.swap(m_fetched);
        m_fetched.clear();
        return ArchiveStatus::Ready;
    }
    if (handle == nullptr)
        return ArchiveStatus::NotFound;
    DataBlockRef file;
    ArchiveStatus status = archive->FetchFile(file, *handle, TerrainGroup(m_input->squareX, m_input->squareZ),
                                              kTerrainFile, kTerrainRequestClass, FetchUrgent);
    if (status != ArchiveStatus::Ready)
        return status;
    m_input->files.push_back(std::move(file));
    return ArchiveStatus::Ready;
}

// Turns the ids of all levels into one list without duplicates and notes the materials of each
// level on the way. It may run several times until nothing is pending; the material ids go into
// sets, so a repeated round adds nothing twice.
template <typename Definition>
bool TerrainBuildRequest::ResolveDefinitions(ConfigDefinitions& definitions, uint32_t type, const TerrainIdSets& ids,
                                             std::vector<SharedRef<Definition>>& out)
{
    out.clear();
    // Without a manager of the type every id is absent.
    const auto* typed = dynamic_cast<const TypedDefinitionManager<Definition>*>(definitions.Manager(type));
    // An id used on levels 0 and 2 is listed once in `out`, but its material is still recorded for
    // both levels.
    std::set<int32_t> seen;
    bool allFound = true;
    // A chunk map can put tiles of one source level on another level, so a material found anywhere
    // may be needed on each of them.
    bool everyLevel = bool(m_input->chunkMap);
    for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
        for (int32_t id : ids[size_t(level)]) {
            ArchiveStatus status = ArchiveStatus::NotFound;
            const SharedRef<Definition>* found = typed != nullptr ? typed->Get(id, &status) : nullptr;
            if (found == nullptr || !*found) {
                // A record still loading holds the request; one that does not exist is left out,
                // and the tiles naming it stay undressed.
                if (status == ArchiveStatus::Pending)
                    allFound = false;
                continue;
            }
            int32_t material = MaterialIdOf(**found);
            if (material != -1) {
                for (int32_t l = 0; l < kTerrainLevelCount; ++l) {
                    if (everyLevel || l == level)
                        m_materialIds[size_t(l)].insert(material);
                }
            }
            if (seen.insert(id).second)
                out.push_back(*found);
        }
    }
    // A partial list is dropped, as the next round starts from the first id again.
    if (!allFound)
        out.clear();
    return allFound;
}

// Looks up each material once for the whole square and makes one atlas binding per level that has
// materials. The input stores the addresses of the table's records, not copies, so the table must
// outlive the job's use of them.
void TerrainBuildRequest::BindMaterials()
{
    m_input->textureInfo.clear();
    for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
        const std::set<int32_t>& ids = m_materialIds[size_t(level)];
        for (int32_t id : ids) {
            if (m_materials != nullptr && m_input->textureInfo.find(id) == m_input->textureInfo.end())
                m_input->textureInfo.emplace(id, &m_materials->Lookup(id));
        }
        // A level without material ids keeps its null binding.
        if (!ids.empty() && m_textures != nullptr) {
            std::vector<int32_t> list(ids.begin(), ids.end());
            m_atlasBindings[size_t(level)] = MakeMaterialBinding(*m_textures, AtlasKind::Default, list, 0);
        }
    }
}

// Must follow BindMaterials, whose records and bindings it reads. Each level gets a map, possibly
// an empty one, so the job finds a non-null pointer whenever the allocation succeeds.
void TerrainBuildRequest::BuildSlotMaps()
{
    for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
        SharedPtr<TextureSlotMap> slots = MakeHeapShared<TextureSlotMap>();
        const AtlasBinding* binding = m_atlasBindings[size_t(level)].Get();
        const TextureAtlas* atlas = binding != nullptr ? binding->atlas.Get() : nullptr;
        for (int32_t id : m_materialIds[size_t(level)]) {
            // Materials without a valid record get no entry at all, while a material missing from
            // the atlas gets one whose settings slot keeps its default.
            auto found = m_input->textureInfo.find(id);
            if (found == m_input->textureInfo.end() || found->second == nullptr || found->second->valid == 0)
                continue;
            const MaterialRecord& record = *found->second;
            TextureSlotEntry entry;
            entry.attributeA = record.attributeA;
            entry.attributeB = record.attributeB;
            entry.attributeValue = record.attributeValue;
            uint16_t packed = 0;
            if (atlas != nullptr && atlas->GetSettingsSlotXY(record.id, packed))
                entry.settingsSlot = packed;
            slots->emplace(id, entry);
        }
        m_input->textureSlotMaps[size_t(level)] = std::move(slots);
    }
}

// Each call falls through the stages already done. Pending may mean that data is still on its way
// or, in slices, that this call has used up its share; either way the caller just calls again.
ArchiveStatus TerrainBuildRequest::Process(ArchiveStore* archive, ConfigDefinitions* definitions)
{
    BeginProcess();
    if (!m_input)
        return ArchiveStatus::NotFound;
    if (m_input->files.empty() && !m_scanned) {
        ArchiveStatus fetched = FetchFiles(archive);
        if (fetched != ArchiveStatus::Ready)
            return fetched;
        // Nothing was fetched because the map has no source squares. Marking the scan as done
        // keeps the next call from fetching again.
        if (m_input->files.empty())
            m_scanned = true;
    }
    const bool inSlices = ProcessInSlices();
    if (!m_scanned) {
        size_t entries = inSlices ? kScanEntriesPerSlice : SIZE_MAX;
        while (m_scanFile < m_input->files.size()) {
            const DataBlockRef& file = m_input->files[m_scanFile];
            if (!file)
                return ArchiveStatus::NotFound;
            // Start runs once per file; calling it again on a later slice would throw away the
            // position reached so far.
            if (!m_scanBegun) {
                m_scan.Start(file->Bytes());
                m_scanBegun = true;
            }
            TerrainTileScan::Progress progress = m_scan.Run(entries, m_baseIds, m_layerIds);
            // A malformed file ends the request: the job would have nothing sound to build.
            if (progress == TerrainTileScan::Progress::Malformed)
                return ArchiveStatus::NotFound;
            // With 1,024 entries a slice, a single block of 4,356 entries needs at least five
            // calls.
            if (progress == TerrainTileScan::Progress::More)
                return EndSlice();
            ++m_scanFile;
            m_scanBegun = false;
        }
        m_scanned = true;
        if (inSlices)
            return EndSlice();
    }
    if (!m_layersResolved || !m_basesResolved) {
        if (definitions == nullptr || !definitions->IsReady())
            return ArchiveStatus::Pending;
        // Both kinds are tried in the same call, so a layer record still loading does not delay
        // the requests for base records. A kind that is complete is not walked again.
        if (!m_layersResolved)
            m_layersResolved = ResolveDefinitions(*definitions, kLayerDefinitionType, m_layerIds,
                                                  m_input->layerDefinitions);
        if (!m_basesResolved)
            m_basesResolved = ResolveDefinitions(*definitions, kBaseDefinitionType, m_baseIds,
                                                 m_input->baseDefinitions);
        if (!m_layersResolved || !m_basesResolved)
            return ArchiveStatus::Pending;
        if (inSlices)
            return EndSlice();
    }
    if (!m_atlasBound) {
        // An empty material table is taken as not loaded yet, whereas a null table means working
        // without materials and does not wait.
        if (m_materials != nullptr && m_materials->Count() == 0)
            return ArchiveStatus::Pending;
        BindMaterials();
        m_atlasBound = true;
    }
    if (!m_slotMapsBuilt) {
        BuildSlotMaps();
        m_slotMapsBuilt = true;
    }
    // Set last, so that the job input never refers to a half-gathered state.
    m_jobInput = StaticRefCast<AssetObject>(m_input);
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> TerrainBuildRequest::CreateJob()
{
    return StaticRefCast<AssetJob>(MakeTerrainBuildJob());
}

// Passes the job's output through, null included. The cast relies on CreateJob making terrain
// build jobs, whose result is a TerrainBuildResult; levels without a mesh are skipped.
SharedPtr<AssetObject> TerrainBuildRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    auto* result = static_cast<TerrainBuildResult*>(jobOutput.Get());
    if (result != nullptr) {
        for (int32_t level = 0; level < kTerrainLevelCount; ++level) {
            if (result->levels[size_t(level)])
                result->levels[size_t(level)]->atlasBinding = m_atlasBindings[size_t(level)];
        }
    }
    return jobOutput;
}

}
