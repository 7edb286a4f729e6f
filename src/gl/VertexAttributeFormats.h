#pragma once

#include <array>
#include <cstdint>

namespace hvn {

// How one attribute format of a vertex layout reaches GL: the component type and count, and the
// GLSL type a matching shader attribute has.
struct VertexAttributeFormat {
    uint32_t componentType;
    int32_t componentCount;
    uint32_t glslType;
};

constexpr int32_t kVertexAttributeFormatCount = 34;

// The constant table, indexed by attribute format 0 to 33.
[[nodiscard]] const std::array<VertexAttributeFormat, kVertexAttributeFormatCount>& VertexAttributeFormats();

}
