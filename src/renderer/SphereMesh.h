#pragma once

#include <cstdint>
#include <vector>

namespace hvn {

// The unit sphere of the GPU benchmark scenes: the top pole, 59 rings of 60 vertices at 3 degree
// steps of latitude (the first 3 degrees from the top) and 6 degree steps of longitude, then the
// bottom pole: 3,542 vertices and 21,240 indices. Any thread.
struct SphereVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // ((x + 1) / 2, (y + 1) / 2) of the position.
    float u = 0.0f;
    float v = 0.0f;
};

inline constexpr uint32_t kSphereRings = 59;
inline constexpr uint32_t kSphereRingVertices = 60;
inline constexpr uint32_t kSphereVertexCount = kSphereRings * kSphereRingVertices + 2;
inline constexpr uint32_t kSphereIndexCount = (2 * kSphereRingVertices + (kSphereRings - 1) * kSphereRingVertices * 2) * 3;

// Replaces the contents of `vertices` with the sphere's vertices: the top pole first, ring r's
// vertex j at 1 + 60r + j (latitude 3(r + 1) degrees, longitude 6j degrees), the bottom pole last.
void GenerateSphere(std::vector<SphereVertex>& vertices);

// Replaces the contents of `indices` with the sphere's triangle list, every triangle wound the
// same way: the top cap (pole, next, current), the quads between neighbouring rings as (upper
// current, upper next, lower next) and (upper current, lower next, lower current), and the
// bottom cap (pole, current, next).
void GenerateSphereIndices(std::vector<uint32_t>& indices);

}
