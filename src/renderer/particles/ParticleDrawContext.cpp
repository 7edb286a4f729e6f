#include "renderer/particles/ParticleDrawContext.h"

#include "gl/DrawState.h"
#include "gl/IndexBuffer.h"
#include "gl/InstanceBufferSet.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>

namespace hvn {

ParticleDrawContext::ParticleDrawContext(const VertexAttributeSet* format, IndexBuffer* indices,
                                         InstanceBufferSet* vertexBuffers)
    : m_vertices(new ParticleVertex[kVertexCount] {}), m_format(format), m_indices(indices),
      m_vertexBuffers(vertexBuffers)
{
    m_layout.Init();
}

ParticleDrawContext::~ParticleDrawContext()
{
    m_layout.Init();
    m_buffer.Release();
}

void ParticleDrawContext::DrawBatch(RenderContext& context, DrawState& copy, size_t quads)
{
    if (quads == 0 || m_format == nullptr || m_indices == nullptr)
        return;
    const uint32_t bytes = uint32_t(quads * 4 * sizeof(ParticleVertex));
    if (m_vertexBuffers != nullptr) {
        // A buffer per draw: the frames still waiting for the render thread keep reading theirs.
        if (!m_vertexBuffers->Append(bytes, m_vertices.get()))
            return;
        m_layout.Assign(m_format, &m_vertexBuffers->Buffer(m_vertexBuffers->Count() - 1));
    } else {
        if (m_buffer.Name() == 0
            && !m_buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STREAM_DRAW, GL_STREAM_DRAW,
                                        uint32_t(kVertexCount * sizeof(ParticleVertex)), 0, nullptr))
            return;
        m_buffer.ReplaceContents(GL_ARRAY_BUFFER, bytes, m_vertices.get());
        m_layout.Assign(m_format, &m_buffer);
    }
    m_layout.indexBuffer = m_indices;
    copy.SetVertexLayout(&m_layout);
    context.ApplyDrawState(copy);
    context.DrawIndexed(GL_TRIANGLES, int32_t(quads * 6), 0, GL_UNSIGNED_SHORT);
}

} // namespace hvn
