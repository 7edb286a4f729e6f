/*
 * Hooks textures that other passes render into a draw: shadow buffer, refraction, ambient
 * occlusion, reflection, environment cube and viewport map. Init reserves texture units from the
 * effect host and has to succeed before Apply, which appends the bindings to the draw's pipeline
 * state and sets the uniforms that go with them. Targets are either assigned from outside through
 * a public member or acquired from the host by Configure and Restore. A target that is given up
 * goes to the host's keep-alive list, because recorded frames may still sample it.
 */
#include "shaders/TextureEffects.h"

#include "gl/DeviceCapabilities.h"
#include "gl/DrawStateRecords.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/SkyBoxTable.h"

#include <GL/glew.h>

namespace hvn {

namespace {

constexpr UniformKey kShadowBuffer = MakeUniformKey("uShadowBuffer");
constexpr UniformKey kRefractionMap = MakeUniformKey("uRefractionMap");
constexpr UniformKey kRefractionDepth = MakeUniformKey("uRefractionDepth");
constexpr UniformKey kRefractionViewportLookupScale = MakeUniformKey("uRefractionViewportLookupScale");
constexpr UniformKey kSsaoMap = MakeUniformKey("uSSAOMap");
constexpr UniformKey kReflectionMap = MakeUniformKey("uReflectionMap");
constexpr UniformKey kReflectionContribution = MakeUniformKey("uWaterReflectionMapContribution");
constexpr UniformKey kGlobalEnvironmentMap = MakeUniformKey("uGlobalEnvironmentMap");
constexpr UniformKey kGlobalEnvironmentMappingParams = MakeUniformKey("uGlobalEnvironmentMappingParams");
constexpr UniformKey kViewportMap = MakeUniformKey("uViewportMap");
constexpr UniformKey kViewportMapTextureSize = MakeUniformKey("uViewportMapTextureSize");

constexpr uint8_t kBindingFlag = 1;

// The calling thread's copy of a target's first colour texture; null without a target or texture.
GpuTexture* FirstColourTexture(const RenderTargetPtr& target)
{
    if (!target)
        return nullptr;
    const FrameBuffer::TextureList& textures = target->GetColourTextures();
    return textures.Size() == 0 ? nullptr : textures[0];
}

}

// The texture is passed on unchecked. A binding without a texture keeps the draw from running, so
// effects that can do without theirs test for null before calling this.
void AppendEffectTexture(EffectDraw& draw, int32_t unit, GpuTexture* texture, const UniformKey& sampler)
{
    draw.pipeline.AddTexture(unit, texture, draw.program.GetUniformLocation(sampler), nullptr, kBindingFlag);
}

bool DeferredShadowsEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kDeferredShadows);
    // A negative unit means that no slot was reserved, which makes the effect's initialisation
    // fail.
    return m_unit >= 0;
}

bool DeferredShadowsEffect::Apply(EffectDraw& draw)
{
    AppendEffectTexture(draw, m_unit, FirstColourTexture(target), kShadowBuffer);
    return true;
}

// A target the frames being recorded may still sample outlives the effect on the keep-alive list.
RefractionEffect::~RefractionEffect()
{
    if (target)
        Host()->KeepAlive(target);
}

bool RefractionEffect::IsSupported() const
{
    const DeviceCapabilities& caps = Caps();
    return ShaderTierAbove2() && caps.depthTextures && caps.textureStorage && caps.textureArrays;
}

bool RefractionEffect::Init()
{
    m_units[0] = Host()->ReserveSamplerSlot(EffectSamplerSlot::kRefractionColour);
    m_units[1] = Host()->ReserveSamplerSlot(EffectSamplerSlot::kRefractionDepth);
    // Both units are needed. If only one reservation works, Init still fails.
    return m_units[0] >= 0 && m_units[1] >= 0;
}

void RefractionEffect::Release()
{
    Host()->KeepAlive(target);
}

bool RefractionEffect::Apply(EffectDraw& draw)
{
    // A binding without a texture keeps the whole draw from running: only what the target has
    // is bound.
    GpuTexture* colour = FirstColourTexture(target);
    GpuTexture* depth = target ? target->GetDepthTexture() : nullptr;
    if (colour != nullptr)
        AppendEffectTexture(draw, m_units[0], colour, kRefractionMap);
    if (depth != nullptr)
        AppendEffectTexture(draw, m_units[1], depth, kRefractionDepth);
    // The lookup scale needs the target's size, so it is skipped without a target; returning true
    // still lets the draw go on.
    if (!target)
        return true;
    // The first component is the colour texture's depth, or 1 when there is no colour texture; the
    // last two are the target's width and height.
    float layers = colour != nullptr ? float(colour->Desc().depth) : 1.0f;
    draw.program.SetUniformFloat4(kRefractionViewportLookupScale, layers, 0.0f, float(target->Width()),
                                  float(target->Height()));
    return true;
}

bool SsaoEffect::IsSupported() const
{
    const DeviceCapabilities& caps = Caps();
    return ShaderTierAbove2() && caps.floatTextures16 && caps.floatTextures32 && caps.depthTextures &&
           caps.glMajor > 2;
}

bool SsaoEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kSsao);
    return m_unit >= 0;
}

bool SsaoEffect::Apply(EffectDraw& draw)
{
    AppendEffectTexture(draw, m_unit, FirstColourTexture(target), kSsaoMap);
    return true;
}

ReflectionEffect::~ReflectionEffect()
{
    if (m_target)
        Host()->KeepAlive(m_target);
}

bool ReflectionEffect::IsSupported() const
{
    return ShaderTierAbove2();
}

bool ReflectionEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kReflection);
    return m_unit >= 0;
}

// Replaces the target by one sized for the level. On a supported device the old target is given up
// before the level is looked at, so -1 and an unusable size both leave the effect without one.
// Width and height change only on success and can therefore still describe the previous target
// after a failure.
bool ReflectionEffect::Configure(int32_t level)
{
    if (!IsSupported())
        return false;
    ShaderEffectHost& host = *Host();
    host.KeepAlive(m_target);
    m_target = nullptr;
    // This square size stays in force for levels outside -1 to 3, which reach the default case.
    int32_t width = 2048;
    int32_t height = 2048;
    switch (level) {
    case -1:
        return false;
    case 0:
        width = 512;
        height = 256;
        break;
    case 1:
        width = 1024;
        height = 512;
        break;
    case 2:
        width = 2048;
        height = 1024;
        break;
    case 3:
        // Level 3 follows the main context's size, which need not be a power of two. Devices that
        // cannot take such sizes get the same 2048 by 1024 as level 2.
        if (Caps().nonPowerOfTwoTextures) {
            host.MainContextSize(width, height);
        } else {
            width = 2048;
            height = 1024;
        }
        break;
    default:
        break;
    }
    // The context's size may be zero or negative; the check also keeps the casts to unsigned below
    // from turning a negative size into a huge one.
    if (width <= 0 || height <= 0)
        return false;
    m_target = host.AcquireRenderTarget("ReflectionMap", GL_TEXTURE_2D, uint32_t(width), uint32_t(height),
                                        TextureFormatId::kRgba8, TextureFormatId::kDepth16);
    if (FirstColourTexture(m_target) == nullptr)
        return false;
    m_width = width;
    m_height = height;
    m_sizeValue = 16;
    return true;
}

bool ReflectionEffect::Apply(EffectDraw& draw)
{
    // Set even without a target, so the uniform follows the water code's value in either case.
    draw.program.SetUniformFloat(kReflectionContribution, contribution);
    // Without a target (no quality configured) the scene view leaves the lookup out of its
    // programs; a binding without a texture would keep the draw from running.
    if (GpuTexture* reflection = FirstColourTexture(m_target))
        AppendEffectTexture(draw, m_unit, reflection, kReflectionMap);
    return true;
}

GlobalEnvironmentMappingEffect::~GlobalEnvironmentMappingEffect()
{
    if (m_target)
        Host()->KeepAlive(m_target);
}

bool GlobalEnvironmentMappingEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kEnvironmentCube);
    if (m_unit < 0)
        return false;
    // The unit survives Release, so Restore alone can bring the effect back later without
    // reserving again.
    return Restore();
}

// Acquires the cube and the host's environment resources. Both are attempted even if the first
// fails, and the answer is true only when both exist. The two capture flags are cleared because
// the new cube holds no capture in progress.
bool GlobalEnvironmentMappingEffect::Restore()
{
    ShaderEffectHost& host = *Host();
    uint32_t format = Caps().srgbTextures ? TextureFormatId::kSrgb8Alpha8 : TextureFormatId::kRgba8;
    m_target = host.AcquireRenderTarget("GlobalEnvironmentMapping", GL_TEXTURE_CUBE_MAP, 128, 128, format,
                                        TextureFormatId::kNone);
    bool resources = host.CreateEnvironmentResources();
    updating = false;
    captureRequested = false;
    return m_target && resources;
}

void GlobalEnvironmentMappingEffect::Release()
{
    ShaderEffectHost& host = *Host();
    host.KeepAlive(m_target);
    m_target = nullptr;
    host.ReleaseEnvironmentResources();
}

GpuTexture* GlobalEnvironmentMappingEffect::ChosenTexture()
{
    if (overrideTexture != nullptr)
        return overrideTexture;
    // With 6 faces to capture, 2 captured and updating set, the effect's own cube is chosen. Once
    // 6 are captured, or updating is cleared, the fallback takes over if there is one.
    if ((capturedFaces < facesToCapture && updating) || fallbackTexture == nullptr)
        return FirstColourTexture(m_target);
    return fallbackTexture;
}

bool GlobalEnvironmentMappingEffect::Apply(EffectDraw& draw)
{
    AppendEffectTexture(draw, m_unit, ChosenTexture(), kGlobalEnvironmentMap);
    draw.program.SetUniformVec4(kGlobalEnvironmentMappingParams, params.data());
    return true;
}

bool GlobalEnvironmentMappingEffect::ApplyOwnMap(EffectDraw& draw, GpuTexture* cube, float weight)
{
    if (cube == nullptr || m_unit < 0)
        return false;
    AppendEffectTexture(draw, m_unit, cube, kGlobalEnvironmentMap);
    // The weight is applied to a copy, so the effect's own strength stays as it is for later
    // draws. A first parameter of 0.8 with weight 0.5 is sent as 0.4.
    std::array<float, 4> weighted = params;
    weighted[0] *= weight;
    draw.program.SetUniformVec4(kGlobalEnvironmentMappingParams, weighted.data());
    return true;
}

bool ViewportMapEffect::Init()
{
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kViewportMap);
    return m_unit >= 0;
}

GpuTexture* ViewportMapEffect::ChosenTexture() const
{
    if (mapKey >= 0) {
        for (const KeyedMap& map : maps) {
            if (map.key == mapKey)
                return map.texture.Get();
        }
        // An unknown key gives null, and so does a known key whose entry has no texture yet.
        return nullptr;
    }
    SkyBoxTable& skyBoxes = Host()->SkyBoxes();
    // Only key -2 can be hidden by the table; the other negative keys go straight to the lookup.
    if (mapKey == -2 && skyBoxes.HidesSecondary())
        return nullptr;
    // Map key -3 reads sky box 0, and -5 reads sky box 2.
    SkyBoxModel* model = skyBoxes.Find(SkyBoxKey(mapKey));
    return model != nullptr ? model->skyTexture.Get() : nullptr;
}

void ViewportMapEffect::PointAt(int32_t id, uint64_t nowMs)
{
    mapKey = id;
    if (id >= 0) {
        for (KeyedMap& map : maps) {
            if (map.key == id) {
                map.lastUse = nowMs;
                return;
            }
        }
        // The new entry has no texture, so Apply answers false for this key until one is filled
        // in.
        maps.push_back(KeyedMap {id, nullptr, nowMs});
        return;
    }
    // The table stamps the sky box itself; the reference is not kept.
    if (id <= -3)
        (void)Host()->SkyBoxes().Acquire(SkyBoxKey(id));
}

bool ViewportMapEffect::Apply(EffectDraw& draw)
{
    GpuTexture* texture = ChosenTexture();
    // The texture is tested before anything is written, so a false answer leaves the draw without
    // a uniform or binding from this effect.
    if (texture == nullptr)
        return false;
    draw.program.SetUniformVec2(kViewportMapTextureSize, float(texture->Desc().width), float(texture->Desc().height));
    AppendEffectTexture(draw, m_unit, texture, kViewportMap);
    return true;
}

}
