#include "renderer/QuadIndices.h"

namespace hvn {

void FillQuadIndices(ShortArray& indices, uint32_t quadCount)
{
    if (quadCount > kMaxIndexedQuads) {
        indices.Free();
        return;
    }
    indices.ResetZeroed(size_t(quadCount) * 6);
    int16_t* out = indices.Data();
    // The vertex number runs in 32 bits so that the last quad of a full buffer (vertex 65,532)
    // does not wrap before it is stored.
    for (uint32_t quad = 0; quad < quadCount; ++quad) {
        const uint32_t v = 4 * quad;
        const uint16_t values[6] = { uint16_t(v + 2), uint16_t(v + 1), uint16_t(v), uint16_t(v + 3), uint16_t(v + 2),
                                     uint16_t(v) };
        for (int k = 0; k < 6; ++k)
            out[6 * quad + uint32_t(k)] = int16_t(values[k]);
    }
}

} // namespace hvn
