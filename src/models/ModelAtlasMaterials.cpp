/*
 * Builds a model's material bindings for the texture atlas, then writes slot codes, flags and, on
 * request, colours into its parts. BuildMaterials first tests whether the requests of the parts
 * together fit the thread's packing atlas: if so, one binding serves the whole model, otherwise
 * each part with material ids gets its own. Slot codes are read back from the bound atlases, so
 * the bindings must exist before vertices are written. Two maps keyed by material id carry records
 * and codes to the loops over the parts.
 */
#include "core/HslToRgbTable.h"
#include "core/InlineNodeArena.h"
#include "models/Model.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"

#include <algorithm>
#include <map>
#include <vector>

namespace hvn {

namespace {

// Map nodes kept inside the call.
constexpr size_t kInlineNodes = 64;
// A map node: the tree links and colour (32 bytes) with the key and the value.
constexpr size_t kNodeBytes = 64;
// Bits of a mesh part's renderData.flags. BuildMaterials only reads the first; it works out the
// other three afresh from the material records.
constexpr uint64_t kFlagExtendedSlots = 0x1;
constexpr uint64_t kFlagSecondB = 0x10;
constexpr uint64_t kFlagSecondA = 0x20;
constexpr uint64_t kFlagKeptAtLowDetail = 0x200;

using SlotLookup = std::map<int32_t, uint16_t, std::less<int32_t>, ArenaAllocator<std::pair<const int32_t, uint16_t>>>;

void SortUnique(Vector<int32_t>& ids)
{
    // Sorting comes first because std::unique drops only neighbouring duplicates: 7, 3, 7, -1
    // becomes -1, 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.Resize(size_t(std::unique(ids.begin(), ids.end()) - ids.begin()));
}

// Duplicates are removed within one part only, so an id used by two parts still appears once for
// each. With both set, the second material of each range counts too, as quad parts need.
template <typename Part>
Vector<int32_t> PartMaterialIds(const Part& part, bool both)
{
    Vector<int32_t> ids;
    for (const DrawRange& range : part.drawRanges) {
        ids.PushBack(range.materialId);
        if (both)
            ids.PushBack(range.secondMaterialId);
    }
    SortUnique(ids);
    return ids;
}

// The request of one material id at the texture detail, as parts take them (flag 0).
AtlasMaterialRequest RequestOf(const MaterialTable& table, int32_t id, int32_t detail)
{
    // An id of -1 gets a default request without a table lookup, and it still takes a place in the
    // list.
    if (id == -1)
        return AtlasMaterialRequest {};
    return MaterialRequestFromRecord(table.Lookup(id), detail, 0);
}

bool HasTextures(const MaterialRecord& record)
{
    // With an alternative layout only altTextureIds decide; the has fields below are then not
    // consulted.
    if (record.altLayout != 0) {
        for (int32_t id : record.altTextureIds) {
            if (id != -1)
                return true;
        }
        return false;
    }
    return record.hasPrimary != 0 || record.hasSecondaryA != 0 || record.hasSecondaryB != 0;
}

// The first binding whose atlas holds the material with a reference (any entry for a negative
// id).
const AtlasBinding* HoldingBinding(const Vector<SharedPtr<AtlasBinding>>& bindings, int32_t id)
{
    for (const SharedPtr<AtlasBinding>& binding : bindings) {
        if (!binding || !binding->atlas)
            continue;
        const AtlasMaterialEntry* entry = binding->atlas->FindMaterial(id);
        if (entry != nullptr && (id < 0 || entry->refCount >= 1))
            return binding.Get();
    }
    // With null the caller stores no code for the id, and its vertices end up with slot 0.
    return nullptr;
}

uint16_t SlotIn(const SlotLookup& slots, int32_t id)
{
    // Uses find rather than operator[], so looking up an unknown id adds no node to the map.
    auto found = slots.find(id);
    return found != slots.end() ? found->second : uint16_t(0);
}

} // namespace

void AppendPartMaterialRequests(std::vector<AtlasMaterialRequest>& out, const MeshPart& part,
                                const MaterialTable& table, int32_t detail)
{
    for (int32_t id : PartMaterialIds(part, false))
        out.push_back(RequestOf(table, id, detail));
}

void AppendPartMaterialRequests(std::vector<AtlasMaterialRequest>& out, const QuadBatchPart& part,
                                const MaterialTable& table, int32_t detail)
{
    for (int32_t id : PartMaterialIds(part, true))
        out.push_back(RequestOf(table, id, detail));
}

AtlasKind Model::GetAtlasKind() const
{
    // The kind leaves Default only when atlasFlag is set and the device has neither s3tc nor etc2;
    // one of the two formats is enough to keep it.
    if (atlasFlag == 0)
        return AtlasKind::Default;
    const AtlasDeviceFeatures features = AtlasFeaturesFromRenderDevice();
    return !features.s3tc && !features.etc2 ? AtlasKind::Rgba : AtlasKind::Default;
}

// Gathers the same ids as the per-part lists, merged over the model, so the maps in BuildMaterials
// cover the ranges of both kinds of part.
Vector<int32_t> Model::CollectMaterialIds() const
{
    Vector<int32_t> ids;
    for (const QuadBatchPartRef& modelPart : quadParts) {
        for (const DrawRange& range : modelPart->drawRanges) {
            ids.PushBack(range.materialId);
            ids.PushBack(range.secondMaterialId);
        }
    }
    for (const MeshPartRef& modelPart : meshParts) {
        for (const DrawRange& range : modelPart->drawRanges)
            ids.PushBack(range.materialId);
    }
    SortUnique(ids);
    return ids;
}

void Model::BuildMaterials(const MaterialTable& table, TextureManager* textures, bool recolour)
{
    const int32_t detail = textures != nullptr ? textures->TextureDetail() : 1;
    const AtlasKind kind = GetAtlasKind();

    // The parts' requests: mesh parts first, then quad parts.
    std::vector<AtlasMaterialRequest> requests;
    for (const MeshPartRef& modelPart : meshParts)
        AppendPartMaterialRequests(requests, *modelPart, table, detail);
    for (const QuadBatchPartRef& modelPart : quadParts)
        AppendPartMaterialRequests(requests, *modelPart, table, detail);

    // Stays true without a texture manager; the binding list is then empty, and no slot codes are
    // stored.
    bool shared = true;
    if (textures != nullptr) {
        const AtlasDeviceFeatures features = AtlasFeaturesFromRenderDevice();
        const bool useAltBorder = (features.s3tc || features.etc2) && detail != 2;
        TextureAtlas& packing = TextureAtlas::GetThreadPackingAtlas(textures->GetAtlasConfig(), kind, useAltBorder);
        shared = FitsPackingAtlas(packing, requests);
    }

    // A rebuild must start from an empty list, because the shared case below takes element 0 as
    // the model's binding.
    materialBindings.Clear();
    if (textures != nullptr) {
        if (shared) {
            const Vector<int32_t> ids = CollectMaterialIds();
            if (!ids.IsEmpty())
                materialBindings.PushBack(MakeMaterialBinding(*textures, kind, std::span<const int32_t>(ids.Data(), ids.Size()), textureFlag));
        } else {
            // Parts without ids add no binding, so a position in this list does not identify a
            // part. HoldingBinding therefore searches by material id.
            materialBindings.Reserve(quadParts.Size() + meshParts.Size());
            for (const QuadBatchPartRef& modelPart : quadParts) {
                const Vector<int32_t> ids = PartMaterialIds(*modelPart, true);
                if (!ids.IsEmpty())
                    materialBindings.PushBack(MakeMaterialBinding(*textures, kind, std::span<const int32_t>(ids.Data(), ids.Size()), textureFlag));
            }
            for (const MeshPartRef& modelPart : meshParts) {
                const Vector<int32_t> ids = PartMaterialIds(*modelPart, false);
                if (!ids.IsEmpty())
                    materialBindings.PushBack(MakeMaterialBinding(*textures, kind, std::span<const int32_t>(ids.Data(), ids.Size()), textureFlag));
            }
        }
    }

    // The arenas are declared before the maps that allocate from them. Locals are destroyed in
    // reverse order, so the maps can still give back their nodes.
    InlineNodeArena<kNodeBytes, kInlineNodes> recordArena;
    InlineNodeArena<kNodeBytes, kInlineNodes> slotArena;
    MaterialLookup recordOf {std::less<int32_t>(), MaterialLookup::allocator_type(&recordArena)};
    SlotLookup slotOf {std::less<int32_t>(), SlotLookup::allocator_type(&slotArena)};
    for (int32_t id : CollectMaterialIds()) {
        const MaterialRecord& record = table.Lookup(id);
        // The map keeps a pointer, not a copy, so the record must stay in place until the part
        // loops end. It is stored before the texture test because untextured materials still
        // supply flags and colours.
        recordOf.emplace(id, &record);
        if (!HasTextures(record))
            continue;
        const AtlasBinding* binding = nullptr;
        if (shared)
            binding = materialBindings.IsEmpty() ? nullptr : materialBindings[0].Get();
        else
            binding = HoldingBinding(materialBindings, id);
        if (binding == nullptr || !binding->atlas)
            continue;
        // The call's result is ignored; if it leaves code untouched, 0 is stored.
        uint16_t code = 0;
        (void)binding->atlas->GetSettingsSlotXY(id, code);
        slotOf.emplace(id, code);
    }

    for (MeshPartRef& modelPart : meshParts) {
        uint64_t& flags = modelPart->renderData.flags;
        // The loop below only sets bits, so stale ones must go first. For example, 0x231 becomes
        // 0x1, and with that bit set only 0x200 can come back.
        flags &= ~(kFlagSecondB | kFlagSecondA | kFlagKeptAtLowDetail);
        MeshGeometry& g = *modelPart->geometry;
        const Vector<uint16_t>& indices = g.indexLists[0];
        for (const DrawRange& range : modelPart->drawRanges) {
            auto found = recordOf.find(range.materialId);
            const MaterialRecord& record = found != recordOf.end() ? *found->second : table.Lookup(range.materialId);
            if (record.keepAtLowDetail != 0)
                flags |= kFlagKeptAtLowDetail;
            if ((flags & kFlagExtendedSlots) == 0) {
                if (record.hasSecondaryB != 0)
                    flags |= kFlagSecondB;
                if (record.hasSecondaryA != 0)
                    flags |= kFlagSecondA;
            }
            const uint16_t code = SlotIn(slotOf, range.materialId);
            // The end is exclusive and cut to the list's length: a range of 30 to 48 over 42
            // indices visits 30 to 41.
            const size_t end = std::min<size_t>(range.indexRanges[0].end, indices.Size());
            for (size_t p = range.indexRanges[0].first; p < end; ++p) {
                const uint16_t v = indices[p];
                // A vertex shared by two ranges keeps the code of the later one.
                if (v < g.attributes.Size())
                    g.attributes[v].materialSlot = code;
            }
        }
        if (recolour)
            modelPart->ApplyFaceColours(recordOf);
    }

    const uint32_t* rgb = nullptr;
    // The colour table is fetched, or built if absent, only when quads will be recoloured.
    if (recolour && !quadParts.IsEmpty()) {
        rgb = HslToRgbTable();
        if (rgb == nullptr)
            rgb = BuildHslToRgbTable();
    }
    for (QuadBatchPartRef& modelPart : quadParts) {
        QuadGeometry& g = *modelPart->geometry;
        for (const DrawRange& range : modelPart->drawRanges) {
            const uint16_t code = SlotIn(slotOf, range.materialId);
            const size_t end = std::min<size_t>(range.indexRanges[0].end, g.indices.Size());
            for (size_t p = range.indexRanges[0].first; p < end; ++p) {
                const uint16_t v = g.indices[p];
                if (v >= g.vertices.Size())
                    continue;
                QuadVertex& vertex = g.vertices[v];
                vertex.materialSlot = code;
                if (!recolour)
                    continue;
                // Six consecutive indices make up one quad, so index position 13 belongs to quad
                // 2. This needs the index list to stay in quad order.
                const size_t q = p / 6;
                // Missing colour or alpha data leaves the vertex's old colour, though its slot has
                // already been updated.
                if (q >= g.quadColours.Size() || q >= g.quadAlphas.Size())
                    continue;
                // Without a table the colour is black, with the quad's alpha kept. Otherwise red
                // is in the high byte of the three: 0x336699 gives 51, 102, 153.
                const uint32_t c = rgb != nullptr ? rgb[g.quadColours[q]] : 0;
                vertex.colour[0] = uint8_t((c >> 16) & 255);
                vertex.colour[1] = uint8_t((c >> 8) & 255);
                vertex.colour[2] = uint8_t(c & 255);
                vertex.colour[3] = g.quadAlphas[q];
            }
        }
    }
    // Reached without a texture manager too, so this state does not imply that bindings exist.
    state = ModelState::AtlasMaterialBuilt;
}

} // namespace hvn
