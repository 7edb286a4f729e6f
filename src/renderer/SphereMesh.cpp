/*
 * Makes a unit sphere as a vertex list and a matching triangle list. The two generators agree only
 * through the vertex numbering, pole first, rings from top to bottom, pole last, so a change of
 * order in one needs the same change in the other.
 */
#include "renderer/SphereMesh.h"

#include <cmath>

namespace hvn {

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

SphereVertex MakeVertex(double x, double y, double z)
{
    SphereVertex vertex;
    vertex.x = static_cast<float>(x);
    vertex.y = static_cast<float>(y);
    vertex.z = static_cast<float>(z);
    // A flat projection along z: points at z and -z get the same u and v.
    vertex.u = static_cast<float>((x + 1.0) * 0.5);
    vertex.v = static_cast<float>((y + 1.0) * 0.5);
    return vertex;
}

// The remainder closes the ring: index 60 wraps to 0, so the last column shares the first one's
// vertices.
uint32_t RingVertex(uint32_t ring, uint32_t index)
{
    return 1 + ring * kSphereRingVertices + index % kSphereRingVertices;
}

}

void GenerateSphere(std::vector<SphereVertex>& vertices)
{
    vertices.clear();
    vertices.reserve(kSphereVertexCount);
    vertices.push_back(MakeVertex(0.0, 1.0, 0.0));
    for (uint32_t ring = 0; ring < kSphereRings; ++ring) {
        // Adding 1 keeps the rings off the poles: ring 0 lies at 3 degrees and ring 58 at 177.
        double theta = 3.0 * (ring + 1) * kDegrees;
        for (uint32_t j = 0; j < kSphereRingVertices; ++j) {
            double phi = 6.0 * j * kDegrees;
            vertices.push_back(MakeVertex(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)));
        }
    }
    vertices.push_back(MakeVertex(0.0, -1.0, 0.0));
}

void GenerateSphereIndices(std::vector<uint32_t>& indices)
{
    indices.clear();
    indices.reserve(kSphereIndexCount);
    for (uint32_t j = 0; j < kSphereRingVertices; ++j)
        indices.insert(indices.end(), {0u, RingVertex(0, j + 1), RingVertex(0, j)});
    for (uint32_t ring = 0; ring + 1 < kSphereRings; ++ring) {
        for (uint32_t j = 0; j < kSphereRingVertices; ++j) {
            uint32_t upper = RingVertex(ring, j);
            uint32_t upperNext = RingVertex(ring, j + 1);
            uint32_t lower = RingVertex(ring + 1, j);
            uint32_t lowerNext = RingVertex(ring + 1, j + 1);
            indices.insert(indices.end(), {upper, upperNext, lowerNext, upper, lowerNext, lower});
        }
    }
    // 3,542 - 1 = 3,541, the vertex GenerateSphere pushes last.
    const uint32_t bottom = kSphereVertexCount - 1;
    for (uint32_t j = 0; j < kSphereRingVertices; ++j)
        indices.insert(indices.end(), {bottom, RingVertex(kSphereRings - 1, j), RingVertex(kSphereRings - 1, j + 1)});
}

}
