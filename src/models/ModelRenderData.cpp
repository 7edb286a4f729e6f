#include "models/Model.h"
#include "models/ModelAttributeTables.h"
#include "models/SaturatingCast.h"
#include "shaders/ShaderEffectId.h"

#include <GL/glew.h>

#include <vector>

namespace hvn {

namespace {

// A level of detail is worth its own index buffer only when it saves enough over the one before.
constexpr float kLevelRatioLimit = 0.98f;
constexpr uint32_t kLevelSavingMinimum = 200;

void FreeList(Vector<uint16_t>& list)
{
    list.ClearAndFree();
}

// Drops the levels past LOD 0 that save too little over the level before, from the last down;
// the first level worth keeping ends the search.
void PruneLevels(MeshGeometry& g)
{
    if (g.indexListCount > kMeshLevelCount)
        g.indexListCount = kMeshLevelCount;
    for (uint32_t k = g.indexListCount; k-- > 1;) {
        const auto count = uint32_t(g.indexLists[k].Size());
        const auto previous = uint32_t(g.indexLists[k - 1].Size());
        const float ratio = previous != 0 ? float(count) / float(previous) : 1.0f;
        if (count != 0 && ratio <= kLevelRatioLimit && previous - count >= kLevelSavingMinimum)
            break;
        FreeList(g.indexLists[k]);
        --g.indexListCount;
    }
}

// Points the layout's index buffer at `buffer`, dropping the cached vertex array when the name
// it saw changes (or always, for a layout that sets its attributes directly).
void BindIndexBuffer(VertexLayout& layout, IndexBuffer& buffer)
{
    layout.indexBuffer = &buffer;
    if (buffer.Name() != layout.indexBufferName) {
        layout.indexBufferName = buffer.Name();
        layout.vertexArray.Reset();
    }
    if ((layout.flags & VertexLayout::kDirectAttributes) != 0)
        layout.vertexArray.Reset();
}

bool MeshNeedsBuffers(const MeshGeometry& g)
{
    return g.noRenderData == 0 && g.positionBuffer.Name() == 0;
}

// The CPU records a mesh upload reads are there: one attribute record per packed position.
bool MeshCanUpload(const MeshGeometry& g)
{
    return g.attributes.Size() == g.packedPositions.Size();
}

void ReleaseMeshCpuData(MeshGeometry& g)
{
    g.attributes.ClearAndFree();
    g.positions.ClearAndFree();
    g.packedPositions.ClearAndFree();
    for (Vector<uint16_t>& list : g.indexLists)
        FreeList(list);
}

// Uploads one mesh geometry. All or nothing: when a buffer cannot be made, the ones made here
// are released again and the CPU records stay for another try.
bool UploadMesh(MeshGeometry& g, const ModelAttributeTables& tables)
{
    if (!MeshCanUpload(g))
        return false;
    const auto vertexCount = uint32_t(g.attributes.Size());
    if (vertexCount == 0)
        return true; // nothing to draw
    PruneLevels(g);
    bool made = true;
    for (uint32_t level = 0; level < g.indexListCount && made; ++level) {
        const Vector<uint16_t>& list = g.indexLists[level];
        made = g.indexBuffers[level].Create(uint32_t(list.Size() * sizeof(uint16_t)), list.Data(), GL_UNSIGNED_SHORT);
    }
    made = made && g.positionBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                                   vertexCount * tables.mesh.Stride(0), 0, g.packedPositions.Data());
    made = made && g.attributeBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                                    vertexCount * tables.mesh.Stride(1), 0, g.attributes.Data());
    if (!made) {
        for (IndexBuffer& buffer : g.indexBuffers) {
            if (buffer.Name() != 0)
                buffer.Release();
        }
        if (g.positionBuffer.Name() != 0)
            g.positionBuffer.Release();
        if (g.attributeBuffer.Name() != 0)
            g.attributeBuffer.Release();
        return false;
    }
    for (uint32_t level = 1; level < g.indexListCount; ++level)
        FreeList(g.indexLists[level]);
    for (uint32_t level = 0; level < g.indexListCount; ++level) {
        VertexLayout& layout = g.layouts[level];
        if (!VertexAttributeSet::Equal(layout.format, &tables.mesh))
            layout.vertexArray.Reset();
        layout.format = &tables.mesh;
        layout.vertexBuffers[0] = &g.positionBuffer;
        layout.vertexBuffers[1] = &g.attributeBuffer;
        layout.RefreshBufferNames();
        BindIndexBuffer(layout, g.indexBuffers[level]);
    }
    g.attributes.ClearAndFree();
    return true;
}

bool RenderDataWithin16Bits(const BoundingBox& box)
{
    const float bounds[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (float value : bounds) {
        if (!(value >= -32768.0f && value <= 32767.0f))
            return false;
    }
    return true;
}

ShortQuadVertex ToShort(const QuadVertex& v)
{
    ShortQuadVertex s {};
    s.x = SaturatingInt16(v.centreX);
    s.y = SaturatingInt16(v.centreY);
    s.z = SaturatingInt16(v.centreZ);
    s.depthOffset = SaturatingInt16(v.depthOffset);
    for (int k = 0; k < 4; ++k)
        s.colour[k] = v.colour[k];
    s.cornerX = v.cornerX;
    s.cornerY = v.cornerY;
    s.layoutGap = v.materialSlot;
    s.cornerU = v.cornerU;
    s.cornerV = v.cornerV;
    s.boneSlot = v.boneSlot;
    s.labelSlot = v.labelSlot;
    s.billboardLabelSlot2 = v.billboardLabelSlot2;
    return s;
}

// Uploads one quad geometry, all or nothing as for meshes. Answers whether it may draw in the
// low-precision form through `lowPrecision`.
bool UploadQuads(QuadGeometry& g, const ModelAttributeTables& tables)
{
    if (g.indices.IsEmpty() || g.indexBuffer.Size() != 0)
        return true;
    // An empty box has nothing out of range.
    const bool lowPrecision = g.bounds.IsEmpty() || RenderDataWithin16Bits(g.bounds);
    g.flags = lowPrecision ? 1 : 0;
    if (!g.indexBuffer.Create(uint32_t(g.indices.Size() * sizeof(uint16_t)), g.indices.Data(), GL_UNSIGNED_SHORT))
        return false;
    const auto vertexCount = uint32_t(g.vertices.Size());
    bool made = false;
    const VertexAttributeSet* format = nullptr;
    if (lowPrecision) {
        std::vector<ShortQuadVertex> converted;
        converted.reserve(vertexCount);
        for (const QuadVertex& v : g.vertices)
            converted.push_back(ToShort(v));
        made = g.vertexBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                             vertexCount * tables.shortQuads.Stride(0), 0, converted.data());
        format = &tables.shortQuads;
    } else {
        made = g.vertexBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                             vertexCount * tables.floatQuads.Stride(0), 0, g.vertices.Data());
        format = &tables.floatQuads;
    }
    if (!made) {
        g.indexBuffer.Release();
        if (g.vertexBuffer.Name() != 0)
            g.vertexBuffer.Release();
        return false;
    }
    g.layout.Assign(format, &g.vertexBuffer);
    BindIndexBuffer(g.layout, g.indexBuffer);
    return true;
}

} // namespace

bool Model::CanBuildRenderData() const
{
    for (const MeshPartRef& modelPart : meshParts) {
        const MeshGeometry& g = *modelPart->geometry;
        if (MeshNeedsBuffers(g) && !MeshCanUpload(g))
            return false;
    }
    return true;
}

bool Model::BuildRenderData()
{
    const ModelAttributeTables& tables = ModelAttributeTables::Instance();
    bool complete = true;
    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& g = *modelPart->geometry;
        if (g.noRenderData != 0) {
            ReleaseMeshCpuData(g);
            continue;
        }
        if (MeshNeedsBuffers(g) && !UploadMesh(g, tables))
            complete = false;
    }
    for (QuadBatchPartRef& modelPart : quadParts) {
        QuadGeometry& g = *modelPart->geometry;
        if (!UploadQuads(g, tables))
            complete = false;
        for (PassProgramSlot& slot : modelPart->renderData.passes) {
            if (g.flags != 0)
                slot.allowed.Set(kEffectLowPrecision);
            else
                slot.allowed.Clear(kEffectLowPrecision);
        }
    }
    return complete;
}

bool Model::Finalise()
{
    BuildPartEffectSets();
    if (!BuildRenderData())
        return false;
    state = ModelState::Finalised;
    return true;
}

} // namespace hvn
