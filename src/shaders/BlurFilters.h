#pragma once

#include "core/SharedPtr.h"
#include "gl/DrawStateRecords.h"
#include "gl/VertexLayout.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

struct DrawState;
class FrameBuffer;
class GpuBuffer;
class GpuTexture;
class RenderContext;
class RenderTargetSet;
class ShaderProgram;
struct SamplerState;

// What the blur holders and the depth down-sampler share: the renderer's render-target set, its
// full-screen quad (position xyz, texture coordinate uv, a four-vertex triangle strip) and a
// vertex layout re-bound to each pass's program. Both the set and the quad outlive the holder.
// Recording thread.
class FullScreenPassHolder {
public:
    FullScreenPassHolder(RenderTargetSet& targets, GpuBuffer& quadVertices);
    ~FullScreenPassHolder();
    FullScreenPassHolder(const FullScreenPassHolder&) = delete;
    FullScreenPassHolder& operator=(const FullScreenPassHolder&) = delete;

protected:
    // One pass over the whole of `target`: `base` (null: opaque, culling as the full-screen
    // presets, depth off) with `program`, `source` bound to `samplerName` with `sampler` (null:
    // the texture's own). The program's uniforms are set by the caller beforehand.
    void DrawPass(RenderContext& context, const DrawState* base, ShaderProgram& program, FrameBuffer* target,
                  GpuTexture& source, const char* samplerName, SamplerState* sampler);

    RenderTargetSet& m_targets;
    GpuBuffer& m_quadVertices;
    VertexLayout m_layout;
};

// The separable 13-tap Gaussian blur, horizontal into the temporary "GaussianBlurRT" and
// vertical into the target, max(1, iterations) times.
class GaussianBlur final : public FullScreenPassHolder {
public:
    using FullScreenPassHolder::FullScreenPassHolder;
    ~GaussianBlur();

    // The 2D program and, when the device has texture arrays, the array program; true when the
    // 2D program exists.
    bool BuildPrograms();
    // Gives both programs back to the program cache.
    void ReleasePrograms();
    // Blurs `source` (layer `slice` of an array texture when the slice is not negative) into the
    // target's colour texture. Draws nothing without a program or a temporary target.
    void Run(RenderContext& context, FrameBuffer* target, GpuTexture& source, int32_t iterations, int32_t slice,
             float sigma);

    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }
    [[nodiscard]] const SharedPtr<ShaderProgram>& ArrayProgram() const { return m_arrayProgram; }

private:
    SharedPtr<ShaderProgram> m_program;
    SharedPtr<ShaderProgram> m_arrayProgram;
};

// The Kawase blur: 2 to 10 diagonal four-tap passes alternating between the target and the
// temporary "KawaseBlurRT" so that the last one writes the target.
class KawaseBlur final : public FullScreenPassHolder {
public:
    using FullScreenPassHolder::FullScreenPassHolder;
    ~KawaseBlur();

    bool BuildProgram();
    void ReleasePrograms();
    // Blurs `source` into `target` with the passes of `kernelType` (KawaseKernelFor). `program`
    // is the holder's own (null) or one with the same uniforms ("sSourceTex",
    // "uSamplePixelSizeAndIteration", "uSourceTexSlice"). `base` gives blend, raster and depth
    // states. Draws nothing without a program or a temporary target.
    void Run(RenderContext& context, const DrawState& base, FrameBuffer* target, GpuTexture& source, uint32_t kernelType,
             ShaderProgram* program = nullptr);

    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }

private:
    SharedPtr<ShaderProgram> m_program;
};

// Dual filtering: n + 1 half-size down passes into "DualFilteringBlurFilterRT" levels, then the
// up passes back into the destination.
class DualFilteringBlur final : public FullScreenPassHolder {
public:
    using FullScreenPassHolder::FullScreenPassHolder;
    ~DualFilteringBlur();

    // The down- and up-sample programs; true when both exist.
    bool BuildPrograms();
    void ReleasePrograms();
    // Blurs `source` into `destination` over iterations + 1 levels (a negative count counts as
    // 0). Draws nothing when a program or any level is missing.
    void Run(RenderContext& context, GpuTexture& source, FrameBuffer& destination, int32_t iterations);

    [[nodiscard]] const SharedPtr<ShaderProgram>& DownProgram() const { return m_down; }
    [[nodiscard]] const SharedPtr<ShaderProgram>& UpProgram() const { return m_up; }

private:
    SharedPtr<ShaderProgram> m_down;
    SharedPtr<ShaderProgram> m_up;
};

// Halves a depth texture level by level, keeping the nearest (minimum program) or farthest
// (maximum program) of each 2 x 2 block.
class DepthDownsampler final : public FullScreenPassHolder {
public:
    using FullScreenPassHolder::FullScreenPassHolder;
    ~DepthDownsampler();

    // Both programs; true when both exist.
    bool BuildPrograms();
    void ReleasePrograms();
    // Draws level 0 from `sourceDepth` and every further level from the one before, for the
    // first min(levelCount, count) entries of `levels` (null entries are skipped, and so are
    // the levels after them). Each level is a depth-only frame buffer.
    void Run(RenderContext& context, FrameBuffer* const* levels, size_t count, GpuTexture& sourceDepth, size_t levelCount,
             bool useMaximum);

    [[nodiscard]] const SharedPtr<ShaderProgram>& MinimumProgram() const { return m_minimum; }
    [[nodiscard]] const SharedPtr<ShaderProgram>& MaximumProgram() const { return m_maximum; }

private:
    SharedPtr<ShaderProgram> m_minimum;
    SharedPtr<ShaderProgram> m_maximum;
};

}
