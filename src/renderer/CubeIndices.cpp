#include "renderer/CubeIndices.h"

namespace hvn {

void WriteCubeIndices(uint16_t indices[36], uint16_t base)
{
    // Two triangles per face: z = 0, z = 1, x = 1, x = 0, y = 0, y = 1.
    static constexpr uint16_t kCube[36] = {
        2, 0, 1, 2, 1, 3, 5, 4, 6, 5, 6, 7, 3, 1, 5, 3, 5, 7,
        6, 4, 0, 6, 0, 2, 1, 0, 4, 1, 4, 5, 6, 2, 3, 6, 3, 7,
    };
    for (int i = 0; i < 36; ++i)
        indices[i] = static_cast<uint16_t>(kCube[i] + base);
}

}
