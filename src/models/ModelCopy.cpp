/*
 * Copies a model, either into a new one that shares its source's geometry or into an existing one
 * in a chosen mode. Both ways take the plain fields first, then clone the parts and attachments,
 * and build the part effect sets last, only for a finalised source, because those need the parts
 * in place.
 */
#include "models/Model.h"

namespace hvn {

Model::Model(const Model& source, SharedGeometryCopyTag)
    : bounds(source.bounds)
    , serial(source.serial)
    , modelId(source.modelId)
    , sourceIds(source.sourceIds)
    , state(source.state)
{
    // The w values of the source's box are not carried over, neither here nor in InitCopy.
    bounds.min.w = 0.0f;
    bounds.max.w = BoundingBox::NoRadius;
    // A source without parts or attachments (a bare box) has nothing more to give, and there are
    // no parts to set up.
    if (source.meshParts.IsEmpty() && source.quadParts.IsEmpty() && source.triangleAttachments.IsEmpty() &&
        source.pointAttachments.IsEmpty())
        return;
    CopyPartsAndAttachments(source, ModelCopyMode::ShareGeometry);
    if (state == ModelState::Finalised)
        BuildPartEffectSets();
}

void Model::CopyPartsAndAttachments(const Model& source, ModelCopyMode mode)
{
    // An empty list of the source leaves the copy's list untouched (a bare box copies without a
    // single call on its lists).
    const GeometrySharing sharing =
        mode == ModelCopyMode::ShareGeometry ? GeometrySharing::Share : GeometrySharing::DeepCopy;
    if (!source.meshParts.IsEmpty()) {
        meshParts.Reserve(source.meshParts.Size());
        for (const MeshPartRef& part : source.meshParts)
            meshParts.PushBack(MeshPartPool::Clone(*part, this, sharing));
    }
    if (!source.quadParts.IsEmpty()) {
        quadParts.Reserve(source.quadParts.Size());
        for (const QuadBatchPartRef& part : source.quadParts)
            quadParts.PushBack(QuadBatchPartPool::Clone(*part, this, sharing));
    }
    // A deep copy gets its own records. Otherwise both models list the same ones, and a change
    // made through one shows in the other.
    const auto copyRecords = [mode](const Vector<SharedPtr<ModelPointRecord>>& from,
                                    Vector<SharedPtr<ModelPointRecord>>& to) {
        if (from.IsEmpty())
            return;
        to.Reserve(from.Size());
        for (const SharedPtr<ModelPointRecord>& record : from)
            to.PushBack(mode == ModelCopyMode::DeepCopy ? ModelAnchorPool::Clone(*record) : record);
    };
    copyRecords(source.triangleAttachments, triangleAttachments);
    copyRecords(source.pointAttachments, pointAttachments);
}

bool Model::InitCopy(const Model& source, ModelCopyMode mode)
{
    // Must come before ReleaseContents, which would throw away the very parts to be copied.
    if (&source == this)
        return true;
    ReleaseContents();
    bounds = source.bounds;
    bounds.min.w = 0.0f;
    bounds.max.w = BoundingBox::NoRadius;
    serial = source.serial;
    modelId = source.modelId;
    sourceIds = source.sourceIds;
    state = source.state;
    // The lighting starts from the default; the source's is not copied.
    SphericalHarmonicsLighting::InitDefault(lighting);
    CopyPartsAndAttachments(source, mode);
    if (state != ModelState::Finalised)
        return true;
    BuildPartEffectSets();
    if (mode != ModelCopyMode::DeepCopy)
        return true;
    // A finalised deep copy has geometry of its own and so needs its own render data. If that
    // cannot be built, the copy keeps its parts but drops to the earlier state, and the caller
    // gets false.
    if (!CanBuildRenderData() || !BuildRenderData()) {
        state = ModelState::AtlasMaterialBuilt;
        return false;
    }
    return true;
}

} // namespace hvn
