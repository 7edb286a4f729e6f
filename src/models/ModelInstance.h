#pragma once

#include "core/Matrix44.h"
#include "core/MatrixIdentity.h"
#include "core/SharedPtr.h"
#include "models/Model.h"

#include <cstdint>
#include <vector>

#include <xmmintrin.h>

namespace hvn {

// Slots of the model-instance pool still handing out instances; for diagnostics and tests.
[[nodiscard]] int32_t PooledModelInstanceCount();
// Whether the instance lives in a slot of the pool (false: it came from the heap).
[[nodiscard]] bool IsPooledModelInstance(const SharedPtr<Model>& instance);

// Makes out a new model owned by the caller, a copy of source made with mode (Model::InitCopy):
// in a slot of the process-wide instance pool (PoolCapacity::kModel slots, the freed slot going
// out first), or from the heap when every slot is in use; empty only when even the heap is out
// of memory. Answers what the copy answered (false: a finalised source whose deep copy could not
// be finalised; out still holds the copy). The pool's lock is held only while a slot is taken.
// Any thread; the source is only read.
[[nodiscard]] bool CreateModelInstance(SharedPtr<Model>& out, const Model& source, ModelCopyMode mode);

// The placement of a model instance: its combined matrix (drawParams.modelMatrix) is always
// local x world. Main thread, or the thread that owns the instance.
struct RenderInstance {
    // world := matrix, then combined. matrix may lie inside the model itself. Inline for a local
    // matrix left at the identity (every instance not scaled on its own), whose combined matrix
    // is the world matrix as it is.
    static void SetWorldMatrix(Model& model, const Matrix44& matrix)
    {
        // Through registers: the matrix may be one of the model's own.
        const __m128 rows[4] = {_mm_load_ps(matrix.m), _mm_load_ps(matrix.m + 4), _mm_load_ps(matrix.m + 8),
                                _mm_load_ps(matrix.m + 12)};
        for (int row = 0; row < 4; ++row)
            _mm_store_ps(model.worldMatrix.m + 4 * row, rows[row]);
        if (!IsIdentityMatrix(model.localMatrix)) {
            CombineWithLocal(model);
            return;
        }
        for (int row = 0; row < 4; ++row)
            _mm_storeu_ps(model.drawParams.modelMatrix + 4 * row, rows[row]);
    }
    // local := matrix, then combined. matrix may lie inside the model itself.
    static void SetLocalMatrix(Model& model, const Matrix44& matrix);

private:
    // The combined matrix of a local matrix that is not the identity: local x world.
    static void CombineWithLocal(Model& model);
};

// The models that animate this tick, held by weak references: the world render brings each one
// still alive up to the frame (UpdateFrames), and later waits for the part updates that started
// (WaitForParts). A model released in between is skipped by both walks. Main thread only.
class OverlayInstanceList {
public:
    OverlayInstanceList() = default;
    OverlayInstanceList(const OverlayInstanceList&) = delete;
    OverlayInstanceList& operator=(const OverlayInstanceList&) = delete;

    // Appends a weak reference to the instance (nothing for an empty reference).
    void Add(const SharedPtr<Model>& instance);
    // Empties the list at the start of the world tick, releasing every weak reference.
    void Clear() { m_entries.clear(); }
    // First walk of the render: Model::UpdateAnimationFrame of every live model, which starts
    // the part updates of the frame. Answers how many models were live.
    size_t UpdateFrames(uint32_t frameId, uint64_t now);
    // Second walk: waits until the part updates of every live model have finished and writes
    // their bones into the parts' poses (Model::WriteAnimatedPoses). Answers how many models
    // were live.
    size_t WaitForParts();

    [[nodiscard]] size_t Size() const { return m_entries.size(); }

private:
    std::vector<WeakPtr<Model>> m_entries;
};

} // namespace hvn
