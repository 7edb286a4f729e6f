#pragma once

#include "gl/VertexArray.h"
#include "gl/VertexArrayKey.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstdint>

namespace hvn {

class GpuBuffer;
class IndexBuffer;
class VertexAttributeSet;

// Where a draw's vertices and indices come from: a vertex format, up to eight vertex buffers
// (streams 0 to 7) and an index buffer, all borrowed, plus the cached vertex array that binds
// them. A layout is changed on the recording thread; the render thread works on a copy.
struct VertexLayout {
    // Bit of `flags`: never use a cached vertex array, set the attributes at every application.
    static constexpr uint32_t kDirectAttributes = 1;

    int32_t tag = -1;
    const VertexAttributeSet* format = nullptr;
    std::array<GpuBuffer*, 8> vertexBuffers {};
    IndexBuffer* indexBuffer = nullptr;
    uint32_t flags = 0;
    SharedPtr<VertexArray> vertexArray;
    // GL names of the index buffer and of the eight streams as last seen (0 = none).
    uint32_t indexBufferName = 0;
    // The context generation of the index buffer as last seen: a buffer made again after a
    // device restore may come back under the same GL name, and the array cached for the old one
    // must not be bound for it.
    uint64_t indexBufferGeneration = 0;
    std::array<uint32_t, 8> vertexBufferNames {};

    // Empties every field.
    void Init();
    // Empties the layout but keeps the two name caches.
    void Reset();
    // Takes a new format and stream-0 buffer; the cached array goes when the format differs
    // (by content, not address) or the buffer names change.
    void Assign(const VertexAttributeSet* newFormat, GpuBuffer* stream0);
    // Reads the streams' current GL names; drops the cached array when they changed (and always
    // for a layout with direct attributes).
    void RefreshBufferNames();
    // Drops the cached index binding (the array and the index buffer's name) when the index
    // buffer's name or generation stamp differs from the cached ones, or always for a layout with
    // direct attributes, and takes the current ones.
    void RefreshIndexBinding();
    // Refreshes the names and, when vertex arrays are cached, looks the layout's key up in the
    // cache; nothing is created here. Recording thread or the render thread.
    void PrepareVertexArray();
    [[nodiscard]] VertexArrayKey Key() const;
};

}
