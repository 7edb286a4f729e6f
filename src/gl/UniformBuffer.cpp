#include "gl/UniformBuffer.h"

#include <GL/glew.h>

#include <cstring>

namespace hvn {

UniformBuffer::~UniformBuffer()
{
    DeleteGLName(GL_UNIFORM_BUFFER);
}

bool UniformBuffer::Create(uint32_t size, bool keepCopy)
{
    // The store starts zeroed, as the copy does, so that the copy always tells the truth.
    std::vector<uint8_t> zeros(size, 0);
    if (!CreateGLBuffer(GL_UNIFORM_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, size, kDynamic, zeros.data()))
        return false;
    m_copy = keepCopy ? std::move(zeros) : std::vector<uint8_t>();
    return true;
}

void UniformBuffer::UpdateIfChanged(uint32_t length, const void* data)
{
    if (Name() == 0)
        return;
    if (!m_copy.empty()) {
        // A longer block than the copy holds cannot be compared; it is always sent.
        if (length <= m_copy.size()) {
            if (std::memcmp(m_copy.data(), data, length) == 0)
                return;
            std::memcpy(m_copy.data(), data, length);
        }
    }
    ReplaceContents(GL_UNIFORM_BUFFER, length, data);
}

void UniformBuffer::Release()
{
    DeleteGLName(GL_UNIFORM_BUFFER);
    m_copy.clear();
    m_copy.shrink_to_fit();
}

}
