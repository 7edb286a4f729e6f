/*
 * Gives a GL buffer an index type and an index count and keeps both in step with its life. They
 * are set only after the buffer was created, follow it on a move and are cleared on release.
 */
#include "gl/IndexBuffer.h"

#include "gl/RecyclePools.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

IndexBuffer::IndexBuffer()
{
    (void)StampContextGeneration(generation);
}

IndexBuffer::IndexBuffer(IndexBuffer&& other) noexcept
    : GpuBuffer(std::move(other))
    , m_indexType(other.m_indexType)
    , m_indexCount(other.m_indexCount)
{
}

IndexBuffer& IndexBuffer::operator=(IndexBuffer&& other) noexcept
{
    if (this != &other)
        MoveAssign(other);
    return *this;
}

IndexBuffer::~IndexBuffer()
{
    DeleteGLName(GL_ELEMENT_ARRAY_BUFFER);
}

bool IndexBuffer::Create(uint32_t size, const void* data, uint32_t indexType)
{
    if (!CreateGLBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, size, 0, data))
        return false;
    m_indexType = indexType;
    // 1200 bytes hold 300 indices of 32 bits or 600 of 16 bits; a type other than GL_UNSIGNED_INT
    // counts as 16-bit.
    m_indexCount = indexType == GL_UNSIGNED_INT ? size / 4 : size / 2;
    return true;
}

bool IndexBuffer::CreateStreamed(uint32_t size, const void* data)
{
    if (!CreateGLBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, size, kDynamic, data))
        return false;
    m_indexType = GL_UNSIGNED_SHORT;
    m_indexCount = size / 2;
    return true;
}

void IndexBuffer::Release()
{
    StripVertexArrays(true);
    DeleteGLName(GL_ELEMENT_ARRAY_BUFFER);
    m_indexType = kNoIndexType;
    m_indexCount = 0;
}

void IndexBuffer::RecycleOrRelease()
{
    // CreateStreamed makes buffers that can meet both conditions; 32-bit ones are released.
    if (IsPoolable() && m_indexType == GL_UNSIGNED_SHORT)
        IndexBufferPool::Instance().Recycle(*this);
    else
        Release();
}

void IndexBuffer::MoveAssign(IndexBuffer& source)
{
    // The source keeps its own index type and count; this class does not clear them.
    GpuBuffer::MoveAssign(source);
    m_indexType = source.m_indexType;
    m_indexCount = source.m_indexCount;
}

}
