/*
 * Orders vertex array keys for the cache's binary search and tells which keys depend on a given
 * buffer. Less covers the same fields as operator==, so two keys of which neither is less are
 * equal; a new field must enter Less as well.
 */
#include "gl/VertexArrayKey.h"

#include <functional>

namespace hvn {

bool VertexArrayKey::Less(const VertexArrayKey& a, const VertexArrayKey& b)
{
    // Built-in `<` gives no dependable order for unrelated pointers; std::less does.
    std::less<const GpuBuffer*> before;
    if (a.indexBuffer != b.indexBuffer)
        return before(a.indexBuffer, b.indexBuffer);
    if (a.indexBufferName != b.indexBufferName)
        return a.indexBufferName < b.indexBufferName;
    if (a.formatHash != b.formatHash)
        return a.formatHash < b.formatHash;
    for (size_t i = 0; i < a.vertexBuffers.size(); ++i) {
        if (a.vertexBuffers[i] != b.vertexBuffers[i])
            return before(a.vertexBuffers[i], b.vertexBuffers[i]);
    }
    return a.vertexBufferNames < b.vertexBufferNames;
}

bool VertexArrayKey::UsesVertexBuffer(const GpuBuffer* buffer, uint32_t name) const
{
    // Null and name 0 mark an empty stream, so neither ever counts as a match.
    for (size_t i = 0; i < vertexBuffers.size(); ++i) {
        if ((buffer && vertexBuffers[i] == buffer) || (name != 0 && vertexBufferNames[i] == name))
            return true;
    }
    return false;
}

bool VertexArrayKey::UsesIndexBuffer(const GpuBuffer* buffer, uint32_t name) const
{
    return (buffer && indexBuffer == buffer) || (name != 0 && indexBufferName == name);
}

}
