#pragma once

#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "core/PooledShared.h"
#include "models/MeshPart.h"
#include "models/ModelGeometry.h"
#include "models/ModelPointRecord.h"
#include "models/QuadBatchPart.h"

#include <cstdint>

namespace hvn {

// The owning references of a model's parts: each remembers whether its part lies in the part
// pool or, because the pool was full, on the heap, and releases it the same way.
using MeshPartRef = PooledObject<MeshPart, PoolCapacity::kMeshPart>;
using QuadBatchPartRef = PooledObject<QuadBatchPart, PoolCapacity::kQuadBatchPart>;

struct MeshGeometryPoolTag;
struct QuadGeometryPoolTag;
struct ModelAnchorPoolTag;

// The process-wide pools of model parts, geometries and attachment records: fixed slabs created on
// first use, each behind its own mutex, with the heap as the fall-back when full. Any thread.
struct MeshPartPool {
    [[nodiscard]] static MeshPartRef Create(Model* owner, uint16_t partCount) { return MeshPartRef::Create(owner, partCount); }
    [[nodiscard]] static MeshPartRef Clone(const MeshPart& source, Model* owner, GeometrySharing sharing)
    {
        return MeshPartRef::Create(source, owner, sharing);
    }
    // Live parts in the pool (heap parts not counted).
    [[nodiscard]] static int32_t Count() { return MeshPartRef::Pool::Count(); }
};

struct QuadBatchPartPool {
    [[nodiscard]] static QuadBatchPartRef Create(Model* owner, uint16_t batchCount)
    {
        return QuadBatchPartRef::Create(owner, batchCount);
    }
    [[nodiscard]] static QuadBatchPartRef Clone(const QuadBatchPart& source, Model* owner, GeometrySharing sharing)
    {
        return QuadBatchPartRef::Create(source, owner, sharing);
    }
    [[nodiscard]] static int32_t Count() { return QuadBatchPartRef::Pool::Count(); }
};

struct MeshGeometryPool {
    template <typename... Args>
    [[nodiscard]] static SharedPtr<MeshGeometry> Create(Args&&... args)
    {
        return MakePooledShared<MeshGeometry, PoolCapacity::kMeshGeometry, MeshGeometryPoolTag>(std::forward<Args>(args)...);
    }
    [[nodiscard]] static int32_t Count()
    {
        return PoolControlBlock<MeshGeometry, PoolCapacity::kMeshGeometry, MeshGeometryPoolTag>::Pool::Count();
    }
};

struct QuadGeometryPool {
    template <typename... Args>
    [[nodiscard]] static SharedPtr<QuadGeometry> Create(Args&&... args)
    {
        return MakePooledShared<QuadGeometry, PoolCapacity::kQuadGeometry, QuadGeometryPoolTag>(std::forward<Args>(args)...);
    }
    [[nodiscard]] static int32_t Count()
    {
        return PoolControlBlock<QuadGeometry, PoolCapacity::kQuadGeometry, QuadGeometryPoolTag>::Pool::Count();
    }
};

// The attachment records of models.
struct ModelAnchorPool {
    [[nodiscard]] static SharedPtr<ModelPointRecord> Create()
    {
        return MakePooledShared<ModelPointRecord, PoolCapacity::kModelAnchor, ModelAnchorPoolTag>();
    }
    // A new record with the source's values (three-points flag, id, points and bones).
    [[nodiscard]] static SharedPtr<ModelPointRecord> Clone(const ModelPointRecord& source)
    {
        return MakePooledShared<ModelPointRecord, PoolCapacity::kModelAnchor, ModelAnchorPoolTag>(source);
    }
    [[nodiscard]] static int32_t Count()
    {
        return PoolControlBlock<ModelPointRecord, PoolCapacity::kModelAnchor, ModelAnchorPoolTag>::Pool::Count();
    }
};

} // namespace hvn
