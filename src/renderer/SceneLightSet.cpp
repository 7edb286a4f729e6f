/*
 * Builds the sphere mesh for light volumes and runs a pool of read-back targets that share one
 * depth buffer. Create makes the mesh, then the depth buffer, then the pool, in that order because
 * each read-back target attaches the depth as it is made. A read-back is borrowed with TakeFree,
 * may be rebuilt with Remake, and comes back through Remove. `m_allReadbacks` lists pooled entries
 * whether lent or not, while `m_freeReadbacks` lists those that can be lent.
 */
#include "renderer/SceneLightSet.h"

#include "gl/DeviceCapabilities.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/SharedGeometry.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace hvn {

// Expects the vertex order of BuildSphereVertices: top pole, rings from top to bottom, bottom
// pole. With 4 segments and 3 rings the top pole is 0, the rings are 1 to 4 and 5 to 8, and the
// bottom pole is 9, which gives 4 + 8 + 4 triangles, or 48 indices. Neighbouring triangles run
// along their shared edge in opposite directions, so the whole sphere has one winding.
void BuildSphereIndices(std::vector<uint32_t>& indices, uint32_t base, uint32_t segments, uint32_t rings)
{
    if (segments == 0 || rings < 2)
        return;
    const uint32_t s = segments;
    auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        indices.push_back(a + base);
        indices.push_back(b + base);
        indices.push_back(c + base);
    };
    for (uint32_t j = 0; j < s; ++j)
        triangle(0, (j + 1) % s + 1, j + 1);
    // Joins ring r to the one below it, giving rings - 2 bands. Writing r + 3 <= rings avoids an
    // unsigned subtraction, and two rings give no band at all.
    for (uint32_t r = 0; r + 3 <= rings; ++r) {
        const uint32_t f = r * s + 1;
        const uint32_t g = f + s;
        for (uint32_t j = 0; j < s; ++j) {
            // The modulo closes the ring: with 4 segments, j = 3 joins back to vertex 0 of the
            // ring.
            const uint32_t next = (j + 1) % s;
            triangle(f + j, f + next, g + next);
            triangle(f + j, g + next, g + j);
        }
    }
    const uint32_t pole = s * (rings - 1) + 1;
    const uint32_t last = s * (rings - 1) - s + 1;
    for (uint32_t j = 0; j < s; ++j)
        triangle(pole, last + (j + 1) % s, last + (j + 2) % s);
}

void BuildSphereVertices(Vec3Array& positions, Vec3Array& normals, uint32_t segments, uint32_t rings)
{
    const uint32_t count = SphereVertexCount(segments, rings);
    positions.ResetZeroed(count);
    normals.ResetZeroed(count);
    positions[0] = {0.0f, 1.0f, 0.0f};
    uint32_t v = 1;
    for (uint32_t i = 1; i < rings; ++i) {
        // Ring i lies at angle i * pi / rings from the top pole. With 3 rings, i = 1 is 60
        // degrees, at height 0.5. The poles are written once each, outside the loop.
        const double a = double(i) * std::numbers::pi / double(rings);
        for (uint32_t j = 0; j < segments; ++j, ++v) {
            const double b = double(j) * 2.0 * std::numbers::pi / double(segments);
            positions[v] = {float(std::cos(b) * std::sin(a)), float(std::cos(a)), float(std::sin(b) * std::sin(a))};
        }
    }
    positions[v] = {0.0f, -1.0f, 0.0f};
    for (uint32_t k = 0; k < count; ++k) {
        const SphereVector& p = positions[k];
        const float squared = p.x * p.x + p.y * p.y + p.z * p.z;
        // A zero-length position keeps the zero normal from ResetZeroed instead of dividing by
        // zero.
        if (squared > 0.0f) {
            const float scale = 1.0f / std::sqrt(squared);
            normals[k] = {p.x * scale, p.y * scale, p.z * scale};
        }
    }
}

SceneLightSet::SceneLightSet()
{
    SharedLayouts::FillLightVolume(m_format);
    m_allReadbacks.reserve(kPooledReadbacks);
    m_freeReadbacks.reserve(kPooledReadbacks);
}

SceneLightSet::~SceneLightSet()
{
    Release();
}

// A failed vertex, index or depth step is remembered in `ok` and the later steps still run, but a
// failed read-back ends the call at once with the earlier pool entries kept.
bool SceneLightSet::Create(const FailurePoints& failures)
{
    BuildSphereVertices(m_positions, m_normals, kSegments, kRings);
    // The buffer holds each vertex's position and normal side by side, as the format reads them.
    m_vertices.ResetZeroed(size_t(kVertexCount) * kVertexStride);
    for (uint32_t k = 0; k < kVertexCount; ++k) {
        std::memcpy(m_vertices.Data() + size_t(k) * kVertexStride, &m_positions[k], 12);
        std::memcpy(m_vertices.Data() + size_t(k) * kVertexStride + 12, &m_normals[k], 12);
    }
    bool ok = !failures.vertexBuffer
        && m_vertexBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                         uint32_t(m_vertices.Count()), GpuBuffer::kDynamic, m_vertices.Data());
    m_indices.clear();
    BuildSphereIndices(m_indices, 0, kSegments, kRings);
    const bool indexed = !failures.indexBuffer
        && m_indexBuffer.Create(uint32_t(m_indices.size() * sizeof(uint32_t)), m_indices.data(), GL_UNSIGNED_INT);
    ok = indexed && ok;

    m_readbackUnit = kReadbackUnit;
    // The call stands before `&& ok` so that an earlier failure cannot skip it. It reads
    // `m_readbackUnit`, which must be set first.
    ok = CreateDepthFrameBuffer() && ok;

    m_allReadbacks.clear();
    m_freeReadbacks.clear();
    for (uint32_t i = 0; i < kPooledReadbacks; ++i) {
        ReadbackRef& made = m_allReadbacks.emplace_back();
        if (int32_t(i) == failures.readback || !CreateLightBuffer(made)) {
            // A pool entry without a read-back is no entry: nothing may borrow it.
            m_allReadbacks.pop_back();
            return false;
        }
        m_freeReadbacks.push_back(made);
    }
    return ok;
}

// The old buffer is dropped first, so a failure leaves none and AttachDepth then does nothing. The
// size must match the targets of CreateLightBuffer, six units wide and one high.
bool SceneLightSet::CreateDepthFrameBuffer()
{
    m_depthFrameBuffer.Reset();
    const RenderDevice* device = RenderDevice::Get();
    const DeviceCapabilities* caps = device ? &device->Caps() : nullptr;
    const bool deep = caps && (caps->depthTextures || caps->depthStencilFormats || caps->packedDepthStencil);
    SharedPtr<FrameBuffer> made = FrameBuffer::CreateShared();
    if (!made)
        return false;
    if (!made->Create2D(6 * m_readbackUnit, m_readbackUnit, 0, deep ? 24 : 16, 0, FrameBuffer::Options {}))
        return false;
    m_depthFrameBuffer = made;
    return true;
}

// Uses the depth texture if the shared buffer has one, skipping a target that already holds it,
// and otherwise shares its renderbuffers.
void SceneLightSet::AttachDepth(FrameBuffer& target)
{
    if (!m_depthFrameBuffer)
        return;
    if (GpuTexture* depth = m_depthFrameBuffer->GetDepthTexture()) {
        if (target.GetDepthTexture() != depth)
            (void)target.SetDepthAttachment(depth);
    } else {
        target.ShareRenderbuffers(*m_depthFrameBuffer);
    }
}

// On failure `slot` still points at a read-back whose GL objects are gone, so the caller has to
// drop it: Create pops the entry, and Remake erases or resets it.
bool SceneLightSet::CreateLightBuffer(ReadbackRef& slot)
{
    const uint32_t width = 6 * m_readbackUnit;
    const uint32_t height = m_readbackUnit;
    slot = std::make_shared<TextureReadback>(1, width, height, TextureFormatId::kRgba8);
    for (size_t i = 0; i < slot->SlotCount(); ++i) {
        SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
        if (!target || width == 0 || !target->Create2D(width, height, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {})) {
            slot->ReleaseGLObjects();
            return false;
        }
        *slot->SlotFrameBuffer(i) = target;
        AttachDepth(*target);
    }
    return true;
}

// Takes back a borrowed read-back and empties the caller's reference. One that is not in the pool
// loses its GL objects here, since Release would not reach it.
void SceneLightSet::Remove(ReadbackRef& slot)
{
    if (!slot)
        return;
    const bool pooled = std::find(m_allReadbacks.begin(), m_allReadbacks.end(), slot) != m_allReadbacks.end();
    const bool free = std::find(m_freeReadbacks.begin(), m_freeReadbacks.end(), slot) != m_freeReadbacks.end();
    if (!pooled) {
        slot->ReleaseGLObjects();
    } else {
        // The next borrower starts without the last one's fences.
        slot->DeleteFences();
        if (!free)
            m_freeReadbacks.push_back(slot);
    }
    // A pooled read-back already free is not entered twice (two slots held the same one).
    slot.reset();
}

// The entry leaves only the free list, so Release still finds it while it is lent. An empty result
// means that nothing is free.
SceneLightSet::ReadbackRef SceneLightSet::TakeFree()
{
    if (m_freeReadbacks.empty())
        return {};
    ReadbackRef taken = std::move(m_freeReadbacks.back());
    m_freeReadbacks.pop_back();
    return taken;
}

bool SceneLightSet::Remake(ReadbackRef& taken)
{
    const auto at = std::find(m_allReadbacks.begin(), m_allReadbacks.end(), taken);
    if (at == m_allReadbacks.end()) {
        const bool made = CreateLightBuffer(taken);
        if (!made)
            taken.reset();
        return made;
    }
    // The pool entry is replaced in place so that the pool and the borrower go on sharing one
    // object. If that fails the entry is erased, and the pool stays one smaller until the next
    // Create.
    if (!CreateLightBuffer(*at)) {
        m_allReadbacks.erase(at);
        taken.reset();
        return false;
    }
    taken = *at;
    return true;
}

void SceneLightSet::Release()
{
    // Lent read-backs lose their GL objects here too, though a borrower's pointer remains valid.
    // After the lists are cleared, Remove treats such a read-back as not pooled.
    for (ReadbackRef& readback : m_allReadbacks)
        readback->ReleaseGLObjects();
    m_freeReadbacks.clear();
    m_allReadbacks.clear();
    m_vertexBuffer.Release();
    m_indexBuffer.Release();
    if (m_depthFrameBuffer)
        m_depthFrameBuffer->DestroyGLObjects();
    m_depthFrameBuffer.Reset();
}

} // namespace hvn
