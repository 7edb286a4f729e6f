/*
 * Creates model copies from a shared pool, places them in the world and walks the ones that
 * animate. Setting either the local or the world matrix recomputes the combined one at once, so
 * drawing needs no separate update step. OverlayInstanceList keeps weak references, and each walk
 * locks them one at a time.
 */
#include "models/ModelInstance.h"

#include "core/Matrix44.h"
#include "core/MatrixIdentity.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"

#include <cstring>

namespace hvn {

namespace {

// Only a name that sets this pool apart. CreateModelInstance uses the same three template
// arguments, so the queries below look at the pool it draws from.
struct ModelInstancePoolTag;
using InstanceBlock = PoolControlBlock<Model, PoolCapacity::kModel, ModelInstancePoolTag>;

void Combine(Model& model)
{
    // A local matrix left at the identity (every instance not scaled on its own) gives the world
    // matrix as it is.
    if (IsIdentityMatrix(model.localMatrix)) {
        std::memcpy(model.drawParams.modelMatrix, model.worldMatrix.m, sizeof model.worldMatrix.m);
        return;
    }
    Matrix44 combined;
    Matrix44::Multiply(combined, model.localMatrix, model.worldMatrix);
    std::memcpy(model.drawParams.modelMatrix, combined.m, sizeof combined.m);
}

} // namespace

int32_t PooledModelInstanceCount()
{
    return InstanceBlock::Pool::Count();
}

bool IsPooledModelInstance(const SharedPtr<Model>& instance)
{
    // Compared by address only: a heap block is not an InstanceBlock.
    const void* block = instance.Block();
    return block != nullptr && InstanceBlock::Pool::Owns(static_cast<const InstanceBlock*>(block));
}

bool CreateModelInstance(SharedPtr<Model>& out, const Model& source, ModelCopyMode mode)
{
    // This drops whatever out held before source is read, so out must not be the only owner of
    // source.
    out = MakePooledShared<Model, PoolCapacity::kModel, ModelInstancePoolTag>();
    if (!out)
        return false;
    return out->InitCopy(source, mode);
}

void RenderInstance::CombineWithLocal(Model& model)
{
    Matrix44 combined;
    Matrix44::Multiply(combined, model.localMatrix, model.worldMatrix);
    std::memcpy(model.drawParams.modelMatrix, combined.m, sizeof combined.m);
}

void RenderInstance::SetLocalMatrix(Model& model, const Matrix44& matrix)
{
    // Copied first, so a matrix inside the model is read whole before localMatrix changes.
    const Matrix44 local = matrix;
    model.localMatrix = local;
    Combine(model);
}

void OverlayInstanceList::Add(const SharedPtr<Model>& instance)
{
    if (!instance)
        return;
    // Capacity grows 8, 16, 32 and so on; Clear keeps it for the next tick.
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(m_entries.empty() ? 8 : m_entries.size() * 2);
    m_entries.emplace_back(instance);
}

size_t OverlayInstanceList::UpdateFrames(uint32_t frameId, uint64_t now)
{
    size_t live = 0;
    for (const WeakPtr<Model>& entry : m_entries) {
        // The locked reference keeps the model alive until its update returns.
        SharedPtr<Model> model = entry.Lock();
        if (!model)
            continue;
        ++live;
        model->UpdateAnimationFrame(frameId, now);
    }
    return live;
}

size_t OverlayInstanceList::WaitForParts()
{
    size_t live = 0;
    for (const WeakPtr<Model>& entry : m_entries) {
        SharedPtr<Model> model = entry.Lock();
        if (!model)
            continue;
        ++live;
        model->WriteAnimatedPoses();
    }
    return live;
}

} // namespace hvn
