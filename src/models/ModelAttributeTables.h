#pragma once

#include "gl/VertexAttributeSet.h"

namespace hvn {

// The three vertex formats model parts are uploaded in, built once for the process and entered
// in the layout registry the first time they are asked for while a registry exists:
// - mesh: stream 0 the 8-byte packed positions (16-bit x, y, z, bone and label slots), stream 1
//   the 24-byte vertex attribute records;
// - 16-bit quads: the 28-byte low-precision quad vertex;
// - float quads: the 36-byte QuadVertex as it is kept.
// Any thread after the first use; the first use (and its registration) on the main thread.
struct ModelAttributeTables {
    VertexAttributeSet mesh;
    VertexAttributeSet shortQuads;
    VertexAttributeSet floatQuads;

    [[nodiscard]] static ModelAttributeTables& Instance();
};

// The GPU form of a QuadVertex whose geometry fits the 16-bit range.
struct ShortQuadVertex {
    int16_t x;
    int16_t y;
    int16_t z;
    int16_t depthOffset;
    uint8_t colour[4];
    float cornerX;
    float cornerY;
    uint16_t layoutGap; // the QuadVertex's material slot, carried over
    uint8_t cornerU;
    uint8_t cornerV;
    uint8_t boneSlot;
    uint8_t labelSlot;
    uint8_t billboardLabelSlot2;
    uint8_t zero; // the fourth byte of the slot attribute
};
static_assert(sizeof(ShortQuadVertex) == 28);

} // namespace hvn
