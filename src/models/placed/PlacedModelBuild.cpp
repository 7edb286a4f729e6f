/*
 * Turns groups of placed objects into merged models. For each group, Build finds the members'
 * templates, has PlaceCopy make a transformed copy of each, and lets a ModelBatch sort the copies'
 * parts into targets that MergeGroups then fills. The merged model is welded, sorted, measured and
 * quantised in that order, because welding needs float positions. The functions in
 * PlacedModelSteps are also used for objects that are drawn as separate instances, where the
 * position and turn stay outside the vertices.
 */
#include "core/GroundFit.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/PlacementAngle.h"
#include "core/Quaternion.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelBatch.h"
#include "models/QuadBatchPart.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/NormalWeld.h"
#include "models/placed/PlacedModelBuildJob.h"
#include "models/placed/PlacedModelSteps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace hvn {

namespace {

// Units along one tile's side; a size of 1,536 units is 3 tiles.
constexpr int32_t kTileUnits = 512;
// The contour mode that fits the whole model with one matrix instead of calling ConformToGround.
constexpr int32_t kPlacementMatrixMode = 3;
constexpr float kQuarterTurn = 1.5707964f;

// Byte 0 is the lowest: index 1 of 0x40302010 gives 0x20. The index must be 0 to 3, as a larger
// one would shift by 32 bits or more.
uint8_t ByteOf(uint32_t word, uint32_t index)
{
    return uint8_t((word >> (8 * index)) & 0xFF);
}

template <typename Part>
void RekeyPartRanges(Vector<Part>& parts, int32_t from, int32_t to)
{
    // Only ranges that carry the old id change; ranges with another id keep it.
    for (Part& modelPart : parts) {
        for (DrawRange& range : modelPart->drawRanges) {
            if (range.modelId == from)
                range.modelId = to;
        }
    }
}

// The final translation of a placed object: its centre in the request area's units, its height
// plus the model's offset (summed as integers first) and the record's extra translation.
std::array<float, 3> FinalTranslation(const PlacedModelRecord& record)
{
    const float* t = record.placement.data() + PlacementValue::kTranslation;
    return {float(record.localX) + t[0], float(int32_t(record.height) + int32_t(record.modelOffsetY)) + t[1],
            float(record.localZ) + t[2]};
}

// The merged part gets room for the whole group before anything is appended. Each index list
// gets room for what the sources bring to that list: detail lists that the sources leave empty
// would otherwise hold a full list's room in every merged part for as long as it is drawn.
void ReserveFor(MeshPart& target, const MeshBatchGroup& group)
{
    MeshGeometry& g = *target.geometry;
    for (size_t level = 0; level < kMeshLevelCount; ++level) {
        // A target that holds 300 indices, with other sources of 600 and 900, gets room for 1,800.
        // The target can be among its own sources and is then not counted twice. Level 0 gets at
        // least the group's own total.
        size_t total = g.indexLists[level].Size();
        for (const MeshPart* source : group.sources) {
            if (source != &target)
                total += source->geometry->indexLists[level].Size();
        }
        g.indexLists[level].Reserve(level == 0 ? std::max<size_t>(total, group.indexCount) : total);
    }
    g.faceColours.Reserve(group.indexCount / 3);
    g.faceAlphas.Reserve(group.indexCount / 3);
    g.attributes.Reserve(group.vertexCount);
    g.positions.Reserve(group.vertexCount);
}

void ReserveFor(QuadBatchPart& target, const QuadBatchGroup& group)
{
    QuadGeometry& g = *target.geometry;
    g.indices.Reserve(group.indexCount);
    // A quad takes six indices but has one colour and one alpha, so 1,200 indices need room for
    // 200 of each.
    g.quadColours.Reserve(group.indexCount / 6);
    g.quadAlphas.Reserve(group.indexCount / 6);
    g.vertices.Reserve(group.vertexCount);
}

// Appends every source of every group to the group's target part; answers how many the merge
// refused.
template <typename Part>
uint32_t MergeGroups(const std::vector<BatchGroup<Part>>& groups, LabelMode labels)
{
    uint32_t refused = 0;
    for (const BatchGroup<Part>& group : groups) {
        if (group.target == nullptr)
            continue;
        ReserveFor(*group.target, group);
        for (const Part* source : group.sources) {
            // A part must not be appended to itself; what the target already holds is in place.
            if (source == group.target)
                continue;
            if (group.target->Merge(*source, labels) != MergeStatus::Merged)
                ++refused;
        }
    }
    return refused;
}

// The SceneryBatch of a finished group.
void DescribeGeometry(PlacedModelMergedBatch& batch, const Model& model)
{
    // Quad parts count as blended whatever the mesh parts are, and both flags can end up set on
    // one batch.
    batch.blendedGeometry = model.quadParts.IsEmpty() ? 0 : 1;
    for (const MeshPartRef& meshPart : model.meshParts) {
        if (meshPart->renderData.alphaMode == AlphaMode::Blend)
            batch.blendedGeometry = 1;
        else
            batch.unblendedGeometry = 1;
    }
}

} // namespace

namespace PlacedModelSteps {

void RekeyDrawRanges(Model& model, int32_t key)
{
    RekeyPartRanges(model.meshParts, model.modelId, key);
    RekeyPartRanges(model.quadParts, model.modelId, key);
    // The id changes last, because the two calls above find the ranges to change by the old one.
    model.modelId = key;
}

// Leaves the model alone when contouring is off or there are no ground heights. `turns` tells the
// ground routines which quarter turns the vertices have not had yet: PlaceCopy passes 0 after
// turning its copy, BuildInstance passes the record's rotation.
void FitToGround(Model& model, const PlacedModelRecord& record, uint8_t turns)
{
    const bool hasGround = !record.ground.empty() || !record.upperGround.empty();
    if (record.noContour != 0 || record.contourMode == 0 || !hasGround)
        return;
    const HeightGrid ground(record.ground.data(), record.ground.size());
    const HeightGrid upper(record.upperGround.data(), record.upperGround.size());
    if (record.contourMode == kPlacementMatrixMode) {
        constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;
        // Four bytes are packed in the parameters: the lower two count in steps of 16, the upper
        // two in steps of 4 degrees, turned into radians. A byte 2 of 10 means 40 degrees, about
        // 0.698.
        const uint32_t p = record.contourParameters;
        Matrix44 m;
        if (BuildPlacementMatrix(m, ByteOf(p, 0) * 16, ByteOf(p, 1) * 16, float(ByteOf(p, 2) * 4) * kDegree,
                                 float(ByteOf(p, 3) * 4) * kDegree, turns, ground, record.height))
            model.TransformByMatrix(m);
        // If no matrix could be built, the model stays as it was; it does not fall through to
        // ConformToGround.
        return;
    }
    // In PlaceCopy the vertices have been scaled and turned by now, so the bounds are taken anew
    // before the fit.
    model.ComputeBounds();
    model.ConformToGround(record.contourMode, int32_t(record.contourParameters), record.sizeX, record.sizeZ, turns,
                          ground, upper, record.height);
}

// Gives a separately drawn instance the placement that PlaceCopy bakes into vertices: first the
// turn about y, then the orientation, then the translation. Scale is not part of the result; it
// stays in the record's placement values.
void InstanceTransform(const PlacedModelRecord& record, std::array<float, 3>& position, std::array<float, 4>& rotation)
{
    const float* scale = record.placement.data() + PlacementValue::kScale;
    const PlacementAngle angle = ComputePlacementAngle(record.shape, record.rotation & 3, record.decorOffset,
                                                       record.decorOffsetFlag != 0, scale[0], scale[2]);
    const float* q = record.placement.data() + PlacementValue::kOrientation;
    const Quaternion orientation {q[0], q[1], q[2], q[3]};
    // A quaternion holds the sine and cosine of half the angle: a quarter turn gives (0, 0.707, 0,
    // 0.707).
    const float half = angle.angle * 0.5f;
    Quaternion turned;
    Quaternion::Multiply(turned, orientation, Quaternion {0.0f, std::sin(half), 0.0f, std::cos(half)});
    rotation = {turned.x, turned.y, turned.z, turned.w};
    // The turn's offset is moved by the orientation, as the merged copy's vertices are (the
    // conjugate's inverse rotation is the rotation itself).
    const Vector3f moved = Quaternion::InverseRotate(Quaternion {-orientation.x, -orientation.y, -orientation.z,
                                                                 orientation.w},
                                                     Vector3f {float(angle.offsetX), 0.0f, float(angle.offsetZ)});
    const std::array<float, 3> at = FinalTranslation(record);
    position = {at[0] + moved.x, at[1] + moved.y, at[2] + moved.z};
}

} // namespace PlacedModelSteps

// Makes a copy of the template with its whole placement baked into the vertices. An empty result
// means that the record has nothing to draw or the copy failed, and Build then leaves the record
// out. Positions stay floats here, since merging and welding come next.
SharedPtr<Model> PlacedModelBuildJob::PlaceCopy(const PlacedModelRecord& record, const PlacedModelTemplate& entry)
{
    if (record.lightOnly != 0 && !record.CarriesLight())
        return SharedPtr<Model>();
    if (!entry.model)
        return SharedPtr<Model>();
    // The copy is deep because the steps below change its geometry, while other records still need
    // the template as it is.
    SharedPtr<Model> copy = MakePooledModel();
    if (!copy || !copy->InitCopy(*entry.model, ModelCopyMode::DeepCopy))
        return SharedPtr<Model>();
    Model& model = *copy;

    const int32_t key = record.InstanceKey();
    // The key marks the copy's ranges and attachments as this object's, so they can still be told
    // apart after merging. It also becomes the model's id, which DescribePlacement reads.
    PlacedModelSteps::RekeyDrawRanges(model, key);
    for (auto* list : {&model.triangleAttachments, &model.pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& attachment : *list)
            attachment->attachmentId = uint32_t(key);
    }
    model.templateKey = entry.key;
    model.placementId = entry.key;

    const float* scale = record.placement.data() + PlacementValue::kScale;
    // Scaling comes before the turn, so that the x and z factors apply to the template's own axes.
    model.Scale(scale[0], scale[1], scale[2]);

    const uint8_t turns = record.rotation & 3;
    const PlacementAngle angle =
        ComputePlacementAngle(record.shape, turns, record.decorOffset, record.decorOffsetFlag != 0, scale[0], scale[2]);
    // An angle that is exactly the plain quarter turns, such as 3.1415927 for 2, takes the
    // dedicated routine. Any other angle goes through a quaternion, and no turn at all leaves the
    // vertices untouched.
    if (angle.angle != float(turns) * kQuarterTurn) {
        const float half = angle.angle * 0.5f;
        model.Rotate(Quaternion {0.0f, std::sin(half), 0.0f, std::cos(half)});
    } else if (turns != 0) {
        model.RotateQuarterTurns(turns);
    }

    // The copy is turned already: the ground routines see it unturned.
    PlacedModelSteps::FitToGround(model, record, 0);

    // The offset goes in before the orientation, which therefore moves it too; InstanceTransform
    // rotates it separately to match. The final translation comes last, so that the orientation
    // turns the object about its own centre and not about the area's origin.
    model.Translate(float(angle.offsetX), 0.0f, float(angle.offsetZ));
    const float* q = record.placement.data() + PlacementValue::kOrientation;
    model.Rotate(Quaternion {q[0], q[1], q[2], q[3]});
    const std::array<float, 3> at = FinalTranslation(record);
    model.Translate(at[0], at[1], at[2]);

    model.StampVertexTiles(uint8_t(record.renderLevel), record.tileOriginX, record.tileOriginZ,
                           uint8_t(record.tileX + record.tileOriginX), uint8_t(record.tileZ + record.tileOriginZ),
                           uint8_t(record.sizeX / kTileUnits), uint8_t(record.sizeZ / kTileUnits));
    model.SetPartsRenderFlag(1);
    model.serial = NextModelSerial();
    // Taken after the last move, because DescribePlacement stores these bounds with the instance.
    model.ComputeBounds();
    return copy;
}

// Needs a copy finished by PlaceCopy, whose id and bounds it takes. The position is the final
// translation alone, without the offset of the turn.
PlacedInstanceRecord PlacedModelBuildJob::DescribePlacement(const PlacedModelRecord& record, const Model& copy)
{
    PlacedInstanceRecord out;
    out.instanceKey = copy.modelId;
    out.level = record.level;
    out.renderLevel = record.renderLevel;
    out.footprintLevel = record.footprintLevel;
    out.extraValue = record.extraValue;
    out.extraByte = record.extraByte;
    out.absoluteTileX = record.absoluteTileX;
    out.absoluteTileZ = record.absoluteTileZ;
    out.position = FinalTranslation(record);
    out.sizeTilesX = record.sizeX / kTileUnits;
    out.sizeTilesZ = record.sizeZ / kTileUnits;
    out.bounds = copy.bounds;
    out.tag = record.tag;
    out.objectId = record.objectId;
    out.shape = record.shape;
    out.rotation = record.rotation;
    out.placement = record.placement;
    out.placementClass = record.placementClass;
    out.lightOnly = record.lightOnly;
    out.decorOffset = record.decorOffset;
    out.variant = record.variant;
    out.contourValue = record.contourValue;
    out.modelHeight = record.modelHeight;
    return out;
}

// Appends at most one merged batch for each group and changes nothing when the job has no set.
// Reads the set's templates, so Execute calls it while holding the set's lock.
void PlacedModelBuildJob::Build(PlacedModelBatchResult& result)
{
    PlacedModelSet* set = Set();
    if (set == nullptr)
        return;
    constexpr LabelMode kLabels = LabelMode::Keep;
    result.mergedBatches.reserve(result.mergedBatches.size() + result.groups.size());
    std::vector<SharedPtr<Model>> copies;

    for (const PlacedModelGroup& group : result.groups) {
        std::vector<PlacedInstanceRecord> instances;
        instances.reserve(group.members.size());
        SharedPtr<Model> merged;
        // Made together with the merged model at the first usable copy, so a group without one
        // adds no batch.
        std::optional<ModelBatch> batch;

        for (const PlacedModelRecord* record : group.members) {
            auto found = set->templates.find(record->TemplateKey());
            if (found == set->templates.end() || !found->second.model ||
                !IsUsableTemplate(*found->second.model))
                continue;
            SharedPtr<Model> copy = PlaceCopy(*record, found->second);
            if (!copy)
                continue;
            if (!merged) {
                merged = MakeHeapShared<Model>();
                batch.emplace(*merged, kLabels);
            }
            batch->AddModel(copy.Get(), set->batchSettings, set->blockCompression);
            // One description for each copy that was added, so skipped members have no entry. It
            // must come before the copy is moved away on the next line.
            instances.push_back(DescribePlacement(*record, *copy));
            copies.push_back(std::move(copy));
        }
        if (!merged)
            continue;

        PlacedModelMergedBatch& out = result.mergedBatches.emplace_back();
        out.unmergedParts = MergeGroups(batch->MeshGroups(), kLabels) + MergeGroups(batch->QuadGroups(), kLabels);
        // The batch's groups refer to parts by plain pointer, so the copies are kept until merging
        // is done and the batch is gone.
        batch.reset();
        copies.clear();

        Model& model = *merged;
        // Only normals change here. The bounds and the quantising come afterwards, as the weld
        // matches exact float positions that quantising would take away.
        WeldBatchNormals(model);
        model.SortDrawRanges();
        model.ComputeBounds();
        model.QuantisePartPositions();

        DescribeGeometry(out, model);
        out.definitionClass = group.definitionClass;
        out.placementClass = group.placementClass;
        // Execute gathered these from every member that carries a light, whether or not its copy
        // was made.
        out.lights = group.lights;
        out.instances = std::move(instances);
        out.model = std::move(merged);
    }
}

} // namespace hvn
