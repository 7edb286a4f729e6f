#pragma once

#include "core/Matrix44.h"
#include "gl/GpuResource.h"
#include "gl/RasterState.h"
#include "gl/RenderTargetSet.h"
#include "gl/SamplerState.h"
#include "shaders/ShadowEffects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
class ShadowCascadePass;
class ThreadPool;

// The sun's shadow atlas "DirLightShadowMapAtlas": one square target holding up to four
// cascades in a 2 x 2 layout, the raster states casters are drawn with, the samplers of its
// textures, the transforms from each cascade's clip space into its tile, and the four cascade
// passes. Main thread only.
class ShadowMapAtlas final : public GpuResource {
public:
    static constexpr int32_t kCascadeCount = 4;
    static constexpr uint32_t kTexture2D = 0x0DE1;
    static constexpr uint32_t kCompareLessEqual = 0x0203;
    static constexpr uint32_t kCullFront = 0x0404;
    static constexpr uint32_t kCullBack = 0x0405;
    static constexpr uint32_t kCullFrontAndBack = 0x0408;
    // Sampler filter ids.
    static constexpr uint32_t kFilterNearest = 0;
    static constexpr uint32_t kFilterLinear = 7;
    static constexpr uint32_t kFilterLinearCompare = 16;

    // `targets` and `caps` are the renderer's (not owned; targets may be null where nothing is
    // ever allocated); `pool` runs the cascades' receiver-grid jobs (may be null: no jobs).
    ShadowMapAtlas(RenderTargetSet* targets, const DeviceCapabilities& caps, ThreadPool* pool);
    ~ShadowMapAtlas() override;

    // The depth format of a depth precision: 16, 24 or 32 bits; none for any other.
    [[nodiscard]] static uint32_t DepthFormatForBits(uint32_t bits);
    // The shadow texture's sampler on a device with these capabilities.
    [[nodiscard]] static SamplerState ShadowSamplerDefaults(const DeviceCapabilities& caps);
    // The sampler of the extra colour texture of the depth-texture layout.
    [[nodiscard]] static SamplerState ColourSamplerDefaults();

    // (Re)creates the atlas target of side x side texels, applies the samplers, sets the cascade
    // passes' viewports and stores the depth bits. True when a target exists afterwards.
    [[nodiscard]] bool Allocate(uint32_t side, uint32_t depthBits);
    // The four raster states with their working cull faces (none, front, back, both). Always true.
    bool ResetRasterStates();
    // Copies what the atlas uses of `settings` and rebuilds the tile matrices and texel size.
    void Configure(const SunlightShadowSettings& settings);
    // The whole sequence a shadow quality change runs: states, samplers, sizing, allocation and,
    // when that worked, configuration, the passes' dilation radii and occlusion read-backs.
    // A quality change also forgets every pushed record: the new quality's record stands.
    [[nodiscard]] bool ApplySettings(const SunlightShadowSettings& settings);
    // The stack of records over the one in force, for a draw that needs cascades of its own
    // (a model picture's single cascade): pushing keeps the record in force and configures the
    // atlas with `settings` (its cascade count clamped to 1..4) and its cascades' refit
    // intervals; popping puts the kept record back whole. Pop answers false, changing nothing,
    // with nothing pushed. The stack keeps its room, so steady push and pop allocate nothing.
    void PushSettings(const SunlightShadowSettings& settings);
    bool PopSettings();
    [[nodiscard]] size_t PushedSettings() const { return m_pushed.size(); }

    void ReleaseGLObjects() override;
    // 0: lost, the target goes; 1: restored, it is made again with the size and depth in force.
    void OnDeviceReset(int32_t phase) override;

    [[nodiscard]] const std::array<Matrix44, kCascadeCount>& CascadeTileMatrices() const { return m_tileMatrices; }
    [[nodiscard]] const std::array<RasterState, kCascadeCount>& RasterStates() const { return m_rasterStates; }
    [[nodiscard]] const SamplerState& ShadowSampler() const { return m_shadowSampler; }
    [[nodiscard]] const SamplerState& ColourSampler() const { return m_colourSampler; }
    [[nodiscard]] const RenderTargetPtr& Target() const { return m_target; }
    // The texture the shadow lookups compare against: the depth texture, or the colour texture
    // holding packed depth on devices without depth textures; null without a target.
    [[nodiscard]] GpuTexture* ShadowTexture() const;
    [[nodiscard]] uint32_t AtlasSize() const { return m_atlasSize; }
    [[nodiscard]] float TexelSize() const { return m_texelSize; }
    [[nodiscard]] const SunlightShadowSettings& Settings() const { return m_settings; }
    [[nodiscard]] ShadowCascadePass& CascadePass(int32_t cascade) { return *m_passes[size_t(cascade)]; }
    [[nodiscard]] const DeviceCapabilities& Caps() const { return m_caps; }
    // The sun's light view the cascades were last fitted with; the deferred resolve and the
    // "SunlightViewTransform" block read it.
    [[nodiscard]] const Matrix44& SunlightView() const { return m_sunlightView; }
    void SetSunlightView(const Matrix44& view) { m_sunlightView = view; }

private:
    void ReleaseTarget();

    std::array<Matrix44, kCascadeCount> m_tileMatrices;
    Matrix44 m_sunlightView;
    std::array<RasterState, kCascadeCount> m_rasterStates;
    SamplerState m_shadowSampler;
    SamplerState m_colourSampler;
    RenderTargetPtr m_target;
    uint32_t m_atlasSize = 2048;
    float m_texelSize = 0.0f;
    std::array<std::unique_ptr<ShadowCascadePass>, kCascadeCount> m_passes;
    SunlightShadowSettings m_settings;
    std::vector<SunlightShadowSettings> m_pushed;
    RenderTargetSet* m_targets = nullptr;
    const DeviceCapabilities& m_caps;
};

}
