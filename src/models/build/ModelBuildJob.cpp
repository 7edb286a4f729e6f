/*
 * Composes one target model from the component files of a build request and publishes it as a
 * pooled result. Under the input's mutex, each component is edited in a work model and its parts
 * are moved into the target, which is then welded, translated, compiled and stamped. Above build
 * level 1, a finishing pass between weld and translation applies materials, sorts draw ranges and
 * writes colours. When a component fails, the target is emptied and no result is published.
 */
#include "models/build/ModelBuildJob.h"

#include "assets/AssetPoolSizes.h"
#include "core/HslToRgbTable.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "models/Model.h"
#include "textures/MaterialRecord.h"

#include <mutex>

namespace hvn {

namespace {

struct ModelBuildResultPoolTag;
struct ModelBuildJobPoolTag;

// Results of the process; the pool holds 2,048 before records come from the heap.
constexpr int32_t kResultPoolSize = 2048;
// Material ids the finishing step keeps inside itself, and lookup nodes likewise.
constexpr size_t kInlineMaterialIds = 128;
constexpr size_t kInlineLookupNodes = 64;
// A lookup node: the tree links and colour (32 bytes) with the id and the record pointer.
constexpr size_t kLookupNodeBytes = 64;

// Equal corners pass, so a flat or single-point box is valid; a box inverted on one axis is not.
bool IsValidJobBox(const BoundingBox& box)
{
    return box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z;
}

// The table used when a request names none: every id takes the default record.
const MaterialTable& EmptyMaterialTable()
{
    // A function-local static is built once, on first use, even when several workers arrive
    // together.
    static const MaterialTable table;
    return table;
}

// Six consecutive indices form one quad, so index position 13 belongs to quad 2 and its vertex
// takes that quad's colour and alpha. A vertex shared by quads of different colours keeps the one
// written last.
void ColourQuadVertices(QuadBatchPart& part, const uint32_t* table)
{
    QuadGeometry& g = *part.geometry;
    for (const DrawRange& range : part.drawRanges) {
        // The end is clamped to the index array, so a range that claims more indices than the part
        // has stops at the last one.
        const size_t end = std::min<size_t>(range.indexRanges[0].end, g.indices.Size());
        for (size_t l = range.indexRanges[0].first; l < end; ++l) {
            const size_t q = l / 6;
            const uint16_t v = g.indices[l];
            if (q >= g.quadColours.Size() || q >= g.quadAlphas.Size() || v >= g.vertices.Size())
                continue;
            // Without a table the colour is black, while the alpha still comes from the quad. A
            // table value of 0x123456 is written as the bytes 0x12, 0x34, 0x56.
            const uint32_t c = table != nullptr ? table[g.quadColours[q]] : 0;
            QuadVertex& vertex = g.vertices[v];
            vertex.colour[0] = uint8_t((c >> 16) & 255);
            vertex.colour[1] = uint8_t((c >> 8) & 255);
            vertex.colour[2] = uint8_t(c & 255);
            vertex.colour[3] = g.quadAlphas[q];
        }
    }
}

// Drops what a failed build left in the target; the ids the requester gave it stay.
void EmptyTarget(Model& target)
{
    Vector<uint32_t> sourceIds = std::move(target.sourceIds);
    target.InitEmpty();
    target.sourceIds = std::move(sourceIds);
}

} // namespace

SharedPtr<ModelBuildResult> ModelBuildResultPool::Create(SharedPtr<Model> model)
{
    return MakePooledShared<ModelBuildResult, kResultPoolSize, ModelBuildResultPoolTag>(std::move(model));
}

int32_t ModelBuildResultPool::Count()
{
    // Size and tag must match those in Create, or this would count a different pool.
    return PoolControlBlock<ModelBuildResult, kResultPoolSize, ModelBuildResultPoolTag>::Pool::Count();
}

SharedPtr<ModelBuildJob> MakeModelBuildJob()
{
    return MakePooledShared<ModelBuildJob, AssetPoolSize::kModelBuildJob, ModelBuildJobPoolTag>();
}

ModelBuildJob::ModelBuildJob(SharedPtr<ModelBuildInput> input)
{
    // m_input is inherited, so it is assigned in the body; an initialiser list cannot name a base
    // class's member.
    m_input = std::move(input);
}

ArchiveStatus ModelBuildJob::Execute(AssetJobScheduler*)
{
    // Declared before the lock and so destroyed after it: this reference keeps the input, and the
    // mutex with it, alive until the unlock.
    const SharedPtr<ModelBuildInput> input = StaticRefCast<ModelBuildInput>(m_input);
    if (!input) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    std::lock_guard lock(input->Mutex());
    // Tested only under the mutex, because cancelling a request empties the target.
    if (!input->target) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    Model& target = *input->target;
    // The weld may read the bits of coordinates that only the decodes made as they are; mesh
    // parts the target held before come from elsewhere.
    const MeshCoordinates coordinates =
        target.meshParts.IsEmpty() ? ComposedCoordinates(*input) : MeshCoordinates::Any;
    Model work;
    work.InitEmpty();
    for (size_t i = 0; i < input->components.Size(); ++i) {
        if (!EditComponent(work, *input, i)) {
            // A cut component would leave a model with parts missing: publish nothing.
            EmptyTarget(target);
            m_output.Reset();
            return ArchiveStatus::NotFound;
        }
        MergeComponent(work, target);
        OnComponentMerged(i);
    }
    const float* shift = input->resultTranslation;
    // A single component has no seam with another one, so the weld is left out for it.
    const bool weld = input->components.Size() >= 2;
    if (input->buildLevel <= 1) {
        // Nothing comes between the weld and the translation: the weld's pass over the positions
        // moves them too.
        if (weld)
            target.WeldSeamBonesAndTranslate(shift[0], shift[1], shift[2], coordinates);
        else
            target.Translate(shift[0], shift[1], shift[2]);
        return Publish(target, *input);
    }
    if (weld)
        target.WeldSeamBones(coordinates);
    // Ranges that do not tile their part come from nothing the builders make; the part keeps its
    // old order, which draws correctly, so this is told rather than failed.
    const uint32_t unsorted = FinishTarget(target, *input);
    if (unsorted != 0)
        Report("model parts left unsorted", __FILE__, __LINE__,
               "%u parts of model %d have draw ranges that do not tile their arrays", unsorted, input->modelId);
    target.Translate(shift[0], shift[1], shift[2]);
    return Publish(target, *input);
}

// Both build levels end here, after their translation. The caller still holds the input's mutex,
// so input.target is the model that was just built.
ArchiveStatus ModelBuildJob::Publish(Model& target, const ModelBuildInput& input)
{
    target.SetPartsRenderFlag(0);
    target.CompileGeometry();
    StampModelId(target, input.modelId);
    m_output = ModelBuildResultPool::Create(input.target);
    return ArchiveStatus::Ready;
}

// Leaves the work model's part and attachment lists empty for the next component; its state, box
// and source ids stay as they were.
void ModelBuildJob::MergeComponent(Model& work, Model& target)
{
    // The comparison relies on the numeric order of ModelState, so reordering that enum changes
    // what a merge yields. An Empty work model does not lower the target's state.
    if (target.state == ModelState::Empty)
        target.state = work.state;
    else if (work.state != ModelState::Empty && work.state < target.state)
        target.state = work.state;
    if (IsValidJobBox(work.bounds))
        BoundingBox::AddBox(target.bounds, work.bounds);

    target.meshParts.Reserve(target.meshParts.Size() + work.meshParts.Size());
    // Each part is move-constructed anew with the target's address instead of having its reference
    // handed over; the clear below then drops the emptied originals.
    for (MeshPartRef& modelPart : work.meshParts)
        target.meshParts.PushBack(MeshPartRef::Create(MeshPart::MoveTag {}, *modelPart, &target));
    work.meshParts.Clear();
    target.quadParts.Reserve(target.quadParts.Size() + work.quadParts.Size());
    for (QuadBatchPartRef& modelPart : work.quadParts)
        target.quadParts.PushBack(QuadBatchPartRef::Create(QuadBatchPart::MoveTag {}, *modelPart, &target));
    work.quadParts.Clear();

    for (SharedPtr<ModelPointRecord>& record : work.triangleAttachments)
        target.triangleAttachments.PushBack(std::move(record));
    work.triangleAttachments.Clear();
    for (SharedPtr<ModelPointRecord>& record : work.pointAttachments)
        target.pointAttachments.PushBack(std::move(record));
    work.pointAttachments.Clear();
    // Ids are appended in component order with no test for duplicates.
    for (uint32_t id : work.sourceIds)
        target.sourceIds.PushBack(id);
}

void ModelBuildJob::BindModelTextures(Model& target, const ModelBuildInput& input)
{
    // Copied because the input is const here and its merge settings still lack the material table.
    BatchAtlasSettings settings = input.mergeSettings;
    settings.materials = input.materialTable;
    target.MergeParts(settings, input.mergeAltBorder != 0);
}

// The order matters: merging can change which parts exist, so the batch group and materials are
// set before it, and the sort and both colour passes run over the parts that remain.
uint32_t ModelBuildJob::FinishTarget(Model& target, const ModelBuildInput& input)
{
    for (MeshPartRef& modelPart : target.meshParts)
        modelPart->geometry->batchGroup = input.batchGroup;
    target.atlasFlag = input.atlasFlag;
    target.textureFlag = input.textureFlag;
    const MaterialTable& table = input.materialTable != nullptr ? *input.materialTable : EmptyMaterialTable();
    target.ApplyMaterials(table);
    if (input.bindTextures != 0)
        BindModelTextures(target, input);
    const uint32_t unsorted = target.SortDrawRanges();

    (void)ApplyMaterialColours(target, table);

    const uint32_t* rgb = HslToRgbTable();
    // Without quad parts nothing below reads the table, so a missing one is not built.
    if (rgb == nullptr && !target.quadParts.IsEmpty())
        rgb = BuildHslToRgbTable();
    for (QuadBatchPartRef& modelPart : target.quadParts)
        ColourQuadVertices(*modelPart, rgb);
    return unsorted;
}

// Gathers the ids with their repeats first, then resolves each distinct one. Ids 7, 7 and -1 give
// two lookup entries, and the answer is 2.
size_t ModelBuildJob::ApplyMaterialColours(Model& target, const MaterialTable& table)
{
    SmallVector<int32_t, kInlineMaterialIds> ids;
    for (const MeshPartRef& modelPart : target.meshParts) {
        for (const DrawRange& range : modelPart->drawRanges)
            ids.PushBack(range.materialId);
    }
    for (const QuadBatchPartRef& modelPart : target.quadParts) {
        for (const DrawRange& range : modelPart->drawRanges) {
            ids.PushBack(range.materialId);
            ids.PushBack(range.secondMaterialId);
        }
    }
    // Must be declared before the lookup: the map's nodes live in this arena, so the arena has to
    // be destroyed after the map.
    InlineNodeArena<kLookupNodeBytes, kInlineLookupNodes> arena;
    using Allocator = MaterialLookup::allocator_type;
    MaterialLookup lookup {std::less<int32_t>(), Allocator(&arena)};
    for (int32_t id : ids) {
        // The find comes first because emplace may allocate a node before it notices that the key
        // exists. The map keeps addresses of records inside the table, so the table must stay
        // alive and unchanged until the faces are coloured.
        if (lookup.find(id) == lookup.end())
            lookup.emplace(id, &table.Lookup(id));
    }
    for (MeshPartRef& modelPart : target.meshParts)
        modelPart->ApplyFaceColours(lookup);
    return lookup.size();
}

// Ranges that carry some other id keep it. With an old id of -1 and ranges marked -1 and 40,
// stamping 12 leaves 12 and 40.
void ModelBuildJob::StampModelId(Model& target, int32_t id)
{
    const int32_t old = target.modelId;
    for (MeshPartRef& modelPart : target.meshParts) {
        for (DrawRange& range : modelPart->drawRanges) {
            if (range.modelId == old)
                range.modelId = id;
        }
    }
    for (QuadBatchPartRef& modelPart : target.quadParts) {
        for (DrawRange& range : modelPart->drawRanges) {
            if (range.modelId == old)
                range.modelId = id;
        }
    }
    target.modelId = id;
}

} // namespace hvn
