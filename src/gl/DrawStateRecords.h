#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/InlineList.h"
#include "gl/RasterState.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class FrameBuffer;
class GpuBuffer;
class GpuTexture;
class RenderContext;
struct SamplerState;
class ShaderProgram;

// A uniform buffer bound at an index of glBindBufferBase; a null buffer binds buffer 0.
struct UniformBufferBinding {
    uint32_t index = 0;
    GpuBuffer* buffer = nullptr;
};

// A texture bound to unit slot + 1 (unit 0 stays free for uploads and copies).
struct TextureBinding {
    GpuTexture* texture = nullptr;
    // Used instead of the texture's own sampling settings; null = the texture's own.
    SamplerState* sampler = nullptr;
    int32_t slot = 0;
    // Uniform location of the sampler; -1 = do not set it.
    int32_t location = -1;
    uint8_t flag = 0;
};

// The pipeline part of a draw: fixed-function states, program and bindings. The state pointers
// name shared, immutable state objects; null stands for the default state.
struct PipelineState {
    const BlendState* blend = nullptr;
    const DepthStencilState* depthStencil = nullptr;
    const RasterState* raster = nullptr;
    ShaderProgram* program = nullptr;
    InlineList<UniformBufferBinding, 8> uniformBuffers;
    // Copied and checked with the block; nothing applies it.
    InlineList<TextureBinding, 1> reserved;
    // Applied after the first list.
    InlineList<UniformBufferBinding, 8> uniformBuffers2;
    InlineList<TextureBinding, 10> textures;

    // Appends a texture binding (bound to unit slot + 1).
    void AddTexture(int32_t slot, GpuTexture* texture, int32_t location, SamplerState* sampler, uint8_t flag = 0)
    {
        textures.PushBack(TextureBinding {texture, sampler, slot, location, flag});
    }
};

struct ViewportRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

struct ScissorRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Bits of `TargetState::clearFlags`.
enum ClearFlag : uint32_t {
    kClearColour = 1u << 0,
    kClearDepth = 1u << 1,
    kClearStencil = 1u << 2,
};

// The target part of a draw: framebuffer, viewports, scissor and one-shot clear requests.
struct TargetState {
    InlineList<ViewportRect, 1> viewports;
    // Empty = scissor test off; otherwise the first rectangle with the test on.
    InlineList<ScissorRect, 1> scissors;
    // Null = the context's default framebuffer.
    FrameBuffer* frameBuffer = nullptr;
    InlineList<std::array<float, 4>, 1> clearColours;
    float clearDepth = 1.0f;
    uint8_t clearStencil = 0;
    uint32_t clearFlags = 0;

    // Stores the framebuffer (null: the default one). A framebuffer with colour attachments
    // given while no viewport is set is kept alive for the frame being recorded on `context` and
    // gains one viewport per colour attachment, each covering that attachment. Recording thread.
    void SetFrameBuffer(RenderContext& context, FrameBuffer* target);
    void SetViewports(const ViewportRect* rects, size_t count) { viewports.Assign(rects, count); }
    void SetScissors(const ScissorRect* rects, size_t count) { scissors.Assign(rects, count); }
    void SetClearColours(const std::array<float, 4>* colours, size_t count) { clearColours.Assign(colours, count); }
    // Forgets the one-shot clear requests.
    void ConsumeClears()
    {
        clearColours.Reset();
        clearDepth = 1.0f;
        clearStencil = 0;
        clearFlags = 0;
    }
};

}
