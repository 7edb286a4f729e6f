#pragma once
// Small models built field by field for the build job, weld and sort tests.

#include "models/Model.h"
#include "models/ModelPools.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hvn::test {

struct TestVertex {
    float x, y, z;
    uint8_t boneSlot = 0;
};

// Appends a mesh part with one vertex per entry (attribute u = vertex number), the triangles of
// `indices` with colour 100 + face number and alpha 200 + face number, and no draw ranges.
inline MeshPart& AddMeshPart(Model& model, const std::vector<TestVertex>& vertices, const std::vector<uint16_t>& indices)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshPart& part = *model.meshParts.Back();
    MeshGeometry& g = *part.geometry;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const TestVertex& v = vertices[i];
        g.positions.PushBack(VertexPosition {v.x, v.y, v.z, v.boneSlot, 0, {0, 0}});
        VertexAttributes a {};
        a.u = uint16_t(i);
        g.attributes.PushBack(a);
    }
    for (uint16_t i : indices)
        g.indexLists[0].PushBack(i);
    for (size_t f = 0; f < indices.size() / 3; ++f) {
        g.faceColours.PushBack(uint16_t(100 + f));
        g.faceAlphas.PushBack(uint8_t(200 + f));
    }
    return part;
}

inline DrawRange MakeRange(uint8_t sortKey, uint32_t firstIndex, uint32_t endIndex, uint32_t firstVertex, uint32_t endVertex,
                           int32_t modelId = -1, int32_t material = -1)
{
    DrawRange r;
    r.sortKey = sortKey;
    r.modelId = modelId;
    r.materialId = material;
    r.indexRanges[0] = {firstIndex, endIndex};
    r.vertexRange = {firstVertex, endVertex};
    return r;
}

template <typename T>
std::vector<T> ToStd(const Vector<T>& v)
{
    return std::vector<T>(v.begin(), v.end());
}

} // namespace hvn::test
