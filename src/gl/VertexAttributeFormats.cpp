/*
 * Holds the constant table that turns an attribute format number into GL's component type and
 * count and the shader type; the attribute sets take their byte sizes from it.
 */
#include "gl/VertexAttributeFormats.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// Indexed by component count minus one: three components give entry 2, GL_FLOAT_VEC3.
constexpr uint32_t kFloatTypes[] = {GL_FLOAT, GL_FLOAT_VEC2, GL_FLOAT_VEC3, GL_FLOAT_VEC4};

// A row's position is its format number, and the attribute lists use those numbers directly, so
// rows must not be reordered. The matrix rows 28 and 29 count the whole matrix, 9 and 16 floats,
// though one GL attribute location takes at most four components.
constexpr std::array<VertexAttributeFormat, kVertexAttributeFormatCount> kFormats = {{
    {GL_FLOAT, 1, GL_FLOAT},
    {GL_FLOAT, 2, GL_FLOAT_VEC2},
    {GL_FLOAT, 3, GL_FLOAT_VEC3},
    {GL_FLOAT, 4, GL_FLOAT_VEC4},
    {GL_UNSIGNED_INT, 1, GL_FLOAT},
    {GL_BYTE, 1, kFloatTypes[0]},
    {GL_BYTE, 2, kFloatTypes[1]},
    {GL_BYTE, 3, kFloatTypes[2]},
    {GL_BYTE, 4, kFloatTypes[3]},
    {GL_UNSIGNED_BYTE, 1, kFloatTypes[0]},
    {GL_UNSIGNED_BYTE, 2, kFloatTypes[1]},
    {GL_UNSIGNED_BYTE, 3, kFloatTypes[2]},
    {GL_UNSIGNED_BYTE, 4, kFloatTypes[3]},
    {GL_SHORT, 1, kFloatTypes[0]},
    {GL_SHORT, 2, kFloatTypes[1]},
    {GL_SHORT, 3, kFloatTypes[2]},
    {GL_SHORT, 4, kFloatTypes[3]},
    {GL_UNSIGNED_SHORT, 1, kFloatTypes[0]},
    {GL_UNSIGNED_SHORT, 2, kFloatTypes[1]},
    {GL_UNSIGNED_SHORT, 3, kFloatTypes[2]},
    {GL_UNSIGNED_SHORT, 4, kFloatTypes[3]},
    {GL_UNSIGNED_BYTE, 4, GL_FLOAT_VEC4},
    {GL_SHORT, 2, GL_FLOAT_VEC2},
    {GL_SHORT, 4, GL_FLOAT_VEC4},
    {GL_UNSIGNED_SHORT, 2, GL_FLOAT_VEC2},
    {GL_UNSIGNED_SHORT, 4, GL_FLOAT_VEC4},
    {GL_HALF_FLOAT, 2, GL_FLOAT_VEC2},
    {GL_HALF_FLOAT, 4, GL_FLOAT_VEC4},
    {GL_FLOAT, 9, GL_FLOAT_MAT3},
    {GL_FLOAT, 16, GL_FLOAT_MAT4},
    {GL_UNSIGNED_INT, 1, GL_UNSIGNED_INT},
    {GL_UNSIGNED_INT, 2, GL_UNSIGNED_INT_VEC2},
    {GL_UNSIGNED_INT, 3, GL_UNSIGNED_INT_VEC3},
    {GL_UNSIGNED_INT, 4, GL_UNSIGNED_INT_VEC4},
}};

}

const std::array<VertexAttributeFormat, kVertexAttributeFormatCount>& VertexAttributeFormats()
{
    return kFormats;
}

}
