#pragma once

#include "gl/UniformBlockKey.h"
#include "gl/UniformBuffer.h"

#include <cstdint>

namespace hvn {

struct DeviceCapabilities;
struct PipelineState;
class ShaderProgram;

// One std140 uniform block an effect owns: its name key, fixed binding point, size and GL buffer.
// Without uniform-buffer support no buffer exists and the owner sets the members as plain
// uniforms instead. Main thread, except Bind (program-creating thread).
class UniformBlock {
public:
    UniformBlock(const UniformBlockKey& key, uint32_t binding, uint32_t size)
        : m_key(key), m_binding(binding), m_size(size)
    {
    }

    // Creates the dynamic GL buffer of the block's size, whose kept copy makes unchanged uploads
    // free. Answers true without creating anything on a device without uniform buffers.
    [[nodiscard]] bool CreateBlockBuffer(const DeviceCapabilities& capabilities);
    // Uploads the block's bytes unless they equal what was uploaded last; nothing without a buffer.
    void UpdateIfChanged(const void* data) { m_buffer.UpdateIfChanged(m_size, data); }
    void Release() { m_buffer.Release(); }
    // Binds the program's block of this name to the block's binding point.
    void Bind(ShaderProgram& program) const;
    // Appends {binding, buffer} to the draw's pixel-stage list, or the vertex-stage one.
    void AppendPixel(PipelineState& pipeline);
    void AppendVertex(PipelineState& pipeline);

    [[nodiscard]] bool HasBuffer() const { return m_buffer.Name() != 0; }
    [[nodiscard]] const UniformBlockKey& Key() const { return m_key; }
    [[nodiscard]] uint32_t Binding() const { return m_binding; }
    [[nodiscard]] uint32_t Size() const { return m_size; }
    [[nodiscard]] UniformBuffer& Buffer() { return m_buffer; }

private:
    UniformBlockKey m_key;
    uint32_t m_binding = 0;
    uint32_t m_size = 0;
    UniformBuffer m_buffer;
};

}
