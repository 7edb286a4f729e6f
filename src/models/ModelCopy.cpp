#include "models/Model.h"

namespace hvn {

bool Model::InitCopy(const Model& source, ModelCopyMode mode)
{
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
    SphericalHarmonicsLighting::InitDefault(lighting);

    const GeometrySharing sharing =
        mode == ModelCopyMode::ShareGeometry ? GeometrySharing::Share : GeometrySharing::DeepCopy;
    meshParts.Reserve(source.meshParts.Size());
    for (const MeshPartRef& part : source.meshParts)
        meshParts.PushBack(MeshPartPool::Clone(*part, this, sharing));
    quadParts.Reserve(source.quadParts.Size());
    for (const QuadBatchPartRef& part : source.quadParts)
        quadParts.PushBack(QuadBatchPartPool::Clone(*part, this, sharing));

    for (auto [from, to] : {std::pair {&source.triangleAttachments, &triangleAttachments},
                            std::pair {&source.pointAttachments, &pointAttachments}}) {
        to->Reserve(from->Size());
        for (const SharedPtr<ModelPointRecord>& record : *from)
            to->PushBack(mode == ModelCopyMode::DeepCopy ? ModelAnchorPool::Clone(*record) : record);
    }
    if (state != ModelState::Finalised)
        return true;
    BuildPartEffectSets();
    if (mode != ModelCopyMode::DeepCopy)
        return true;
    if (!CanBuildRenderData() || !BuildRenderData()) {
        state = ModelState::AtlasMaterialBuilt;
        return false;
    }
    return true;
}

} // namespace hvn
