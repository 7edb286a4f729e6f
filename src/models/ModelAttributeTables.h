#pragma once

#include "gl/VertexAttributeSet.h"

namespace hvn {

// The vertex formats of model parts, by the attribute names the model programs read; a program
// built with one of them binds each name to its index, which is where the part's vertex array
// feeds it, so parts and programs must use these same formats:
// - mesh: stream 0 the 8-byte PackedPosition, stream 1 the 24-byte VertexAttributes;
// - quads: the 36-byte QuadVertex, or with `shortPosition` the 28-byte ShortQuadVertex.
// Any thread, on its own sets.
void FillModelMeshFormat(VertexAttributeSet& format);
void FillModelQuadFormat(VertexAttributeSet& format, bool shortPosition);

// The three vertex formats model parts are uploaded in, built once for the process and entered
// in the layout registry the first time they are asked for while a registry exists: the mesh
// format, the 16-bit quad format and the float quad format above.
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
