/*
 * Builds and owns the depth target into which the sun's cascades are drawn, together with the
 * states and matrices that go with it. ApplySettings sets the order: samplers and sizes come first
 * because Allocate reads them, and Configure follows once a target exists. Configure copies one
 * part of a settings record and derives the tile matrices from it; its callers copy further fields
 * themselves. PushSettings and PopSettings swap that record without touching the target. After a
 * device loss the target is made again from the stored size and depth bits.
 */
#include "renderer/shadows/ShadowMapAtlas.h"
#include "renderer/shadows/SunShadowCascades.h"

#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/shadows/ShadowCascadePass.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// Indexed by raster state, not by cascade setting: ResetRasterStates gives state i the face at i,
// and 0 stands for no culling.
constexpr std::array<uint32_t, ShadowMapAtlas::kCascadeCount> kCullFaces {
    0, ShadowMapAtlas::kCullFront, ShadowMapAtlas::kCullBack, ShadowMapAtlas::kCullFrontAndBack};
constexpr std::array<int32_t, ShadowMapAtlas::kCascadeCount> kDilationRadii {3, 5, 7, 7};

}

ShadowMapAtlas::ShadowMapAtlas(RenderTargetSet* targets, const DeviceCapabilities& caps, ThreadPool* pool)
    : GpuResource(GpuResourceKind::Early), m_targets(targets), m_caps(caps)
{
    // The passes receive `this`, so they are made in the body, when the atlas's members are
    // already initialised. No target exists yet; that waits for Allocate.
    for (int32_t cascade = 0; cascade < kCascadeCount; ++cascade)
        m_passes[size_t(cascade)] = std::make_unique<ShadowCascadePass>(cascade, this, targets, pool);
}

ShadowMapAtlas::~ShadowMapAtlas()
{
    // The target goes back first, then the passes from last to first. Doing this in the body means
    // the passes, which were given a pointer to the atlas, go while its other members still exist.
    ReleaseTarget();
    for (size_t i = m_passes.size(); i-- > 0;)
        m_passes[i].reset();
}

uint32_t ShadowMapAtlas::DepthFormatForBits(uint32_t bits)
{
    // ApplySettings casts a signed setting to unsigned, so a negative depth arrives as a huge
    // number and ends in the default case.
    switch (bits) {
    case 16:
        return TextureFormatId::kDepth16;
    case 24:
        return TextureFormatId::kDepth24;
    case 32:
        return TextureFormatId::kDepth32;
    default:
        return TextureFormatId::kNone;
    }
}

SamplerState ShadowMapAtlas::ShadowSamplerDefaults(const DeviceCapabilities& caps)
{
    SamplerState sampler;
    sampler.SetWrap(SamplerState::kClampToEdge);
    sampler.maxAnisotropy = 1.0f;
    sampler.borderColour = {0.0f, 0.0f, 0.0f, 0.0f};
    sampler.minLod = 0.0f;
    sampler.maxLod = 0.0f;
    // With shadow samplers the hardware compares and filters the results. Without them a lookup
    // returns the stored value, and linear filtering is chosen only where the device can filter
    // depth textures.
    if (caps.shadowSamplers) {
        sampler.filter = kFilterLinearCompare;
        sampler.compareFunc = kCompareLessEqual;
    } else {
        sampler.compareFunc = SamplerState::kNever;
        sampler.filter = caps.depthTextureFiltering ? kFilterLinear : kFilterNearest;
    }
    return sampler;
}

GpuTexture* ShadowMapAtlas::ShadowTexture() const
{
    if (!m_target)
        return nullptr;
    // A depth attachment counts only when the device can sample depth textures. Otherwise the
    // first colour texture is the answer, matching the texture to which Allocate gave the shadow
    // sampler.
    if (GpuTexture* depth = m_target->GetDepthTexture(); depth != nullptr && m_caps.depthTextures)
        return depth;
    const FrameBuffer::TextureList& colours = m_target->GetColourTextures();
    return colours.Size() > 0 ? colours[0] : nullptr;
}

SamplerState ShadowMapAtlas::ColourSamplerDefaults()
{
    SamplerState sampler;
    sampler.filter = kFilterLinear;
    sampler.SetWrap(SamplerState::kClampToEdge);
    sampler.maxAnisotropy = 1.0f;
    sampler.compareFunc = SamplerState::kNever;
    sampler.borderColour = {0.0f, 0.0f, 0.0f, 0.0f};
    sampler.minLod = 0.0f;
    sampler.maxLod = 0.0f;
    return sampler;
}

bool ShadowMapAtlas::ResetRasterStates()
{
    for (size_t i = 0; i < m_rasterStates.size(); ++i) {
        RasterState state;
        state.polygonMode = GlEnum::Fill;
        state.cullFace = kCullFaces[i];
        // No polygon offset is applied here; the per-cascade depth offsets enter through the tile
        // matrices built in Configure.
        state.polygonOffsetFactor = 0.0f;
        state.polygonOffsetUnits = 0.0f;
        state.lineWidth = 1.0f;
        state.flag0 = true;
        state.flag1 = false;
        state.multisample = false;
        state.flag3 = false;
        state.rasterizerDiscard = false;
        m_rasterStates[i] = state;
    }
    return true;
}

void ShadowMapAtlas::ReleaseTarget()
{
    // Handing the target back needs both the set and a target, but the handle is dropped in either
    // case, so a repeated call finds nothing to release.
    if (m_targets && m_target)
        m_targets->Release(m_target);
    m_target = RenderTargetPtr();
}

bool ShadowMapAtlas::Allocate(uint32_t side, uint32_t depthBits)
{
    TextureDesc colour;
    colour.width = side;
    colour.height = side;
    TextureDesc depth;
    const bool depthTextures = m_caps.depthTextures;
    if (depthTextures) {
        depth.width = side;
        depth.height = side;
        depth.format = DepthFormatForBits(depthBits);
        // Depth lives in its own texture in this layout, so the colour texture can use a small
        // format. Without depth textures the colour must hold packed depth and takes four 8-bit
        // channels.
        colour.format = m_caps.renderableR8 ? TextureFormatId::kR8 : TextureFormatId::kRgb565;
    } else {
        colour.format = TextureFormatId::kRgba8;
    }
    RenderTargetPtr made;
    if (m_targets)
        made = m_targets->Acquire("DirLightShadowMapAtlas", kTexture2D, colour, 1, depth);
    // ReleaseTarget works on m_target, so it must run before the assignment or it would hand back
    // the new target. If Acquire failed, the old target is gone as well.
    ReleaseTarget();
    m_target = made;
    // The samplers must already be set when this runs. The shadow sampler goes to whichever
    // texture holds depth.
    if (m_target) {
        if (depthTextures) {
            if (GpuTexture* texture = m_target->GetDepthTexture())
                texture->UpdateSamplerDesc(m_shadowSampler);
            const FrameBuffer::TextureList& colours = m_target->GetColourTextures();
            if (colours.Size() > 0 && colours[0])
                colours[0]->UpdateSamplerDesc(m_colourSampler);
        } else {
            const FrameBuffer::TextureList& colours = m_target->GetColourTextures();
            if (colours.Size() > 0 && colours[0])
                colours[0]->UpdateSamplerDesc(m_shadowSampler);
        }
        // All four passes get a viewport, whatever the cascade count. The rectangles come from
        // m_settings.cascadeSize, which therefore has to be stored before Allocate is called.
        for (int32_t cascade = 0; cascade < kCascadeCount; ++cascade) {
            const CascadeViewport v = SunlightShadowsEffect::CascadeViewportFor(cascade, m_settings.cascadeSize);
            m_passes[size_t(cascade)]->SetViewport(ViewportRect {v.x, v.y, v.width, v.height, v.nearDepth, v.farDepth});
        }
    }
    // Stored even when allocation failed, so that a device restore asks for the same depth again.
    m_settings.depthBits = int32_t(depthBits);
    return bool(m_target);
}

void ShadowMapAtlas::Configure(const SunlightShadowSettings& settings)
{
    // Leaves out cascadeSize and depthBits, which describe the target that exists and not the
    // record coming in. A count of 0 becomes 1 and a count of 6 becomes 4.
    m_settings.cascadeCount = settings.cascadeCount <= 1 ? 1 : std::min(settings.cascadeCount, kCascadeCount);
    m_settings.splitLambda = settings.splitLambda;
    m_settings.splitNear = settings.splitNear;
    m_settings.maxDistance = settings.maxDistance;
    m_settings.word11To12[1] = settings.word11To12[1];
    m_settings.casterDepthExtension = settings.casterDepthExtension;
    m_settings.cascadeDepthOffsets = settings.cascadeDepthOffsets;
    m_settings.cascadeSettings = settings.cascadeSettings;
    m_settings.depthMinusOneToOne = settings.depthMinusOneToOne;
    // NaN compares false both ways and ends as 0.
    const float strength = settings.shadowStrength;
    m_settings.shadowStrength = strength > 0.0f ? std::min(strength, 1.0f) : 0.0f;
    m_texelSize = 1.0f / float(m_atlasSize);
    // Reads the depth offsets copied above, so it has to come after them.
    m_tileMatrices = SunTileMatrices(m_atlasSize, m_settings.cascadeDepthOffsets);
}

void ShadowMapAtlas::PushSettings(const SunlightShadowSettings& settings)
{
    // The record in force must be saved before Configure overwrites it. Fields that Configure
    // skips carry over from it, except the update intervals, which are copied here.
    m_pushed.push_back(m_settings);
    Configure(settings);
    m_settings.cascadeUpdateIntervals = settings.cascadeUpdateIntervals;
}

bool ShadowMapAtlas::PopSettings()
{
    if (m_pushed.empty())
        return false;
    // Configure takes only some fields: the kept record goes back whole, then its tile
    // matrices are rebuilt from it.
    m_settings = m_pushed.back();
    m_pushed.pop_back();
    // Source and destination are the same record here: the copies change nothing, and the call
    // serves to rebuild the derived values.
    Configure(m_settings);
    return true;
}

bool ShadowMapAtlas::ApplySettings(const SunlightShadowSettings& settings)
{
    m_pushed.clear();
    // The old atlas goes back to the set before the new one is requested.
    ReleaseTarget();
    (void)ResetRasterStates();
    m_shadowSampler = ShadowSamplerDefaults(m_caps);
    m_colourSampler = ColourSamplerDefaults();
    const SunlightShadowsEffect::AtlasSize size = SunlightShadowsEffect::SizeAtlas(settings.cascadeSize);
    m_atlasSize = uint32_t(size.atlasSize);
    m_texelSize = 1.0f / float(m_atlasSize);
    // Allocate derives the viewports from this value, so it takes the size SizeAtlas settled on,
    // not the one requested.
    m_settings.cascadeSize = size.cascadeSize;
    // On failure there is no target, yet the atlas size, cascade size and depth bits already hold
    // the new values. The other settings stay as they were.
    if (!Allocate(m_atlasSize, uint32_t(settings.depthBits))) {
        ReleaseGLObjects();
        return false;
    }
    Configure(settings);
    m_settings.word7 = settings.word7;
    m_settings.cascadeUpdateIntervals = settings.cascadeUpdateIntervals;
    m_settings.word11To12[0] = settings.word11To12[0];
    m_settings.word18To19 = settings.word18To19;
    m_settings.word24 = settings.word24;
    m_settings.word27 = settings.word27;
    m_settings.word28 = settings.word28;
    m_settings.word29 = settings.word29;
    for (size_t i = 0; i < m_passes.size(); ++i)
        m_passes[i]->SetDilationRadius(kDilationRadii[i]);
    // The count was clamped by Configure, so the index stays within the four passes. Passes
    // already set up are skipped; a cascade first used after a later quality change is set up
    // then.
    for (int32_t cascade = 0; cascade < m_settings.cascadeCount; ++cascade) {
        ShadowCascadePass& pass = *m_passes[size_t(cascade)];
        if (!pass.ReadbackConfigured())
            pass.SetUpOcclusionReadback();
    }
    return true;
}

void ShadowMapAtlas::ReleaseGLObjects()
{
    // Only the target goes. Settings, sizes and passes stay, which is what lets OnDeviceReset
    // rebuild from them.
    ReleaseTarget();
}

void ShadowMapAtlas::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        ReleaseGLObjects();
    } else if (phase == 1) {
        // The settings and the pushed records survive the loss, so the tile matrices still fit and
        // Configure is not needed. If allocation fails, ShadowTexture answers null.
        const uint32_t bits = uint32_t(m_settings.depthBits);
        const uint32_t side = m_atlasSize;
        (void)ResetRasterStates();
        m_shadowSampler = ShadowSamplerDefaults(m_caps);
        m_colourSampler = ColourSamplerDefaults();
        (void)Allocate(side, bits);
    }
}

}
