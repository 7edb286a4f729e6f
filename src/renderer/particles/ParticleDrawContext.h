#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuBuffer.h"
#include "gl/VertexLayout.h"
#include "renderer/particles/ParticleRenderItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

class IndexBuffer;
class InstanceBufferSet;
class RenderContext;
class VertexAttributeSet;
struct DrawState;

// What every particle item draws through: the CPU array the quads are expanded into (8192
// vertices, 2048 quads, zeroed at creation), the streaming vertex buffer each batch is uploaded
// into, the particle vertex layout over it with the shared quad index buffer, and the two texture
// units of the atlas. One per renderer; a device listener so that it leaves the device's list
// with it. Main thread only.
class ParticleDrawContext final : public DeviceListener {
public:
    static constexpr size_t kVertexCount = 4 * kParticleBatchCapacity;
    static constexpr int32_t kNoTextureUnit = -1;

    // `format` and `indices` are the renderer's shared particle format and quad indices; either
    // may be null where a context is made without a device (tests), and then nothing is drawn.
    // `vertexBuffers` is the shared particle geometry's frame-aged list, which gives each draw a
    // buffer of its own; without one the context streams through a single buffer of its own.
    // `description` is the shared geometry's draw description over `indices`, which the draws
    // then go through (its index binding stays cached between them); without one the context
    // draws through a layout of its own.
    ParticleDrawContext(const VertexAttributeSet* format, IndexBuffer* indices,
                        InstanceBufferSet* vertexBuffers = nullptr, VertexLayout* description = nullptr);
    ~ParticleDrawContext() override;

    // Whether the context has the format and indices it draws with.
    [[nodiscard]] bool CanDraw() const { return m_format != nullptr && m_indices != nullptr; }
    [[nodiscard]] std::span<ParticleVertex> Vertices() { return {m_vertices.get(), kVertexCount}; }

    // Uploads the first `quads` quads of the array into the streaming buffer, sets the layout over
    // it on `copy` and draws 6 indices per quad from index 0.
    void DrawBatch(RenderContext& context, DrawState& copy, size_t quads);

    int32_t atlasTextureUnit = kNoTextureUnit;
    int32_t atlasSettingsTextureUnit = kNoTextureUnit;

private:
    std::unique_ptr<ParticleVertex[]> m_vertices;
    GpuBuffer m_buffer;
    VertexLayout m_layout;
    const VertexAttributeSet* m_format = nullptr;
    IndexBuffer* m_indices = nullptr;
    InstanceBufferSet* m_vertexBuffers = nullptr;
    VertexLayout* m_description = nullptr;
};

} // namespace hvn
