#pragma once

#include "core/CountedArray.h"
#include "core/SharedPtr.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/TextureReadback.h"
#include "gl/VertexAttributeSet.h"
#include "scene/MapSquareRequestQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

// One 3-float vector of the light-volume sphere's arrays.
struct SphereVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Resize keeps the array at `count` zeroed elements (the same count only zeroes them, 0 frees).
using Vec3Array = CountedArray<SphereVector>;

// Writes the triangle list of a sphere of `segments` columns and `rings` bands into `indices`:
// vertex 0 is the north pole, vertex k × segments + j + 1 is ring k + 1's vertex j and the last
// vertex the south pole. The top cap, the bands between neighbouring rings and the bottom cap,
// segments × (6 × rings − 6) indices, each plus `base`. Needs segments ≥ 1 and rings ≥ 2;
// anything else writes nothing. Any thread.
void BuildSphereIndices(std::vector<uint32_t>& indices, uint32_t base, uint32_t segments, uint32_t rings);

// The vertex count of that sphere: both poles and rings − 1 rings of `segments` vertices.
[[nodiscard]] constexpr uint32_t SphereVertexCount(uint32_t segments, uint32_t rings)
{
    return segments * (rings - 1) + 2;
}

// Fills `positions` and `normals` (resized to the vertex count) with the unit sphere of the
// index order above: ring i at polar angle i × π / rings, segment j at azimuth j × 2π / segments,
// position (cos b sin a, cos a, sin b sin a). Any thread.
void BuildSphereVertices(Vec3Array& positions, Vec3Array& normals, uint32_t segments, uint32_t rings);

// The light volumes' shared objects: the sphere mesh with its buffers and vertex format, a depth
// framebuffer of six 16 × 16 squares side by side, and a pool of read-backs of that image size
// that terrain and the environment update borrow. Main thread.
class SceneLightSet : public LightProbePool {
public:
    static constexpr uint32_t kSegments = 30;
    static constexpr uint32_t kRings = 15;
    static constexpr uint32_t kVertexCount = SphereVertexCount(kSegments, kRings);
    static constexpr uint32_t kVertexStride = 24;
    static constexpr uint32_t kPooledReadbacks = 9;
    static constexpr uint32_t kReadbackUnit = 16;

    using ReadbackRef = std::shared_ptr<TextureReadback>;

    // Test hook: asked before a read-back of the pool is made (its index) or a buffer is
    // created; answering true makes that creation fail.
    struct FailurePoints {
        bool vertexBuffer = false;
        bool indexBuffer = false;
        int32_t readback = -1;
    };

    SceneLightSet();
    ~SceneLightSet() override;
    SceneLightSet(const SceneLightSet&) = delete;
    SceneLightSet& operator=(const SceneLightSet&) = delete;

    // Builds the sphere, its buffers, the depth framebuffer and the nine pooled read-backs. A
    // buffer or framebuffer failure does not stop the rest; a read-back failure stops the pool
    // there. True when everything was made.
    [[nodiscard]] bool Create(const FailurePoints& failures);
    // Drops every GL object and the pool; the sphere's arrays are kept for the next Create.
    void Release();

    // Makes a read-back of 6 × 16 by 16 RGBA8 texels into `slot` (replacing what it held), one
    // framebuffer per ring slot, with the set's depth attached. False (the read-back released)
    // when a framebuffer cannot be made.
    [[nodiscard]] bool CreateLightBuffer(ReadbackRef& slot);
    // Gives the slot's read-back back to the pool when it is one of the pool's own, destroys it
    // otherwise; the slot is empty afterwards. An empty slot stays empty.
    void Remove(ReadbackRef& slot) override;
    // A pooled read-back, moved out of the free list; empty when none is free.
    [[nodiscard]] ReadbackRef TakeFree();
    // Remakes a taken read-back whose GL objects are gone (a device loss): a pooled one is
    // replaced among the pool's own, so it still comes back to the pool; `taken` holds the new
    // one. False, with `taken` empty and a pooled one dropped from the pool, when it cannot be made.
    [[nodiscard]] bool Remake(ReadbackRef& taken);

    [[nodiscard]] const VertexAttributeSet& Format() const { return m_format; }
    [[nodiscard]] const Vec3Array& Positions() const { return m_positions; }
    [[nodiscard]] const Vec3Array& Normals() const { return m_normals; }
    // The interleaved (position, normal) rows the vertex buffer was filled from.
    [[nodiscard]] const CountedArray<uint8_t>& Vertices() const { return m_vertices; }
    [[nodiscard]] const std::vector<uint32_t>& Indices() const { return m_indices; }
    [[nodiscard]] GpuBuffer& VertexBuffer() { return m_vertexBuffer; }
    [[nodiscard]] IndexBuffer& Indexes() { return m_indexBuffer; }
    [[nodiscard]] FrameBuffer* DepthFrameBuffer() const { return m_depthFrameBuffer.Get(); }
    [[nodiscard]] uint32_t ReadbackUnit() const { return m_readbackUnit; }
    [[nodiscard]] const std::vector<ReadbackRef>& AllReadbacks() const { return m_allReadbacks; }
    [[nodiscard]] const std::vector<ReadbackRef>& FreeReadbacks() const { return m_freeReadbacks; }

private:
    bool CreateDepthFrameBuffer();
    void AttachDepth(FrameBuffer& target);

    VertexAttributeSet m_format;
    Vec3Array m_positions;
    Vec3Array m_normals;
    CountedArray<uint8_t> m_vertices;
    std::vector<uint32_t> m_indices;
    GpuBuffer m_vertexBuffer;
    IndexBuffer m_indexBuffer;
    SharedPtr<FrameBuffer> m_depthFrameBuffer;
    uint32_t m_readbackUnit = 0;
    std::vector<ReadbackRef> m_allReadbacks;
    std::vector<ReadbackRef> m_freeReadbacks;
};

} // namespace hvn
