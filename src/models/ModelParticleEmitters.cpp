/*
 * Places a model's attached particle emitters in the world and hands them to particle batches.
 * Each point is posed in model space by the animator, if there is one, and then moved by the world
 * matrix. A triangle record goes to the one batch the renderer finds for it, while a point record
 * goes to every batch that has definitions. All points share attachmentGroups as scratch, so two
 * updates of one model must not overlap.
 */
#include "core/Matrix44.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/BoneMap.h"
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
    // The binary search needs `hidden` sorted by ascending key; among duplicate keys only the
    // first entry's flag counts.
    auto found = std::lower_bound(hidden.begin(), hidden.end(), key,
                                  [](const HiddenAttachment& entry, int32_t k) { return entry.key < k; });
    return found != hidden.end() && found->key == key && found->flag != 0;
}

// The point in model space: moved by the animator's current transform of its vertex group
// when an animator plays one. A group the animator has no transform for (past its skeleton, or
// past what a group id can name) leaves the point where it is.
Vector3f AnimatedPoint(const ModelPoint& p, const Animator* animator, BoneMap& groups)
{
    Vector3f point = PointOf(p);
    if (animator == nullptr || p.bone == -1)
        return point;
    // The map is reused for each point, so it is emptied first to hold this point's group alone.
    groups.Clear();
    // Without this check the 16-bit cast would wrap: 65536 would pose the point by group 0.
    if (p.bone < 0 || p.bone > 0xFFFF)
        return point;
    (void)groups.Insert(uint16_t(p.bone), 0);
    if (animator->currentNode != nullptr)
        animator->TransformPoint(point, groups);
    return point;
}

} // namespace

void Model::UpdateParticleEmitters(ParticleBatchFinder& renderer, ParticleBatchList& batches, const Matrix44& world,
                                   std::span<const HiddenAttachment> hidden)
{
    // With no animator the points keep their stored model-space positions.
    UpdateAttachedEffects(renderer, batches, world, nullptr, hidden);
}

void Model::UpdateAttachedEffects(ParticleBatchFinder& renderer, ParticleBatchList& batches, const Matrix44& world,
                                  Animator* animator, std::span<const HiddenAttachment> hidden)
{
    if (triangleAttachments.IsEmpty() && pointAttachments.IsEmpty())
        return;
    // Joined before any point is posed, because AnimatedPoint reads the animator's currentNode and
    // transforms.
    if (animator != nullptr && animator->task.valid())
        (void)AsyncTaskHandle::Join(*animator);

    for (const SharedPtr<ModelPointRecord>& record : triangleAttachments) {
        if (!record)
            continue;
        // A hidden record is not skipped; its emitter is still updated, with flag 1.
        const int32_t flag = IsHidden(hidden, record->modelId) ? 1 : 0;
        const size_t index = renderer.FindParticleBatch(batches, *record);
        if (index >= batches.size() || !batches[index])
            continue;
        ParticleBatch& batch = *batches[index];
        const Vector3f p0 = Matrix44::TransformPoint(AnimatedPoint(record->points[0], animator, attachmentGroups), world);
        const Vector3f p1 = Matrix44::TransformPoint(AnimatedPoint(record->points[1], animator, attachmentGroups), world);
        const Vector3f p2 = Matrix44::TransformPoint(AnimatedPoint(record->points[2], animator, attachmentGroups), world);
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
            // Only the 3x3 part of the matrix applies, so moving the model leaves the direction
            // unchanged, while scale carries into its length. The animator does not turn it.
            source->direction = { d[0] * world.m[0] + d[1] * world.m[4] + d[2] * world.m[8],
                                  d[0] * world.m[1] + d[1] * world.m[5] + d[2] * world.m[9],
                                  d[0] * world.m[2] + d[1] * world.m[6] + d[2] * world.m[10] };
            const Vector3f position
                = Matrix44::TransformPoint(AnimatedPoint(record->points[0], animator, attachmentGroups), world);
            if (position.x != source->position.x || position.y != source->position.y
                || position.z != source->position.z)
                source->position = position;
            source->previousValue = source->value;
        }
    }
}

} // namespace hvn
