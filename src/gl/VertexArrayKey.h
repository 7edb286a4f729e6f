#pragma once

#include <array>
#include <cstdint>

namespace hvn {

class GpuBuffer;

// Everything a GL vertex array captures: the buffer objects and their GL names (a buffer that
// got a new name needs a new array) and the vertex format's hash.
struct VertexArrayKey {
    const GpuBuffer* indexBuffer = nullptr;
    std::array<const GpuBuffer*, 8> vertexBuffers {};
    uint32_t indexBufferName = 0;
    std::array<uint32_t, 8> vertexBufferNames {};
    uint32_t formatHash = 0;

    // Index buffer object, index buffer name, format hash, the vertex buffer objects, then
    // their names.
    [[nodiscard]] static bool Less(const VertexArrayKey& a, const VertexArrayKey& b);
    [[nodiscard]] bool operator==(const VertexArrayKey& other) const = default;
    // Whether the key names the buffer, by object or by GL name (vertex streams or index).
    [[nodiscard]] bool UsesVertexBuffer(const GpuBuffer* buffer, uint32_t name) const;
    [[nodiscard]] bool UsesIndexBuffer(const GpuBuffer* buffer, uint32_t name) const;
};

}
