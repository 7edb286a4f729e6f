/*
 * Keeps a layout's cached vertex array in step with the buffers and format it was found for. The
 * refresh methods compare the current GL names with those last seen and drop the array on a
 * difference. PrepareVertexArray runs both and only then searches the cache, because Key is built
 * from the remembered names.
 */
#include "gl/VertexLayout.h"

#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/RenderDevice.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexAttributeSet.h"

namespace hvn {

void VertexLayout::Init()
{
    *this = VertexLayout {};
}

void VertexLayout::Reset()
{
    // The index buffer's generation is kept along with the names. That is harmless to the next
    // lookup, as the array itself is dropped here.
    tag = -1;
    format = nullptr;
    vertexBuffers = {};
    indexBuffer = nullptr;
    flags = 0;
    vertexArray.Reset();
}

void VertexLayout::Assign(const VertexAttributeSet* newFormat, GpuBuffer* stream0)
{
    // This reads the contents of the old format, so that format must still be alive when a new one
    // is assigned.
    if (!VertexAttributeSet::Equal(format, newFormat))
        vertexArray.Reset();
    format = newFormat;
    vertexBuffers[0] = stream0;
    RefreshBufferNames();
}

void VertexLayout::RefreshBufferNames()
{
    std::array<uint32_t, 8> names {};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = vertexBuffers[i] ? vertexBuffers[i]->Name() : 0;
    if (names != vertexBufferNames) {
        vertexBufferNames = names;
        vertexArray.Reset();
    }
    // The array is dropped even when no name changed, so setting the flag on a layout takes effect
    // at the next refresh.
    if ((flags & kDirectAttributes) != 0)
        vertexArray.Reset();
}

void VertexLayout::RefreshIndexBinding()
{
    const uint32_t indexName = indexBuffer ? indexBuffer->Name() : 0;
    const uint64_t indexGeneration = indexBuffer ? indexBuffer->generation : 0;
    if (indexName != indexBufferName || indexGeneration != indexBufferGeneration
        || (flags & kDirectAttributes) != 0) {
        indexBufferName = indexName;
        indexBufferGeneration = indexGeneration;
        vertexArray.Reset();
    }
}

void VertexLayout::PrepareVertexArray()
{
    RefreshBufferNames();
    RefreshIndexBinding();
    if ((flags & kDirectAttributes) != 0) {
        vertexArray.Reset();
        return;
    }
    RenderDevice* device = RenderDevice::Get();
    if (!device || !device->Caps().vertexArrayCaching)
        return;
    // An array whose GL object was deleted has name 0 and is looked up again instead of being
    // kept.
    if (vertexArray && vertexArray->name != 0)
        return;
    VertexArrayCache* cache = VertexArrayCache::Instance();
    if (!cache)
        return;
    // A miss leaves the layout without an array.
    vertexArray = cache->Find(Key());
}

VertexArrayKey VertexLayout::Key() const
{
    // The names come from the last refresh and not from the buffers, so a caller needs both
    // refreshes first to get a current key.
    VertexArrayKey key;
    key.indexBuffer = indexBuffer;
    for (size_t i = 0; i < vertexBuffers.size(); ++i)
        key.vertexBuffers[i] = vertexBuffers[i];
    key.indexBufferName = indexBufferName;
    key.vertexBufferNames = vertexBufferNames;
    key.formatHash = format ? format->Hash() : 0;
    return key;
}

}
