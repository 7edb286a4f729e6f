#pragma once

#include <cstdint>

namespace hvn {

// Writes the 36 indices of a cube's twelve triangles over vertices base to base + 7, where bit 0
// of a vertex number is x, bit 1 y and bit 2 z. Every triangle winds the same way seen from the
// cube's inside. Any thread, on its own array.
void WriteCubeIndices(uint16_t indices[36], uint16_t base);

}
