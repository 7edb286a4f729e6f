#pragma once

#include "gl/VertexAttributeSet.h"

#include <array>

namespace hvn {

// The attribute lists of the program families, in binding order (attribute i is bound to
// location i when a program links). Filled before the entry point runs; constant afterwards; any
// thread.

// Four cubes, one per shadow cascade: three floats, a 16-bit cascade index and a 16-bit pad that
// is never fed.
extern const std::array<VertexAttributeDesc, 3> CascadeMeshAttributes;
// Position and texture coordinate: the global environment-mapping quad.
extern const std::array<VertexAttributeDesc, 2> EnvironmentQuadAttributes;
// Position and texture coordinate: the source-text programs and the primitive programs.
extern const std::array<VertexAttributeDesc, 2> PositionTexCoordAttributes;
extern const std::array<VertexAttributeDesc, 2> PositionColourAttributes;
extern const std::array<VertexAttributeDesc, 3> PositionTexCoordColourAttributes;
// Four texture coordinate sets with their blend weights: the primitives that blend four textures.
extern const std::array<VertexAttributeDesc, 7> FourTextureAttributes;

}
