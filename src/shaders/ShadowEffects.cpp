/*
 * Feeds shadow data to shader programs through two effects, one for sunlight and one for point
 * lights. For sunlight, Configure turns a quality level into settings, has the host allocate the
 * atlas and lays out the cascades; Apply then attaches the uniform blocks and the atlas to a draw.
 * Init reserves sampler slots and creates block buffers, while Restore creates the buffers again
 * and reuses the slots.
 */
#include "shaders/ShadowEffects.h"

#include "gl/DeviceCapabilities.h"
#include "gl/ShaderProgram.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/TextureEffects.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr UniformBlockKey kSunlightShadowsBlock = MakeUniformBlockKey("SunlightShadows");
constexpr UniformBlockKey kSunlightViewTransformBlock = MakeUniformBlockKey("SunlightViewTransform");
constexpr UniformBlockKey kPointLightShadowsBlock = MakeUniformBlockKey("PointLightShadows");
constexpr UniformKey kPointLightShadowMap = MakeUniformKey("uPointLightShadowMap");
constexpr UniformKey kSunlightShadowMap = MakeUniformKey("uSunlightShadowMap");

constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Indexed by quality level, 0 to 3.
constexpr std::array<float, 4> kShadowDistances {10000.0f, 12500.0f, 17500.0f, 25000.0f};
constexpr std::array<int32_t, SunlightShadowsEffect::kCascadeCount> kConfiguredPassNumbers {3, 5, 7, 7};

}

SunlightShadowSettings SunlightShadowSettings::ForLevel(int32_t level, bool deepDepth)
{
    SunlightShadowSettings record;
    // Only level 3 on a device with deep depth gets 24 bits; everything else stays at 16.
    record.depthBits = level == 3 && deepDepth ? 24 : 16;
    if (level == 3)
        record.cascadeSize = 2048;
    // Levels other than 0 and 1 keep the default of four cascades.
    if (level == 0)
        record.cascadeCount = 2;
    else if (level == 1)
        record.cascadeCount = 3;
    record.cascadeUpdateIntervals[2] = 2;
    record.cascadeUpdateIntervals[3] = 3;
    record.word7 = 0.55f;
    record.splitLambda = 0.55f;
    record.splitNear = 5.0f;
    // The range test guards the table index. Level 2 gives 17500, while a level outside 0 to 3
    // falls back to 150.
    record.maxDistance = level >= 0 && level <= 3 ? kShadowDistances[size_t(level)] : 150.0f;
    record.casterDepthExtension = -7250.0f;
    record.cascadeDepthOffsets = {-0.0065f, -0.0055f, -0.005f, -0.0045f};
    // The low levels fit a sphere for every cascade. From level 2 up only the last entry changes,
    // and negative levels keep all four at 0.
    if (level == 0 || level == 1)
        record.cascadeSettings = {2, 2, 2, 2};
    else if (level >= 2)
        record.cascadeSettings[3] = 1;
    return record;
}

SunlightShadowsEffect::SunlightShadowsEffect(ShaderEffectHost* host)
    : ShaderEffect(host), m_shadows(kSunlightShadowsBlock, kShadowsBinding, kShadowsSize),
      m_viewTransform(kSunlightViewTransformBlock, kViewTransformBinding, kViewTransformSize)
{
}

bool SunlightShadowsEffect::IsSupported() const
{
    return ShaderTierAbove2();
}

bool SunlightShadowsEffect::Init()
{
    m_units[0] = Host()->ReserveSamplerSlot(EffectSamplerSlot::kSunlightShadow0);
    m_units[1] = Host()->ReserveSamplerSlot(EffectSamplerSlot::kSunlightShadow1);
    // A negative slot means the reservation failed, and the effect cannot start without both.
    if (m_units[0] < 0 || m_units[1] < 0)
        return false;
    return m_shadows.CreateBlockBuffer(Caps()) && m_viewTransform.CreateBlockBuffer(Caps());
}

bool SunlightShadowsEffect::Restore()
{
    if (!m_shadows.CreateBlockBuffer(Caps()) || !m_viewTransform.CreateBlockBuffer(Caps()))
        return false;
    // The atlas went with the device; a configured level builds it again.
    return Level() < 0 || Configure(Level());
}

void SunlightShadowsEffect::Release()
{
    // Sampler slots are not given back here, which is why Restore need not reserve them again.
    m_shadows.Release();
    m_viewTransform.Release();
}

bool SunlightShadowsEffect::Apply(EffectDraw& draw)
{
    // Tested before anything is appended, so a refused draw is left unchanged.
    if (draw.programEffects.Has(kEffectDeferredShadows) || !UsesUniformBuffers())
        return false;
    m_shadows.AppendPixel(draw.pipeline);
    m_viewTransform.AppendVertex(draw.pipeline);
    // A binding without a texture keeps the whole draw from running: with no atlas the draw goes
    // on without one (the scene view leaves the lookup out of its programs then).
    if (GpuTexture* atlas = Host()->ShadowAtlasTexture())
        AppendEffectTexture(draw, m_units[0], atlas, kSunlightShadowMap);
    return true;
}

void SunlightShadowsEffect::BindUniformBlocks(ShaderProgram& program)
{
    m_shadows.Bind(program);
    m_viewTransform.Bind(program);
}

SunlightShadowsEffect::AtlasSize SunlightShadowsEffect::SizeAtlas(int32_t cascadeSize)
{
    // A request for 100 becomes 256 with an atlas of 512, and one for 9000 becomes 8192 with an
    // atlas of 16384.
    int32_t size = std::clamp(cascadeSize, 256, 8192);
    return AtlasSize {size, size * 2};
}

CascadeViewport SunlightShadowsEffect::CascadeViewportFor(int32_t cascade, int32_t cascadeSize)
{
    CascadeViewport viewport;
    // Cascades fill the 2 x 2 grid row by row. With tiles of 1024, cascade 3 starts at 1025, 1025
    // and is 1022 wide, so it covers texels 1025 to 2046 and leaves 1024 and 2047 as border.
    viewport.x = (cascade % 2) * cascadeSize + 1;
    viewport.y = (cascade / 2) * cascadeSize + 1;
    viewport.width = cascadeSize - 2;
    viewport.height = cascadeSize - 2;
    viewport.nearDepth = 0.0f;
    viewport.farDepth = 1.0f;
    return viewport;
}

bool SunlightShadowsEffect::Configure(int32_t level)
{
    if (!IsSupported())
        return false;
    const DeviceCapabilities& caps = Caps();
    bool deepDepth = caps.depthTextures || caps.depthStencilFormats || caps.floatDepthBuffers;
    SunlightShadowSettings record = SunlightShadowSettings::ForLevel(level, deepDepth);
    m_settings = record;

    // From here on the clamped size is used, not the one in the record, so that atlas, texel size
    // and viewports agree.
    AtlasSize size = SizeAtlas(record.cascadeSize);
    m_cascadeSize = size.cascadeSize;
    m_atlasSize = size.atlasSize;
    m_texelSize = 1.0f / float(size.atlasSize);
    int32_t s = size.cascadeSize;
    bool allocated = Host()->AllocateShadowAtlas(m_atlasSize, record);
    for (int32_t cascade = 0; cascade < kCascadeCount; ++cascade)
        m_cascades[size_t(cascade)] = CascadeViewportFor(cascade, s);
    // Settings, sizes and viewports already hold the new level at this point; the pass numbers and
    // switches change only once the atlas exists.
    if (!allocated)
        return false;
    m_passNumbers = kConfiguredPassNumbers;
    int32_t count = std::clamp(record.cascadeCount, 1, kCascadeCount);
    for (int32_t cascade = 0; cascade < count; ++cascade)
        m_passOn[size_t(cascade)] = true;
    // Gives the block a valid matrix until a real one is written. Sixteen floats fill exactly the
    // 64 bytes of kViewTransformSize.
    m_viewTransform.UpdateIfChanged(kIdentity.data());
    return true;
}

void SunlightShadowsEffect::DebugPanel()
{
    m_panelTitle = "Sunlight Shadows";
}

PointLightShadowsEffect::PointLightShadowsEffect(ShaderEffectHost* host)
    : ShaderEffect(host), m_block(kPointLightShadowsBlock, kBinding, kSize)
{
}

bool PointLightShadowsEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kPointLightShadows);
    return m_unit >= 0 && m_block.CreateBlockBuffer(Caps());
}

bool PointLightShadowsEffect::Restore()
{
    // There is no atlas to rebuild here, because atlasTexture is set from outside.
    return m_block.CreateBlockBuffer(Caps());
}

void PointLightShadowsEffect::Release()
{
    m_block.Release();
}

bool PointLightShadowsEffect::Apply(EffectDraw& draw)
{
    // Without uniform buffers the draw still gets the texture and is accepted, whereas the
    // sunlight effect refuses such a draw.
    if (UsesUniformBuffers())
        m_block.AppendPixel(draw.pipeline);
    AppendEffectTexture(draw, m_unit, atlasTexture, kPointLightShadowMap);
    return true;
}

void PointLightShadowsEffect::BindUniformBlocks(ShaderProgram& program)
{
    m_block.Bind(program);
}

}
