/*
 * Chooses sizes and formats for the 3D frame's render targets and builds, swaps and drops them.
 * SetSize stores the size, then Create caps the sample count and takes the deferred path when
 * depth textures exist, else the forward one. Both paths walk the depth candidates until a frame
 * buffer comes out with a GL name. A failed build ends in Release, which also serves as the
 * ordinary teardown. The lighting target has two possible owners, this class or the shared set,
 * and m_lightingShared records which, so that it is given up the right way.
 */
#include "renderer/FrameTargets.h"

#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace hvn {

namespace {

// Rows of the texture format table used by the frame targets.
constexpr uint32_t kRgba32F = 1;
constexpr uint32_t kRgba16F = 3;
constexpr uint32_t kR11G11B10F = 6;
constexpr uint32_t kDepth32 = 12;
constexpr uint32_t kDepth24Stencil8 = 14;
constexpr uint32_t kDepth24 = 15;
constexpr uint32_t kRgb8 = 16;
constexpr uint32_t kRgb565 = 18;
constexpr uint32_t kDepth16 = 22;
constexpr uint32_t kR8 = 24;

TextureDesc Desc(uint32_t width, uint32_t height, uint32_t format, int32_t samples)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.samples = uint32_t(samples);
    return desc;
}

// Keeps a renderer-owned target alive for the frames still using it, then drops it.
void Retire(RenderTargetPtr& target)
{
    // The keep-alive has to come before the reset, because the reset empties the handle.
    if (!target)
        return;
    target->KeepAliveForFrame();
    target.Reset();
}

} // namespace

uint32_t FrameTargets::LightingFormat(const DeviceCapabilities& caps)
{
    if (caps.renderableR11FG11FB10F)
        return kR11G11B10F;
    if (caps.renderableRGBA16F)
        return kRgba16F;
    if (caps.renderableRGBA32F)
        return kRgba32F;
    return kRgb8;
}

std::vector<uint32_t> FrameTargets::DepthCandidates(const DeviceCapabilities& caps)
{
    std::vector<uint32_t> candidates;
    if (caps.depthTextures)
        candidates.push_back(kDepth32);
    if (caps.depthStencilFormats || caps.packedDepthStencil) {
        candidates.push_back(kDepth24);
        candidates.push_back(kDepth24Stencil8);
    }
    candidates.push_back(kDepth16);
    return candidates;
}

int32_t FrameTargets::SamplesFor(const DeviceCapabilities& caps, int32_t requested)
{
    if (!caps.multisampleTextures)
        return 1;
    // The outer max keeps the result at 1 or more: a request of 8 with limits 4 and 8 gives 4, and
    // a request of 0 gives 1.
    return std::max(1, std::min({requested, caps.maxColorTextureSamples, caps.maxDepthTextureSamples}));
}

namespace {

uint32_t ScaledSide(uint32_t side, float scale, uint32_t fallback)
{
    // Fractions are cut, not rounded: 1281 at scale 0.5 is 640.5 and becomes 640. Double holds
    // every 32-bit side exactly, which float would not.
    const double scaled = std::trunc(double(side) * double(scale));
    // Comparisons written so that a scale that is not a number also falls back.
    if (!(scaled >= 1.0) || !(scaled <= double(UINT32_MAX)))
        return fallback;
    return uint32_t(scaled);
}

} // namespace

void FrameTargets::SurfaceSize(const TargetSurface* surface, uint32_t width, uint32_t height, uint32_t& outWidth,
                               uint32_t& outHeight)
{
    if (surface == nullptr) {
        outWidth = width;
        outHeight = height;
        return;
    }
    uint32_t w = width;
    uint32_t h = height;
    if (surface->fixedSize) {
        w = surface->fixedWidth;
        h = surface->fixedHeight;
    } else if (surface->maxWidth != 0 && surface->maxHeight != 0) {
        // The bound applies before the pixel scale: a 2560 wide window bounded to 1920 at scale
        // 0.5 gives 960.
        w = std::min(width, surface->maxWidth);
        h = std::min(height, surface->maxHeight);
    }
    // The fallback is the window's side, not the fixed or bounded one: a fixed width of 800 at
    // scale 0.001 truncates to 0, so a 1280 wide window gives 1280.
    outWidth = ScaledSide(w, surface->pixelScale, width);
    outHeight = ScaledSide(h, surface->pixelScale, height);
}

void FrameTargets::SetSize(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
}

bool FrameTargets::Create(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t requestedSamples)
{
    if (m_width == 0 && m_height == 0)
        return false;
    const int32_t samples = SamplesFor(caps, requestedSamples);
    const bool made = caps.depthTextures ? CreateDeferred(caps, shared, samples) : CreateForward(caps, shared, samples);
    if (!made) {
        // A failed path can leave some targets built. Dropping them keeps Exists from answering
        // true for a partial set, since it looks at the lighting target alone.
        Release(shared);
        return false;
    }
    m_samples = samples;
    return true;
}

bool FrameTargets::CreateDeferred(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t samples)
{
    const TextureDesc normals = Desc(m_width, m_height, kRgb8, samples);
    for (uint32_t depth : DepthCandidates(caps)) {
        // Only the first pass can find an earlier G-buffer here; later passes find the handle
        // already emptied at the end of the loop body.
        Retire(m_gBuffer);
        m_gBuffer = FrameBuffer::CreateShared("GBufferNormalDepth", GlEnum::Texture2D, &normals, 1,
                                              Desc(m_width, m_height, depth, samples), 0);
        // A frame buffer object without a GL name counts as a failure too, and the next depth
        // format is tried.
        if (m_gBuffer && m_gBuffer->Name() != 0) {
            m_depthFormat = depth;
            break;
        }
        // Nothing has drawn into this rejected one, so it needs no keep-alive. The empty handle is
        // also what the check after the loop reads when every candidate failed.
        m_gBuffer.Reset();
    }
    if (!m_gBuffer)
        return false;

    const TextureDesc lighting = Desc(m_width, m_height, LightingFormat(caps), samples);
    Retire(m_lighting);
    m_lighting = FrameBuffer::CreateShared("ForwardLighting", GlEnum::Texture2D, &lighting, 1, TextureDesc {}, 0);
    m_lightingShared = false;
    if (!m_lighting)
        return false;
    // The lighting target was made with an empty depth description, so this attachment gives it
    // its depth: both targets then share one depth texture.
    m_attachedDepth = m_gBuffer->GetDepthTexture();
    if (!m_lighting->SetDepthAttachment(m_attachedDepth))
        return false;

    shared.Release(m_ssao);
    // Occlusion has one sample whatever count the other targets got.
    const TextureDesc occlusion = Desc(m_width, m_height, caps.renderableR8 ? kR8 : kRgb565, 1);
    m_ssao = shared.Acquire("SSAO", GlEnum::Texture2D, occlusion, 1, TextureDesc {});
    return bool(m_ssao);
}

bool FrameTargets::CreateForward(const DeviceCapabilities& caps, RenderTargetSet& shared, int32_t samples)
{
    const TextureDesc lighting = Desc(m_width, m_height, LightingFormat(caps), samples);
    for (uint32_t depth : DepthCandidates(caps)) {
        // The flag still describes the previous target here. On the first pass that may be one
        // this class owned; from the second pass on it is the rejected candidate, which goes back
        // to the shared set.
        if (m_lightingShared)
            shared.Release(m_lighting);
        else
            Retire(m_lighting);
        m_lighting = shared.Acquire("ForwardLighting", GlEnum::Texture2D, lighting, 1,
                                    Desc(m_width, m_height, depth, samples));
        // Set before the result is checked, so that a rejected target is also returned to the
        // shared set, by the next pass or by Release.
        m_lightingShared = true;
        if (m_lighting && m_lighting->Name() != 0) {
            m_depthFormat = depth;
            return true;
        }
    }
    return false;
}

void FrameTargets::Release(RenderTargetSet& shared)
{
    Retire(m_gBuffer);
    if (m_lightingShared)
        shared.Release(m_lighting);
    else
        Retire(m_lighting);
    // Cleared only after the branch above has used it to choose how the lighting target is given
    // up.
    m_lightingShared = false;
    shared.Release(m_ssao);
    m_cascadeSelection.Reset();
    m_deferredShadow.Reset();
    // This is a plain pointer that owns nothing, so it must not outlast the G-buffer it was taken
    // from.
    m_attachedDepth = nullptr;
    m_depthFormat = 0;
    // Whatever of the shared set nothing else holds goes now; frames in flight keep theirs.
    shared.EvictAllFree();
}

void FrameTargets::FollowGBufferDepth()
{
    // In the forward arrangement the lighting target has its own depth and there is nothing to
    // follow.
    if (!m_gBuffer || !m_lighting || m_lightingShared)
        return;
    GpuTexture* depth = m_gBuffer->GetDepthTexture();
    if (depth == m_attachedDepth)
        return;
    // The new texture is remembered only once attached, so after a failure the next call sees a
    // difference and tries again.
    if (m_lighting->SetDepthAttachment(depth))
        m_attachedDepth = depth;
}

} // namespace hvn
