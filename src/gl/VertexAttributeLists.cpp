/*
 * Builds the constant attribute lists through one helper that puts each attribute in stream 0, not
 * normalised. The order within a list matters twice: it gives the binding location and, once the
 * list is assigned to a VertexAttributeSet, the byte offsets.
 */
#include "gl/VertexAttributeLists.h"

namespace hvn {

namespace {

// Vertex attribute format rows and usage codes of these lists.
constexpr uint32_t kFloat2 = 1;
// These numbers are positions in the format table: row 2 is three floats, row 17 one unsigned
// short. They must follow any change to that table.
constexpr uint32_t kFloat3 = 2;
constexpr uint32_t kFloat4 = 3;
constexpr uint32_t kUnsignedShort = 17;
constexpr uint32_t kPosition = 0;
constexpr uint32_t kTexCoord = 5;
constexpr uint32_t kColour = 10;
constexpr uint32_t kOther = 14;

VertexAttributeDesc Attribute(const char* name, uint32_t format, uint32_t usage, uint32_t usageIndex = 0)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, usageIndex);
    return desc;
}

}

// Packed, the offsets are 0, 12 and 14 and the stride is 16. The last attribute is not fed but
// still brings the vertex to 16 bytes.
const std::array<VertexAttributeDesc, 3> CascadeMeshAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aCascadeIndex", kUnsignedShort, kOther),
    Attribute("aDummy0", kUnsignedShort, VertexAttributeDesc::kUsageNotFed),
};

const std::array<VertexAttributeDesc, 2> EnvironmentQuadAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aTexCoord", kFloat2, kTexCoord),
};

const std::array<VertexAttributeDesc, 2> PositionTexCoordAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aTexCoord", kFloat2, kTexCoord),
};

const std::array<VertexAttributeDesc, 2> PositionColourAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aColour", kFloat4, kColour),
};

const std::array<VertexAttributeDesc, 3> PositionTexCoordColourAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aTexCoord", kFloat2, kTexCoord),
    Attribute("aColour", kFloat4, kColour),
};

// The usage index tells the four texture coordinate sets apart. The offsets are 0, 12, 20, 28, 36,
// 44 and 60, with a stride of 76.
const std::array<VertexAttributeDesc, 7> FourTextureAttributes {
    Attribute("aPos", kFloat3, kPosition),
    Attribute("aTexCoord0", kFloat2, kTexCoord, 0),
    Attribute("aTexCoord1", kFloat2, kTexCoord, 1),
    Attribute("aTexCoord2", kFloat2, kTexCoord, 2),
    Attribute("aTexCoord3", kFloat2, kTexCoord, 3),
    Attribute("aTexBlendWeights", kFloat4, kOther),
    Attribute("aColour", kFloat4, kColour),
};

}
