#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/GlEnums.h"
#include "gl/RasterState.h"
#include "gl/VertexArrayRecord.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

struct FrameStatistics;
struct GlFunctions;
class FrameBuffer;
class GpuTexture;
class RenderContext;
struct DrawState;
class ShaderProgram;
struct VertexLayout;

// One viewport with its depth range.
struct Viewport {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    float nearValue = 0.0f;
    float farValue = 1.0f;
};

// What the shadow needs to know of the device when it applies state.
struct ShadowDeviceTraits {
    bool depthClamp = false;
    int32_t glMajor = 0;
};

// A context's copy of the GL state it last applied, so that GL calls are issued only for what
// changed. Only correct while the context's GL context is current on its owner thread, and only
// that thread may use it.
class GlStateShadow {
public:
    static constexpr int32_t kTextureUnits = 32;

    GlStateShadow();

    // Calls go through this table; it must outlive the shadow's use.
    void SetFunctions(const GlFunctions* gl) { m_gl = gl; }
    void SetDeviceTraits(const ShadowDeviceTraits& traits) { m_traits = traits; }

    // Restores the defaults without any GL call. Always: the state blocks, viewport, scissor,
    // bound vertex array and swap-interval mode; with `full` also the bindings.
    void Reset(bool full);

    // Each state block has one diffing applier, which issues the block's calls only when the
    // block differs from the shadow, and one forcing applier, which issues them whatever the
    // shadow holds (the default state uses it, since GL may differ from the shadow then).
    // While full state is forced every applier issues every call of its block: a debugging aid
    // that shows whether a fault comes from a shadow that went out of step with GL.
    void SetForceFullState(bool force) { m_forceFullState = force; }
    [[nodiscard]] bool ForcesFullState() const { return m_forceFullState; }

    void ApplyBlend(const BlendState& block);
    void ForceBlend(const BlendState& block);
    void ApplyRaster(const RasterState& block);
    void ForceRaster(const RasterState& block);
    // Both faces take the front face's settings.
    void ApplyDepthStencil(const DepthStencilState& block);
    void ForceDepthStencil(const DepthStencilState& block);
    // The rectangle is issued only while scissoring is on.
    void ApplyScissor(bool enable, int32_t x, int32_t y, int32_t width, int32_t height);
    // The shadow holds one viewport; callers pass one.
    void ApplyViewports(const Viewport* viewports, int32_t count);
    // Issues glViewport whatever the shadow holds and records it, so that the shadow never
    // claims a viewport GL does not have.
    void ForceViewport(int32_t x, int32_t y, int32_t width, int32_t height);

    // Binding records, written by the appliers of the bindings.
    FrameBuffer* currentFrameBuffer = nullptr;
    uint32_t boundFrameBuffer = 0;
    uint32_t boundProgram = 0;
    ShaderProgram* currentProgram = nullptr;
    uint64_t bindingWord = 0;
    std::array<uint8_t, 32> bindingBlock {};
    uint32_t bindingValue = 0;
    std::vector<uint32_t> bindingEntries;
    int32_t activeTextureUnit = 0;
    std::array<uint32_t, kTextureUnits> textureNames {};
    std::array<uint32_t, kTextureUnits> textureTargets {};
    uint32_t boundVertexArray = 0;
    int32_t swapIntervalMode = 0;
    // The context's own vertex array, bound whenever no layout's array is; made with the GL
    // context and kept through resets of the shadow.
    VertexArrayRecord defaultVertexArray;
    // Buffer names the last directly applied vertex input bound: the index buffer, then the
    // eight vertex streams (0 for none); and how many attributes it specified.
    std::array<uint32_t, 9> streamNames {};
    int32_t vertexAttributeCount = 0;

    // The vertex-input step of applying a draw state, on the owner thread of `context` (whose
    // shadow this is). With a layout: its cached vertex array, found or created and filled
    // through the process-wide cache, or (caching off, or the layout asks for it) the buffers
    // and attributes set directly. Without one: the context's default vertex array.
    void ApplyVertexInput(RenderContext& context, VertexLayout* layout);
    // Draws `count` indices from index `first` of the bound element buffer and counts the draw.
    // `indexType` 0xFFFFFFFF stands for no element buffer.
    void DrawElements(uint32_t mode, int32_t count, uint32_t first, uint32_t indexType, FrameStatistics& statistics);

    // Uniform buffer bound at each index of glBindBufferBase (0 for none).
    std::array<uint32_t, 32> uniformBufferNames {};

    // Issues what a draw state needs and the shadow does not hold, in a fixed order: vertex
    // input, blend, depth-stencil, raster, program, uniform buffers, textures, viewports,
    // scissor, framebuffer, then the requested clears. No liveness checks: a texture binding
    // without a texture (or without a GL name) is skipped, and so is the sampler uniform of a
    // binding when the draw state has no program. Owner thread of `context`.
    void ApplyDrawState(RenderContext& context, const DrawState& state);
    // Sets the clear depth (flag bit 1) and stencil (bit 2) and clears what the flags ask for
    // with one glClear, also when they ask for nothing.
    void ClearDepthStencilBuffers(uint32_t stencil, uint32_t flags, float depth, bool floatDepthClear);
    // Copies a rectangle of the bound framebuffer object into a level of `texture`: by image
    // copy when `copyImage` (the device has it) and the framebuffer's first colour texture
    // `colourSource` shares the texture's target under another name, else by
    // glCopyTexSubImage2D (`target` -1: the texture's own), after which the active unit's
    // binding is restored. Under the texture's lock.
    void CopyFramebufferToTexture(const GpuTexture* colourSource, bool copyImage, GpuTexture& texture, int32_t level,
                                  int32_t x, int32_t y, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                                  int32_t target);

    // Copy-mask option bits beside GL_COLOR_BUFFER_BIT, GL_DEPTH_BUFFER_BIT and
    // GL_STENCIL_BUFFER_BIT.
    static constexpr uint32_t kCopyAsSingleSampled = 1u << 28;
    static constexpr uint32_t kCopyNeverBlit = 1u << 30;
    // Copies the colour and/or depth of the bound framebuffer (a FrameBuffer or the window) into
    // `destination` (null: the window) by the cheapest way that can: an image copy, a blit, or
    // a full-screen draw with one of the context's copy programs. Leaves the destination bound
    // after a program copy. Owner thread of `context`.
    void CopyFrameBuffer(RenderContext& context, FrameBuffer* destination, uint32_t mask);

    [[nodiscard]] const DepthStencilState& DepthStencil() const { return m_depthStencil; }
    [[nodiscard]] const RasterState& Raster() const { return m_raster; }
    [[nodiscard]] const BlendState& Blend() const { return m_blend; }
    [[nodiscard]] const Viewport& CurrentViewport() const { return m_viewport; }
    [[nodiscard]] bool ScissorEnabled() const { return m_scissorEnable; }
    [[nodiscard]] std::array<int32_t, 4> ScissorRect() const { return m_scissor; }

private:
    const GlFunctions* m_gl = nullptr;
    ShadowDeviceTraits m_traits;
    DepthStencilState m_depthStencil;
    RasterState m_raster;
    BlendState m_blend;
    Viewport m_viewport;
    bool m_scissorEnable = false;
    std::array<int32_t, 4> m_scissor {};
    bool m_forceFullState = false;
};

}
