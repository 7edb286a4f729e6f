#include "core/Matrix44.h"
#include "models/Model.h"
#include "models/ParticleBatch.h"

#include <algorithm>

namespace hvn {

namespace {

Vector3f PointOf(const ModelPoint& p)
{
    return { p.x, p.y, p.z };
}

bool IsHidden(std::span<const HiddenAttachment> hidden, int32_t key)
{
    auto found = std::lower_bound(hidden.begin(), hidden.end(), key,
                                  [](const HiddenAttachment& entry, int32_t k) { return entry.key < k; });
    return found != hidden.end() && found->key == key && found->flag != 0;
}

} // namespace

void Model::UpdateParticleEmitters(ParticleBatchFinder& renderer, ParticleBatchList& batches, const Matrix44& world,
                                   std::span<const HiddenAttachment> hidden)
{
    for (const SharedPtr<ModelPointRecord>& record : triangleAttachments) {
        if (!record)
            continue;
        const int32_t flag = IsHidden(hidden, record->modelId) ? 1 : 0;
        const size_t index = renderer.FindParticleBatch(batches, *record);
        if (index >= batches.size() || !batches[index])
            continue;
        ParticleBatch& batch = *batches[index];
        const Vector3f p0 = Matrix44::TransformPoint(PointOf(record->points[0]), world);
        const Vector3f p1 = Matrix44::TransformPoint(PointOf(record->points[1]), world);
        const Vector3f p2 = Matrix44::TransformPoint(PointOf(record->points[2]), world);
        if (batch.HasDefinitions())
            batch.UpdateEmitter(record, p0, p1, p2, false, flag);
    }

    for (const SharedPtr<ModelPointRecord>& record : pointAttachments) {
        if (!record)
            continue;
        for (const SharedPtr<ParticleBatch>& batch : batches) {
            if (!batch || !batch->HasDefinitions())
                continue;
            ParticlePointSource* source = batch->FindOrAddPointSource(record);
            if (source == nullptr)
                continue;
            const float* d = source->definition->direction;
            source->direction = { d[0] * world.m[0] + d[1] * world.m[4] + d[2] * world.m[8],
                                  d[0] * world.m[1] + d[1] * world.m[5] + d[2] * world.m[9],
                                  d[0] * world.m[2] + d[1] * world.m[6] + d[2] * world.m[10] };
            const Vector3f position = Matrix44::TransformPoint(PointOf(record->points[0]), world);
            if (position.x != source->position.x || position.y != source->position.y
                || position.z != source->position.z)
                source->position = position;
            source->previousValue = source->value;
        }
    }
}

} // namespace hvn
