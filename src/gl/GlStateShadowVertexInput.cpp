// The vertex-input step of applying a draw state, and the indexed draw.
#include "gl/GlStateShadow.h"

#include "gl/FrameStatistics.h"
#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexAttributeFormats.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"

#include <GL/glew.h>

namespace hvn {

namespace {

void BindDefaultVertexArray(RenderContext& context)
{
    if (RenderDevice::CurrentCaps().vertexArrayObjects && context.Shadow().defaultVertexArray.name != 0)
        VertexArray::Bind(context);
}

// Enables and points every fed attribute of the format at its stream's buffer, disables the
// others up to the device's limit. The attribute's location is its index in the format.
void SpecifyAttributes(RenderContext& context, const VertexAttributeSet& format, const std::array<uint32_t, 8>& names)
{
    const GlFunctions& gl = context.Gl();
    const auto streamName = [&names](uint32_t stream) { return stream < names.size() ? names[stream] : 0u; };
    int32_t count = format.Count();
    if (format.StreamCount() == 1 && count > 0)
        gl.BindBuffer(GL_ARRAY_BUFFER, streamName(format.Attribute(0).stream));
    uint32_t boundStream = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; ++i) {
        const VertexAttributeDesc& attribute = format.Attribute(i);
        auto location = static_cast<uint32_t>(i);
        if (attribute.usage == VertexAttributeDesc::kUsageNotFed) {
            gl.DisableVertexAttribArray(location);
            continue;
        }
        if (format.StreamCount() > 1 && attribute.stream != boundStream) {
            gl.BindBuffer(GL_ARRAY_BUFFER, streamName(attribute.stream));
            boundStream = attribute.stream;
        }
        const VertexAttributeFormat& row =
            VertexAttributeFormats()[attribute.format < static_cast<uint32_t>(kVertexAttributeFormatCount) ? attribute.format : 0];
        uint32_t stride = attribute.stream < 8 ? format.Stride(static_cast<int32_t>(attribute.stream)) : 0;
        gl.EnableVertexAttribArray(location);
        gl.VertexAttribPointer(location, row.componentCount, row.componentType, attribute.normalised,
                               static_cast<int32_t>(stride),
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(format.Offset(i))));
    }
    for (int32_t j = count; j < RenderDevice::CurrentCaps().maxVertexAttributes; ++j)
        gl.DisableVertexAttribArray(static_cast<uint32_t>(j));
    context.Shadow().vertexAttributeCount = count;
}

}

void GlStateShadow::ApplyVertexInput(RenderContext& context, VertexLayout* layout)
{
    if (!layout) {
        BindDefaultVertexArray(context);
        return;
    }
    const GlFunctions& gl = context.Gl();
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    if (!caps.vertexArrayCaching || (layout->flags & VertexLayout::kDirectAttributes) != 0) {
        BindDefaultVertexArray(context);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, layout->indexBufferName);
        streamNames[0] = layout->indexBufferName;
        for (size_t stream = 0; stream < 8; ++stream) {
            uint32_t name = layout->vertexBufferNames[stream];
            if (name != 0)
                gl.BindBuffer(GL_ARRAY_BUFFER, name);
            streamNames[stream + 1] = name;
        }
        if (layout->format)
            SpecifyAttributes(context, *layout->format, layout->vertexBufferNames);
        return;
    }

    if (layout->vertexArray && layout->vertexArray->name != 0) {
        layout->vertexArray->BindAndTouch(context);
        return;
    }
    // A context that uses no vertex array at all has nothing to fill. The context's own default
    // array counts as one even while the shadow forgot it (every frame start resets the shadow's
    // binding), so that a new layout is never left without its array.
    if (boundVertexArray == 0 && defaultVertexArray.name == 0)
        return;
    layout->PrepareVertexArray();
    if (layout->vertexArray && layout->vertexArray->name != 0) {
        layout->vertexArray->BindAndTouch(context);
        return;
    }
    if (!layout->vertexArray) {
        SharedPtr<VertexArray> fresh = VertexArray::Make();
        if (VertexArrayCache* cache = VertexArrayCache::Instance())
            layout->vertexArray = cache->Insert(layout->Key(), fresh);
        else
            layout->vertexArray = fresh;
        if (layout->vertexArray->name != 0) {
            layout->vertexArray->BindAndTouch(context);
            return;
        }
    }
    layout->vertexArray->Create(context);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, layout->indexBufferName);
    if (layout->format && layout->format->Stride(0) != 0)
        SpecifyAttributes(context, *layout->format, layout->vertexBufferNames);
    else
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void GlStateShadow::DrawElements(uint32_t mode, int32_t count, uint32_t first, uint32_t indexType,
                                 FrameStatistics& statistics)
{
    uintptr_t offset = 0;
    if (indexType == GL_UNSIGNED_INT)
        offset = uintptr_t(first) * 4;
    else if (indexType == GL_UNSIGNED_BYTE)
        offset = first;
    else if (indexType != 0xFFFFFFFFu)
        offset = uintptr_t(first) * 2;
    // Not glDrawRangeElements: its start and end bound the index values, which are not known
    // here (first and count are positions in the element buffer); a wrong range lets a driver
    // read outside the vertices it fetched.
    m_gl->DrawElements(mode, count, indexType, reinterpret_cast<const void*>(offset));
    ++statistics.drawCalls;
    if (mode == GL_TRIANGLES || mode == GL_TRIANGLE_STRIP)
        statistics.triangles += static_cast<uint32_t>(count) / 3;
    else if (mode == GL_LINES || mode == GL_LINE_STRIP)
        statistics.lines += static_cast<uint32_t>(count) / 2;
}

}
