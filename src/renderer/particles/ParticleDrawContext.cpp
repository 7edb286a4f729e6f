#include "renderer/particles/ParticleDrawContext.h"

#include "gl/DrawState.h"
#include "gl/IndexBuffer.h"
#include "gl/InstanceBufferSet.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>

namespace hvn {

ParticleDrawContext::ParticleDrawContext(const VertexAttributeSet* format, IndexBuffer* indices,
                                         InstanceBufferSet* vertexBuffers, VertexLayout* description)
    : m_vertices(new ParticleVertex[kVertexCount] {}), m_format(format), m_indices(indices),
      m_vertexBuffers(vertexBuffers), m_description(description)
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
    // A description emptied by a device loss has no indices until the geometry is made again.
    if (quads == 0 || m_format == nullptr || m_indices == nullptr
        || (m_description != nullptr && m_description->indexBuffer == nullptr))
        return;
    const uint32_t bytes = uint32_t(quads * 4 * sizeof(ParticleVertex));
    VertexLayout& layout = m_description != nullptr ? *m_description : m_layout;
    if (m_vertexBuffers != nullptr) {
        // A buffer per draw: the frames still waiting for the render thread keep reading theirs.
        if (!m_vertexBuffers->Append(bytes, m_vertices.get()))
            return;
        layout.Assign(m_format, &m_vertexBuffers->Buffer(m_vertexBuffers->Count() - 1));
    } else {
        if (m_buffer.Name() == 0
            && !m_buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STREAM_DRAW, GL_STREAM_DRAW,
                                        uint32_t(kVertexCount * sizeof(ParticleVertex)), 0, nullptr))
            return;
        m_buffer.ReplaceContents(GL_ARRAY_BUFFER, bytes, m_vertices.get());
        layout.Assign(m_format, &m_buffer);
    }
    // The shared description already names the index buffer and keeps its binding cached.
    if (m_description == nullptr)
        layout.indexBuffer = m_indices;
    layout.RefreshIndexBinding();
    copy.SetVertexLayout(&layout);
    context.ApplyDrawState(copy);
    context.DrawIndexed(GL_TRIANGLES, int32_t(quads * 6), 0, GL_UNSIGNED_SHORT);
}

} // namespace hvn
