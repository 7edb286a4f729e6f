/*
 * Chooses, without touching geometry, where each part of a source model goes in the batch model.
 * AddModel joins the model-wide data first, then gives groups to parts that have none, and hands
 * the source's parts one by one to AddPart. AddPart takes the first group, in list order, that
 * passes Compatible, MaterialsFit and WithinLimits, and Accept adds the part to that group's
 * totals, which the next part is tested against. A part refused by all groups is cloned and gets a
 * group built by MakeGroup. The part list and the group list must therefore grow together, and the
 * order in which models are added affects the result.
 */
#include "models/ModelBatch.h"

#include "textures/MaterialRecord.h"

#include <algorithm>

namespace hvn {

namespace {

// Draw-flag bits that must agree for two mesh parts to draw as one: 0, 7, 8, 10 and 13.
constexpr uint64_t kMeshFlagMask = 0x1 | 0x80 | 0x100 | 0x400 | 0x2000;
// Quad parts compare bit 0 only.
constexpr uint64_t kQuadFlagMask = 0x1;
// Room reserved up front to avoid regrowth; a group may still take more sources than this.
constexpr size_t kGroupSourceRoom = 256;

// A box of a single point is valid. A NaN coordinate makes it invalid, because each comparison
// with NaN is false.
bool IsValidBatchBox(const BoundingBox& box)
{
    return box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z;
}

uint32_t EntriesOf(const BoneMap& map)
{
    return uint32_t(map.entries.Size());
}

template <typename Part>
void AppendRequestsOf(std::vector<AtlasMaterialRequest>& out, const Part& part, const BatchAtlasSettings& settings)
{
    if (settings.materials != nullptr) {
        AppendPartMaterialRequests(out, part, *settings.materials, settings.textureDetail);
        return;
    }
    // Without a table, one texture-less request per distinct material id.
    std::vector<int32_t> ids;
    // Ranges often repeat an id, so the ids are sorted and made unique: 5, 3, 5 gives requests for
    // 3 and 5. This holds within one part only; two parts using id 5 each add their own request to
    // a group's list.
    for (const DrawRange& range : part.drawRanges) {
        ids.push_back(range.materialId);
        if constexpr (std::is_same_v<Part, QuadBatchPart>)
            ids.push_back(range.secondMaterialId);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int32_t id : ids) {
        AtlasMaterialRequest request;
        request.materialId = id;
        out.push_back(request);
    }
}

// Whether the group's materials and the source's share one page of the packing atlas.
template <typename Part>
bool MaterialsFit(const BatchGroup<Part>& group, const Part& source, TextureAtlas& atlas,
                  const BatchAtlasSettings& settings)
{
    // The test works on a copy, so a refused source leaves the group's list as it was. The whole
    // list is tested, not just the new requests, since everything in the group must share one
    // page.
    std::vector<AtlasMaterialRequest> all = group.materials;
    AppendBatchMaterialRequests(all, source, settings);
    return FitsPackingAtlas(atlas, all, settings.reserveAtlasEdge);
}

// Only the first index list of a mesh counts towards the limit; the lists of other levels are not
// looked at.
uint32_t IndexCountOf(const MeshPart& part)
{
    return uint32_t(part.geometry->indexLists[0].Size());
}

uint32_t IndexCountOf(const QuadBatchPart& part)
{
    return uint32_t(part.geometry->indices.Size());
}

uint32_t VertexCountOf(const MeshPart& part)
{
    return uint32_t(part.geometry->attributes.Size());
}

uint32_t VertexCountOf(const QuadBatchPart& part)
{
    return uint32_t(part.geometry->vertices.Size());
}

// Label entries of a part: A (bones), B (labels), C (billboard labels; mesh parts have none).
void LabelEntries(const MeshPart& part, uint32_t (&out)[3])
{
    out[0] = EntriesOf(part.geometry->boneMap);
    out[1] = EntriesOf(part.geometry->labelMap);
    out[2] = 0;
}

void LabelEntries(const QuadBatchPart& part, uint32_t (&out)[3])
{
    out[0] = EntriesOf(part.geometry->boneMap);
    out[1] = EntriesOf(part.geometry->labelMap);
    out[2] = EntriesOf(part.geometry->billboardLabelMap);
}

bool HasGeometry(const MeshPart& part)
{
    return part.geometry.Get() != nullptr;
}

bool HasGeometry(const QuadBatchPart& part)
{
    return part.geometry.Get() != nullptr;
}

// In the order of LabelEntries: A, B, C.
constexpr uint32_t kLabelLimits[3] = {ModelBatch::kMaxVertexLabels, ModelBatch::kMaxFaceLabels,
                                      ModelBatch::kMaxBillboardLabels};

// The index, vertex and label limits of a group for one more source part.
template <typename Part>
bool WithinLimits(const BatchGroup<Part>& group, const Part& source)
{
    // The sum is made in 64 bits so that it cannot wrap before the comparison. A group of 65,000
    // indices takes 535 more, but not 536.
    if (uint64_t(group.indexCount) + IndexCountOf(source) > ModelBatch::kMaxIndices)
        return false;
    // The merge rebases 16-bit indices: a group past 65,536 vertices could only wrap them.
    if (uint64_t(group.vertexCount) + VertexCountOf(source) > ModelBatch::kMaxVertices)
        return false;
    // The group's counts already include slot 0, while the source's entries do not. A target with
    // 50 bone entries counts as 51, so a source with 5 reaches 56 and fits, and one with 6 is
    // refused. Labels that both parts have in common are counted twice, which makes the sum an
    // upper bound.
    if (group.labelMode == LabelMode::Keep) {
        uint32_t entries[3];
        LabelEntries(source, entries);
        const uint32_t counts[3] = {group.labelCountA, group.labelCountB, group.labelCountC};
        // Mesh parts have no billboard labels, so kind C is left out for them.
        constexpr size_t kinds = std::is_same_v<Part, QuadBatchPart> ? 3 : 2;
        for (size_t k = 0; k < kinds; ++k) {
            if (uint64_t(entries[k]) + counts[k] > kLabelLimits[k])
                return false;
        }
    }
    return true;
}

// Must follow a successful WithinLimits for the same source: the 32-bit sums here are not checked
// again.
template <typename Part>
void Accept(BatchGroup<Part>& group, const Part& source, const BatchAtlasSettings& settings)
{
    // Stays with the target or with the first source taken; later sources do not replace it.
    if (group.firstContributing == nullptr)
        group.firstContributing = &source;
    group.indexCount += IndexCountOf(source);
    group.vertexCount += VertexCountOf(source);
    if (group.labelMode == LabelMode::Keep) {
        uint32_t entries[3];
        LabelEntries(source, entries);
        // No + 1 here: slot 0 was counted once when the group was made, and the merged part has
        // just one such slot.
        group.labelCountA += entries[0];
        group.labelCountB += entries[1];
        if constexpr (std::is_same_v<Part, QuadBatchPart>)
            group.labelCountC += entries[2];
    }
    AppendBatchMaterialRequests(group.materials, source, settings);
    // Just the address is kept, so the source part must stay alive and in place while the group is
    // used.
    group.sources.push_back(&source);
}

// The clone of a source part, made in the part pool of its kind.
MeshPartRef ClonePart(const MeshPart& source, Model* owner)
{
    // The copy needs its own geometry because it becomes a merge target; with a shared one,
    // changes to the batch model would reach the source model too.
    return MeshPartPool::Clone(source, owner, GeometrySharing::DeepCopy);
}

QuadBatchPartRef ClonePart(const QuadBatchPart& source, Model* owner)
{
    return QuadBatchPartPool::Clone(source, owner, GeometrySharing::DeepCopy);
}

} // namespace

void AppendBatchMaterialRequests(std::vector<AtlasMaterialRequest>& out, const MeshPart& part,
                                 const BatchAtlasSettings& settings)
{
    AppendRequestsOf(out, part, settings);
}

void AppendBatchMaterialRequests(std::vector<AtlasMaterialRequest>& out, const QuadBatchPart& part,
                                 const BatchAtlasSettings& settings)
{
    AppendRequestsOf(out, part, settings);
}

// Reads both geometries, so the caller must have checked that they exist, as AddPart does. The
// alpha threshold matters only for alpha-tested parts; two parts in another mode may differ in it
// and still be drawn as one.
bool ModelBatch::Compatible(const MeshPart& target, const MeshPart& source)
{
    const PassRenderData& t = target.renderData;
    const PassRenderData& s = source.renderData;
    if (target.geometry->batchGroup != source.geometry->batchGroup)
        return false;
    if ((t.flags & kMeshFlagMask) != (s.flags & kMeshFlagMask))
        return false;
    if (t.auxA != s.auxA || t.auxB != s.auxB)
        return false;
    if (t.alphaMode != s.alphaMode || t.renderKey != s.renderKey)
        return false;
    if (t.paramA != s.paramA || t.rate != s.rate || t.paramB != s.paramB || t.fourth != s.fourth)
        return false;
    if (t.alphaMode == AlphaMode::AlphaTest && t.alphaThreshold != s.alphaThreshold)
        return false;
    return true;
}

// Unlike the mesh version, this compares the alpha threshold in every mode and does not read the
// geometry.
bool ModelBatch::Compatible(const QuadBatchPart& target, const QuadBatchPart& source)
{
    const PassRenderData& t = target.renderData;
    const PassRenderData& s = source.renderData;
    return t.alphaMode == s.alphaMode && t.renderKey == s.renderKey && t.alphaThreshold == s.alphaThreshold &&
           target.quadKeyA == source.quadKeyA && target.quadKeyB == source.quadKeyB &&
           (t.flags & kQuadFlagMask) == (s.flags & kQuadFlagMask);
}

// Starts the totals from what the target already holds. A target without geometry keeps zero
// indices and vertices and label counts of 1, and AddPart never offers it a source.
template <typename Part>
BatchGroup<Part> ModelBatch::MakeGroup(Part& target, const BatchAtlasSettings& settings) const
{
    BatchGroup<Part> group;
    group.target = &target;
    group.labelMode = m_labelMode;
    if (HasGeometry(target)) {
        group.indexCount = IndexCountOf(target);
        group.vertexCount = VertexCountOf(target);
        if (m_labelMode == LabelMode::Keep) {
            uint32_t entries[3];
            LabelEntries(target, entries);
            // The extra 1 is slot 0, which is not among the map's entries.
            group.labelCountA = entries[0] + 1;
            group.labelCountB = entries[1] + 1;
            if constexpr (std::is_same_v<Part, QuadBatchPart>)
                group.labelCountC = entries[2] + 1;
        }
    }
    if (target.owner != nullptr && target.owner->modelId != -1)
        group.firstContributing = &target;
    group.sources.reserve(kGroupSourceRoom);
    AppendBatchMaterialRequests(group.materials, target, settings);
    return group;
}

template <typename Part, typename PartRef>
void ModelBatch::AddPart(const Part& source, Vector<PartRef>& parts, std::vector<BatchGroup<Part>>& groups,
                         TextureAtlas& atlas, const BatchAtlasSettings& settings)
{
    // A part without geometry is dropped altogether: it joins no group and is not copied.
    if (!HasGeometry(source))
        return;
    // Walks the parts but reads groups[i], so there must be at least one group for each part;
    // AddModel sees to that before the first call.
    for (size_t i = 0; i < parts.Size(); ++i) {
        BatchGroup<Part>& group = groups[i];
        if (!HasGeometry(*group.target) || !Compatible(*group.target, source))
            continue;
        if (!MaterialsFit(group, source, atlas, settings))
            continue;
        if (!WithinLimits(group, source))
            continue;
        Accept(group, source, settings);
        return;
    }
    // Nowhere to go: a copy with a geometry of its own becomes a new part with its own group.
    PartRef copy = ClonePart(source, m_model);
    // Taken before the reference is moved into the list: the move empties `copy`, but the part
    // itself stays where it is.
    Part& added = *copy;
    parts.PushBack(std::move(copy));
    BatchGroup<Part> group = MakeGroup(added, settings);
    // The copy belongs to the batch model, so MakeGroup looked at that model's id. The id of the
    // model the part came from counts as well, and is checked here.
    if (source.owner != nullptr && source.owner->modelId != -1)
        group.firstContributing = &added;
    groups.push_back(std::move(group));
}

void ModelBatch::AddModel(const Model* source, const BatchAtlasSettings& settings, bool altBorder)
{
    if (source == nullptr)
        return;
    Model& model = *m_model;

    // An empty batch model takes the source's state as it is. After that the smaller state value
    // wins, and an empty source changes nothing.
    if (model.state == ModelState::Empty)
        model.state = source->state;
    else if (source->state != ModelState::Empty)
        model.state = std::min(model.state, source->state);

    BoundingBox box = source->bounds;
    box.min.w = 0.0f;
    box.max.w = -1.0f;
    // Before the first source the batch model's box may be invalid; it is then replaced by the
    // source's box instead of being joined with it.
    if (IsValidBatchBox(model.bounds)) {
        BoundingBox::AddBox(box, model.bounds);
        box.max.w = -1.0f;
    }
    model.bounds = box;

    // Added without a check for duplicates. The attachment records below are shared with the
    // source, not copied.
    model.placementIds.PushBack(source->placementId);
    for (const SharedPtr<ModelPointRecord>& record : source->triangleAttachments)
        model.triangleAttachments.PushBack(record);
    for (const SharedPtr<ModelPointRecord>& record : source->pointAttachments)
        model.pointAttachments.PushBack(record);

    // One source of kind Rgba is enough to need the Rgba atlas. The batch model is asked before
    // this source's parts join it.
    const AtlasKind kind = model.GetAtlasKind() == AtlasKind::Rgba || source->GetAtlasKind() == AtlasKind::Rgba
                               ? AtlasKind::Rgba
                               : AtlasKind::Default;
    TextureAtlas& atlas = TextureAtlas::GetThreadPackingAtlas(settings.config, kind, altBorder);

    // Parts the batch model had before its first source get their groups now, so that group i
    // always describes part i.
    m_meshGroups.reserve(model.meshParts.Size());
    // The group count is also the index of the next part without a group. On later calls the two
    // sizes already agree and nothing happens.
    while (m_meshGroups.size() < model.meshParts.Size())
        m_meshGroups.push_back(MakeGroup(*model.meshParts[m_meshGroups.size()], settings));
    m_quadGroups.reserve(model.quadParts.Size());
    while (m_quadGroups.size() < model.quadParts.Size())
        m_quadGroups.push_back(MakeGroup(*model.quadParts[m_quadGroups.size()], settings));

    // AddPart may append to the batch model's lists during these loops, so the source must be a
    // different model.
    for (const MeshPartRef& part : source->meshParts)
        AddPart(*part, model.meshParts, m_meshGroups, atlas, settings);
    for (const QuadBatchPartRef& part : source->quadParts)
        AddPart(*part, model.quadParts, m_quadGroups, atlas, settings);
}

} // namespace hvn
