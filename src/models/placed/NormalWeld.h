#pragma once

#include <cstdint>

namespace hvn {

class Model;

// The hash of a vertex position in the normal weld: each coordinate times its large multiplier
// (in single precision), truncated to 64 bits, the three exclusive-ored. A product that is not
// finite or does not fit 64 bits counts as 0.
[[nodiscard]] uint64_t WeldPositionHash(float x, float y, float z);

// Smooths the normals of a merged model across its seams: every vertex of a weldable mesh part
// (batch group set, render data kept, at least one vertex) that shares its exact float position
// with another such vertex, in any of those parts, takes the unit average of all their normals,
// truncated to bytes. Vertices of flat triangles (three equal normals) still count towards the
// average but keep their own normals, as do lone vertices and those whose normals cancel. Needs
// float positions (before packing). The table's nodes come from a pool of the calling thread.
void WeldBatchNormals(Model& model);

} // namespace hvn
