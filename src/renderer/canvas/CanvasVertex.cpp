/*
 * Describes the canvas's two vertex formats to the shader programs and packs line colours. Each
 * table is built on the first call and then kept, so the returned pointers stay valid. A table's
 * rows must match both the vertex struct's field order and the attribute locations.
 */
#include "renderer/canvas/CanvasVertex.h"

#include "gl/VertexAttributeSet.h"

namespace hvn {

namespace {

// Rows of the vertex attribute format table.
constexpr uint32_t kTwoFloats = 1;
constexpr uint32_t kFourUnsignedBytes = 12;
constexpr uint32_t kTwoShorts = 14;
// Usage codes: position, texture coordinate, colour.
constexpr uint32_t kCanvasUsagePosition = 0;
constexpr uint32_t kUsageTexture = 5;
constexpr uint32_t kUsageColour = 10;

// The index tells apart attributes of the same usage, such as the three texture ones.
VertexAttributeDesc Attribute(const char* name, uint32_t format, uint8_t normalised, uint32_t usage, uint32_t index)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, normalised, usage, index);
    return desc;
}

} // namespace

// Shifts rather than a memory copy fix the byte order on every platform: 0x11223344 is stored as
// 11, 22, 33, 44.
void StoreLineColour(uint8_t* bytes, uint32_t colour)
{
    bytes[0] = uint8_t(colour >> 24);
    bytes[1] = uint8_t(colour >> 16);
    bytes[2] = uint8_t(colour >> 8);
    bytes[3] = uint8_t(colour);
}

const VertexAttributeDesc* CanvasVertexAttributes()
{
    // Positions stay whole canvas units, while the atlas shorts are normalised, so 32767 reads as
    // 1.0.
    static const VertexAttributeDesc table[kCanvasAttributeCount] = {
        Attribute("aVertexPosition2D", kTwoShorts, 0, kCanvasUsagePosition, 0),
        Attribute("aVertexColour", kFourUnsignedBytes, 1, kUsageColour, 0),
        Attribute("aTextureUV", kTwoFloats, 0, kUsageTexture, 0),
        Attribute("aTextureUVAtlasMin", kTwoShorts, 1, kUsageTexture, 1),
        Attribute("aTextureUVAtlasExtents", kTwoShorts, 1, kUsageTexture, 2),
    };
    return table;
}

const VertexAttributeDesc* LineVertexAttributes()
{
    static const VertexAttributeDesc table[kLineAttributeCount] = {
        Attribute("aVertexPosition2D", kTwoShorts, 0, kCanvasUsagePosition, 0),
        Attribute("aVertexColour", kFourUnsignedBytes, 1, kUsageColour, 0),
    };
    return table;
}

} // namespace hvn
