/*
 * Ties one uniform block's buffer to a program's block and to a draw's pipeline state through a
 * shared binding point.
 */
#include "shaders/UniformBlock.h"

#include "gl/DeviceCapabilities.h"
#include "gl/DrawStateRecords.h"
#include "gl/ShaderProgram.h"

namespace hvn {

bool UniformBlock::CreateBlockBuffer(const DeviceCapabilities& capabilities)
{
    if (!capabilities.uniformBuffers)
        return true;
    m_buffer.Release();
    return m_buffer.Create(m_size, true);
}

void UniformBlock::Bind(ShaderProgram& program) const
{
    program.BindUniformBlock(m_binding, m_key);
}

void UniformBlock::AppendPixel(PipelineState& pipeline)
{
    // The pipeline keeps the buffer's address, so this block must neither move nor die while that
    // state is used.
    pipeline.uniformBuffers.PushBack(UniformBufferBinding {m_binding, &m_buffer});
}

void UniformBlock::AppendVertex(PipelineState& pipeline)
{
    pipeline.uniformBuffers2.PushBack(UniformBufferBinding {m_binding, &m_buffer});
}

}
