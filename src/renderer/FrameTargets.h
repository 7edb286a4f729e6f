#pragma once

#include "gl/RenderTargetSet.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
class GpuTexture;

// What the main surface imposes on the frame-target size: a fixed size, or an upper bound on
// each side, and the number of target pixels per window pixel.
struct TargetSurface {
    bool fixedSize = false;
    uint32_t fixedWidth = 0;
    uint32_t fixedHeight = 0;
    // Both non-zero to bound the size.
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    float pixelScale = 1.0f;
};

// The render targets the 3D frame is drawn into, sized to the window times the render scale:
// with depth textures the deferred arrangement ("GBufferNormalDepth" with its own depth,
// "ForwardLighting" drawing against that depth, "SSAO" from the shared set), without them a
// single "ForwardLighting" with its own depth from the shared set.
//
// Main thread only.
class FrameTargets {
public:
    // Colour format of "ForwardLighting": the most precise renderable floating-point format,
    // else 8-bit RGB.
    [[nodiscard]] static uint32_t LightingFormat(const DeviceCapabilities& caps);
    // Depth formats tried in order: 32-bit when depth textures take it, then the depth-stencil
    // formats, and 16-bit last.
    [[nodiscard]] static std::vector<uint32_t> DepthCandidates(const DeviceCapabilities& caps);
    // The samples a request gets: 1 without multisample textures, else capped by both limits.
    [[nodiscard]] static int32_t SamplesFor(const DeviceCapabilities& caps, int32_t requested);

    // The target size for a window of width × height on `surface` (none: the window's size).
    // A side the pixel scale brings below one pixel, or beyond what a size can hold, keeps the
    // window's value.
    static void SurfaceSize(const TargetSurface* surface, uint32_t width, uint32_t height, uint32_t& outWidth,
                            uint32_t& outHeight);

    // Stores the target size (zero is kept; creation refuses it).
    void SetSize(uint32_t width, uint32_t height);
    [[nodiscard]] uint32_t Width() const { return m_width; }
    [[nodiscard]] uint32_t Height() const { return m_height; }

    // Builds every target for the stored size. False, touching nothing, for a 0 × 0 size; false
    // with every target released when any target cannot be made.
    [[nodiscard]] bool Create(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t requestedSamples);
    // Drops every target; those of the shared set go back to it.
    void Release(RenderTargetSet& shared);
    // Points "ForwardLighting" at the G-buffer's current depth texture when it moved.
    void FollowGBufferDepth();

    [[nodiscard]] int32_t SampleCount() const { return m_samples; }
    [[nodiscard]] const RenderTargetPtr& GBuffer() const { return m_gBuffer; }
    [[nodiscard]] const RenderTargetPtr& Lighting() const { return m_lighting; }
    [[nodiscard]] const RenderTargetPtr& Ssao() const { return m_ssao; }
    [[nodiscard]] uint32_t DepthFormat() const { return m_depthFormat; }
    [[nodiscard]] bool Exists() const { return bool(m_lighting); }

    // The sun-shadow cascade-selection target and the deferred-shadow target, made by the shadow
    // work when it needs them; either may be empty. Release drops them.
    [[nodiscard]] const RenderTargetPtr& CascadeSelection() const { return m_cascadeSelection; }
    [[nodiscard]] const RenderTargetPtr& DeferredShadow() const { return m_deferredShadow; }
    void SetCascadeSelection(RenderTargetPtr target) { m_cascadeSelection = std::move(target); }
    void SetDeferredShadow(RenderTargetPtr target) { m_deferredShadow = std::move(target); }

private:
    [[nodiscard]] bool CreateDeferred(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t samples);
    [[nodiscard]] bool CreateForward(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t samples);

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    int32_t m_samples = 1;
    uint32_t m_depthFormat = 0;
    RenderTargetPtr m_gBuffer;
    RenderTargetPtr m_lighting;
    RenderTargetPtr m_ssao;
    RenderTargetPtr m_cascadeSelection;
    RenderTargetPtr m_deferredShadow;
    // Whether "ForwardLighting" came from the shared set (forward arrangement).
    bool m_lightingShared = false;
    // The depth texture "ForwardLighting" was last attached to.
    GpuTexture* m_attachedDepth = nullptr;
};

} // namespace hvn
