/*
 * Sorts a set's placed objects into groups to be merged and objects to be drawn alone, and builds
 * the models for both. Execute holds the set's lock throughout: it looks up each record's template
 * by key, puts the record into the first group that fits or on the separate list, then runs Build
 * for the groups and BuildInstance for the rest. The result becomes the job's output only at the
 * very end, so a job that stops early publishes none.
 */
#include "models/placed/PlacedModelBuildJob.h"

#include "assets/AssetPoolSizes.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/PlacedModelSteps.h"

namespace hvn {

namespace {

// Only names the pool: Create and PoolCount must use the same tag and size to reach the same one.
struct PlacedModelResultPoolTag;

constexpr size_t kReservedGroups = 16;
constexpr int32_t kJobTileUnits = 512;

// A slot value of -1 means no texture, so a part without bindings, or with only -1 in them, counts
// as untextured.
bool HasTexture(const MeshPart& part)
{
    for (const PartTextureBinding& binding : part.textureBindings) {
        for (int32_t texture : binding.slotTextures) {
            if (texture != -1)
                return true;
        }
    }
    return false;
}

} // namespace

int32_t PlacedModelRecord::TemplateKey() const
{
    // Object 1000 with rotation 1, a variant and shape 10 gives 256000 + 64 + 32 + 10 = 256106.
    // The fields stay apart only while rotation is 0 to 3 and shape is below 32.
    return int32_t(uint32_t(objectId) << 8 | uint32_t(rotation) << 6 | (variant != 0 ? 32u : 0u) | shape);
}

int32_t PlacedModelRecord::InstanceKey() const
{
    // Level and tiles are signed bytes; their wrapped bits land in the neighbouring fields, as the
    // key has always been formed.
    const uint32_t key = uint32_t(int32_t(level) + 1) + uint32_t(int32_t(tileX)) * 8u +
                         uint32_t(int32_t(tileZ)) * 512u + uint32_t(rotation) * 32768u +
                         uint32_t(shape) * 131072u;
    // Level 0, tile (5, 3), rotation 1 and shape 10 give 1 + 40 + 1536 + 32768 + 1310720 =
    // 1345065. The extra bit depends on `batched`, so Execute sets that flag before any key is
    // made.
    return int32_t(batched != 0 ? key + uint32_t(kBatchedKeyBit) : key);
}

void PlacedModelRecord::AppendLight(std::vector<PlacedModelLight>& lights) const
{
    if (!CarriesLight())
        return;
    // Reserves room for just one light, so that a group with a single light does not hold more.
    if (lights.capacity() == 0)
        lights.reserve(1);
    PlacedModelLight& light = lights.emplace_back();
    light.kind = lightKind;
    light.values = lightValues;
    light.value4 = lightValue4;
    light.value5 = lightValue5;
    light.lightByte = lightByte;
    light.worldX = float(worldX);
    light.worldZ = float(worldZ);
    light.level = level;
    // The array values are copied only with an array; without one the light keeps its defaults for
    // them.
    if (!lightArray.empty()) {
        light.array = lightArray;
        light.arrayValue1 = lightArrayValue1;
        light.arrayValue2 = lightArrayValue2;
        light.arrayByte = lightArrayByte;
    }
}

// The ids must be read before the model is moved into the entry. One id of 7 gives a single
// material 7; ids 3 and 7 give several materials and -1; a lone -1 counts as neither single nor
// several. Without a model the entry has just its key, and Execute answers NotFound for it.
PlacedModelTemplate PlacedModelTemplate::FromModel(int32_t key, SharedPtr<Model> model)
{
    PlacedModelTemplate entry;
    entry.key = key;
    if (model) {
        const Vector<int32_t> ids = model->CollectMaterialIds();
        entry.severalMaterials = ids.Size() > 1 ? 1 : 0;
        entry.singleMaterial = ids.Size() == 1 && ids[0] != -1 ? 1 : 0;
        entry.materialId = ids.Size() == 1 ? ids[0] : -1;
    }
    entry.model = std::move(model);
    return entry;
}

uint32_t PlacedModelTemplate::IndexCount() const
{
    uint32_t count = 0;
    if (!model)
        return 0;
    // Counts the first index list of each mesh part; quad parts add nothing to a group's index
    // total.
    for (const MeshPartRef& meshPart : model->meshParts) {
        if (meshPart->geometry)
            count += uint32_t(meshPart->geometry->indexLists[0].Size());
    }
    return count;
}

SharedPtr<PlacedModelBatchResult> PlacedModelBatchResult::Create()
{
    return MakePooledShared<PlacedModelBatchResult, AssetPoolSize::kPlacedModelJob, PlacedModelResultPoolTag>();
}

int32_t PlacedModelBatchResult::PoolCount()
{
    return PoolControlBlock<PlacedModelBatchResult, AssetPoolSize::kPlacedModelJob,
                            PlacedModelResultPoolTag>::Pool::Count();
}

PlacedModelBuildJob::PlacedModelBuildJob(SharedPtr<PlacedModelSet> set)
{
    m_input = std::move(set);
}

PlacedModelSet* PlacedModelBuildJob::Set() const
{
    // The cast holds because the constructor takes nothing but a PlacedModelSet.
    return static_cast<PlacedModelSet*>(m_input.Get());
}

SharedPtr<PlacedModelBatchResult> PlacedModelBuildJob::Result() const
{
    return StaticRefCast<PlacedModelBatchResult>(m_output);
}

bool PlacedModelBuildJob::IsUsableTemplate(const Model& model)
{
    if (model.state == ModelState::Finalised)
        return false;
    for (const MeshPartRef& meshPart : model.meshParts) {
        // Fewer positions than attributes means that the float positions are gone, as with 100
        // attributes and 0 positions; such a template can be neither fitted nor welded.
        const MeshGeometry* g = meshPart->geometry.Get();
        if (g != nullptr && !g->attributes.IsEmpty() && g->positions.Size() < g->attributes.Size())
            return false;
    }
    return true;
}

// Makes the model of an object that is drawn alone. Scale, turn and translation are not baked in,
// as PlaceCopy does; Execute stores them beside the model. The entry must have a model, which the
// caller checks.
SharedPtr<Model> PlacedModelBuildJob::BuildInstance(const PlacedModelRecord& record, const PlacedModelTemplate& entry)
{
    SharedPtr<Model> instance = MakePooledModel();
    if (!instance || !instance->InitCopy(*entry.model, ModelCopyMode::DeepCopy))
        return SharedPtr<Model>();
    Model& model = *instance;

    PlacedModelSteps::RekeyDrawRanges(model, record.InstanceKey());
    model.templateKey = entry.key;
    // The vertices are still unturned, so the ground routines are told the record's rotation.
    PlacedModelSteps::FitToGround(model, record, record.rotation);

    // The record's sizes are the footprint's as placed (already turned for rotations 1 and 3).
    const auto countX = uint8_t(record.sizeX / kJobTileUnits);
    const auto countZ = uint8_t(record.sizeZ / kJobTileUnits);
    model.StampVertexTiles(uint8_t(record.renderLevel), record.tileOriginX, record.tileOriginZ,
                           uint8_t(record.tileX + record.tileOriginX), uint8_t(record.tileZ + record.tileOriginZ),
                           countX, countZ);
    model.SetPartsRenderFlag(1);
    model.serial = NextModelSerial();
    model.ComputeBounds();
    // Quantising can happen at once, since no merge or weld follows that would need floats.
    model.QuantisePartPositions();
    return instance;
}

ArchiveStatus PlacedModelBuildJob::Execute(AssetJobScheduler*)
{
    PlacedModelSet* set = Set();
    if (set == nullptr) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    // Held to the end, because the groups and the separate list point straight into the set's
    // records, and the templates are read until the last instance is built.
    std::lock_guard<std::mutex> lock(set->mutex);

    SharedPtr<PlacedModelBatchResult> result = PlacedModelBatchResult::Create();
    if (!result)
        return ArchiveStatus::NotFound;
    result->groups.reserve(kReservedGroups);
    std::vector<PlacedModelRecord*> separate;

    for (PlacedModelRecord& record : set->records) {
        const int32_t templateKey = record.TemplateKey();
        // A key seen for the first time leaves an empty entry in the set. Having no model, it ends
        // the whole job with NotFound, as does a failed pool allocation above.
        auto [found, inserted] = set->templates.try_emplace(templateKey);
        PlacedModelTemplate& entry = found->second;
        if (inserted)
            entry.key = templateKey;
        if (!entry.model)
            return ArchiveStatus::NotFound;
        // Clears what an earlier run may have left; only records that go into a group get the flag
        // back.
        record.batched = 0;
        if (!IsUsableTemplate(*entry.model)) {
            ++result->unusableTemplates;
            continue;
        }
        // -1 stands for no particular material, and such a record can join a group of any
        // material.
        const int32_t material = entry.singleMaterial != 0 ? entry.materialId : -1;
        const uint32_t indices = entry.IndexCount();
        if (record.instanceOnly != 0 || entry.severalMaterials != 0) {
            separate.push_back(&record);
            continue;
        }
        record.batched = 1;

        PlacedModelGroup* target = nullptr;
        for (PlacedModelGroup& group : result->groups) {
            // First fit: the earliest group with room and matching classes wins. The index sum is
            // formed in 64 bits so that it cannot wrap past the limit.
            if (group.members.size() < kMaxGroupMembers &&
                (material == -1 || group.materialId == material || group.materialId == -1) &&
                group.definitionClass == record.definitionClass && group.placementClass == record.placementClass &&
                uint64_t(group.indexTotal) + indices <= kMaxGroupIndices) {
                target = &group;
                break;
            }
        }
        if (target != nullptr) {
            target->indexTotal += indices;
            // A group without a material takes on its first member's real one: after a record with
            // material 7 joins, one with 9 no longer fits, while one with -1 still does.
            if (target->materialId == -1)
                target->materialId = material;
            target->members.push_back(&record);
            record.AppendLight(target->lights);
            continue;
        }

        // The index limit is not applied to a new group, so a template above it still gets a group
        // of its own. The levels come from this first record; the matching above does not compare
        // them, and each instance description keeps its own.
        PlacedModelGroup& group = result->groups.emplace_back();
        group.level = record.level;
        group.renderLevel = record.renderLevel;
        group.footprintLevel = record.footprintLevel;
        group.materialId = material;
        for (const MeshPartRef& meshPart : entry.model->meshParts) {
            if (HasTexture(*meshPart))
                group.hasTextured = 1;
            else
                group.hasUntextured = 1;
        }
        // Quad parts count as untextured geometry.
        if (!entry.model->quadParts.IsEmpty())
            group.hasUntextured = 1;
        group.definitionClass = record.definitionClass;
        group.placementClass = record.placementClass;
        group.indexTotal = indices;
        record.AppendLight(group.lights);
        group.members.push_back(&record);
    }

    // Once per square: these objects are missing from the drawn scenery.
    if (result->unusableTemplates != 0)
        Report("placed objects skipped", __FILE__, __LINE__,
               "%u placed objects of a square skipped: their template model is finalised or packed",
               result->unusableTemplates);

    Build(*result);

    for (PlacedModelRecord* record : separate) {
        auto found = set->templates.find(record->TemplateKey());
        if (found == set->templates.end() || !found->second.model)
            continue;
        SharedPtr<Model> model = BuildInstance(*record, found->second);
        if (!model)
            continue;
        PlacedModelInstance& instance = result->instances.emplace_back();
        instance.level = record->level;
        instance.footprintLevel = record->footprintLevel;
        instance.objectId = record->objectId;
        instance.placementClass = record->placementClass;
        instance.shape = record->shape;
        instance.rotation = record->rotation;
        instance.placement = record->placement;
        instance.variant = record->variant;
        instance.extraValue = record->extraValue;
        instance.extraByte = record->extraByte;
        instance.tileX = record->absoluteTileX;
        instance.tileZ = record->absoluteTileZ;
        instance.sizeTilesX = record->sizeX / kJobTileUnits;
        instance.sizeTilesZ = record->sizeZ / kJobTileUnits;
        instance.tag = record->tag;
        // Position and turn are kept next to the model, because BuildInstance left them out of its
        // vertices.
        PlacedModelSteps::InstanceTransform(*record, instance.position, instance.turn);
        instance.model = std::move(model);
    }

    m_output = std::move(result);
    return ArchiveStatus::Ready;
}

} // namespace hvn
