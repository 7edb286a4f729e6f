/*
 * Builds one effect object per feature id and keeps the sets that decide which of them act on a
 * draw. Switching a feature on runs its support test and Init until they succeed once; after that,
 * switches only change the requested set, and the active set is recomputed from it. A draw then
 * applies the active effects its program was compiled with. Device loss and restoration go by the
 * initialised set instead, so they also reach features that are switched off but still hold GPU
 * data.
 */
#include "shaders/ShaderEffectRegistry.h"

#include "gl/DrawState.h"
#include "shaders/BlockEffects.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShadowEffects.h"
#include "shaders/TextureEffects.h"
#include "shaders/UniformEffects.h"
#include "shaders/VolumetricScatteringEffect.h"

#include <atomic>

namespace hvn {

namespace {

// Counts up from 1, so 0 is never handed out at the start. Relaxed order is enough because callers
// need only distinct numbers, and no other data is published through the counter.
uint64_t NextEpoch()
{
    static std::atomic<uint64_t> last {0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The feature of a switch, or kShaderEffectCount for an id that names none.
size_t FeatureOf(int32_t id)
{
    // Keeps the low 8 bits: 263 becomes 7, while -1 becomes 255, which lies past the last feature
    // and yields kShaderEffectCount.
    size_t feature = static_cast<uint8_t>(id);
    return feature < kShaderEffectCount ? feature : kShaderEffectCount;
}

// Null means the id has no class; the constructor then leaves it unregistered and fills the slot
// with a NullEffect. The class chosen here must match the one EffectAs is given for the same id,
// as that cast is unchecked.
std::unique_ptr<ShaderEffect> MakeEffect(size_t id, ShaderEffectHost* host)
{
    switch (id) {
    case kEffectDebugEmissiveScale:
        return std::make_unique<DebugEmissiveScaleEffect>(host);
    case kEffectDebugTexelDensity:
        return std::make_unique<DebugTexelDensityEffect>(host);
    case kEffectDeferredShadows:
        return std::make_unique<DeferredShadowsEffect>(host);
    case kEffectSunlightDirectLighting:
        return std::make_unique<SunlightEffect>(host);
    case kEffectSunlightShadows:
        return std::make_unique<SunlightShadowsEffect>(host);
    case kEffectPointLightShadows:
        return std::make_unique<PointLightShadowsEffect>(host);
    case kEffectPointLightShadowsPass:
        return std::make_unique<PointLightShadowPassEffect>(host);
    case kEffectCaustics:
        return std::make_unique<CausticsEffect>(host);
    case kEffectLightScattering:
        return std::make_unique<LightScatteringEffect>(host);
    case kEffectVolumetricScattering:
        return std::make_unique<VolumetricScatteringEffect>(host);
    case kEffectGlobalEnvironmentmapping:
        return std::make_unique<GlobalEnvironmentMappingEffect>(host);
    case kEffectViewportmap:
        return std::make_unique<ViewportMapEffect>(host);
    case kEffectFogDistance:
        return std::make_unique<DistanceFogEffect>(host);
    case kEffectViewTransforms:
        return std::make_unique<ViewTransformsEffect>(host);
    case kEffectVertexTransforms2d:
        return std::make_unique<VertexTransforms2DEffect>(host);
    case kEffectClipPlane:
        return std::make_unique<ClipPlaneEffect>(host);
    case kEffectViewportlookupscale:
        return std::make_unique<ViewportLookupScaleEffect>(host);
    case kEffectReflection:
        return std::make_unique<ReflectionEffect>(host);
    case kEffectRefraction:
        return std::make_unique<RefractionEffect>(host);
    case kEffectSsao:
        return std::make_unique<SsaoEffect>(host);
    case kEffectStippleTransparencyCutout:
        return std::make_unique<StippleCutoutEffect>(host);
    case kEffectDebugTerrainSpecularMax:
        return std::make_unique<DebugTerrainSpecularEffect>(host);
    default:
        return nullptr;
    }
}

// Features that only choose program text and need no effect object to be drawn with: the vertex
// colours, which programs read from their own vertex streams, the linear inputs, under which
// programs raise their display-space colours to the power the environment's colours are raised by
// (the environment does so whenever the feature is requested, so the programs must follow it), and
// the global albedo, the texturing option's switch for texel colours, sky maps and ground atlases.
constexpr size_t kProgramTextEffects[] {kEffectGammaCorrectInputs, kEffectTextureAlbedoGlobal, kEffectVertexColour};

constexpr float kToggleShadowDistanceOn = 25000.0f;
constexpr float kToggleShadowDistanceOff = 17500.0f;

}

ShaderEffectRegistry::ShaderEffectRegistry(ShaderEffectHost& host)
{
    m_epoch = NextEpoch();
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        m_effects[id] = MakeEffect(id, &host);
        if (m_effects[id])
            m_registered.Set(id);
        else
            m_effects[id] = std::make_unique<NullEffect>();
    }
}

ShaderEffectRegistry::~ShaderEffectRegistry()
{
    // Resets explicitly because the array would otherwise destroy its elements in reverse order.
    for (std::unique_ptr<ShaderEffect>& effect : m_effects)
        effect.reset();
}

void ShaderEffectRegistry::Enable(int32_t id)
{
    size_t feature = FeatureOf(id);
    if (feature < kShaderEffectCount) {
        ShaderEffect& effect = *m_effects[feature];
        // An initialised feature skips both tests, so Init is not repeated. After a failure no bit
        // is set, and the next Enable tries again. A NullEffect passes with the base class
        // defaults, so a feature without a class can be requested and initialised, yet is never
        // active.
        bool ready = m_initialised.Has(feature) || (effect.IsSupported() && effect.Init());
        if (ready) {
            m_requested.Set(feature);
            m_initialised.Set(feature);
        }
    }
    RecomputeActive();
}

void ShaderEffectRegistry::Disable(int32_t id)
{
    size_t feature = FeatureOf(id);
    if (feature < kShaderEffectCount)
        m_requested.Clear(feature);
    // The initialised bit and the effect's GPU data stay, which makes switching the feature on
    // again cheap.
    RecomputeActive();
}

bool ShaderEffectRegistry::IsSupported(int32_t id) const
{
    size_t feature = FeatureOf(id);
    return feature < kShaderEffectCount && m_initialised.Has(feature);
}

int32_t ShaderEffectRegistry::EffectLevel(int32_t id) const
{
    size_t feature = FeatureOf(id);
    return feature < kShaderEffectCount ? m_effects[feature]->Level() : -1;
}

void ShaderEffectRegistry::SetStoredLevel(int32_t id, int32_t level)
{
    size_t feature = FeatureOf(id);
    if (feature < kShaderEffectCount)
        m_effects[feature]->SetLevel(level);
}

bool ShaderEffectRegistry::Reconfigure(int32_t id, int32_t level)
{
    size_t feature = FeatureOf(id);
    // Configure is meant for effects with behaviour only.
    if (feature >= kShaderEffectCount || !m_registered.Has(feature))
        return true;
    // The level is not stored here. Call SetStoredLevel first, because the default Restore
    // re-applies the stored level after a device loss.
    return m_effects[feature]->Configure(level);
}

void ShaderEffectRegistry::SetSampleCount(int32_t id, int32_t count)
{
    if (FeatureOf(id) == kEffectVolumetricScattering)
        EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering).stepCount = count;
}

int32_t ShaderEffectRegistry::TexturingMode() const
{
    return static_cast<const ViewportMapEffect&>(*m_effects[kEffectViewportmap]).textureMode;
}

void ShaderEffectRegistry::SetTexturingMode(int32_t mode, uint32_t formatFlags)
{
    ViewportMapEffect& effect = EffectAs<ViewportMapEffect>(kEffectViewportmap);
    effect.textureMode = mode;
    effect.formatFlags = formatFlags;
}

void ShaderEffectRegistry::ReleaseTexturingEntries()
{
    // Drops only the maps; the texture mode and format flags keep their values.
    EffectAs<ViewportMapEffect>(kEffectViewportmap).maps.clear();
}

void ShaderEffectRegistry::OnDeviceLost()
{
    m_epoch = NextEpoch();
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        // Tests initialised rather than active, since a feature that was switched off may still
        // own GPU data.
        if (m_initialised.Has(id))
            m_effects[id]->Release();
    }
}

void ShaderEffectRegistry::OnDeviceRestored()
{
    m_epoch = NextEpoch();
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (m_initialised.Has(id))
            (void)m_effects[id]->Restore();
    }
}

bool ShaderEffectRegistry::ForEachActive(DrawState& drawState, ShaderProgram& program,
                                         const ShaderEffectSet& programEffects)
{
    // A feature compiled into the program but switched off is left out, as is an active one the
    // program was built without.
    ShaderEffectSet applied = programEffects & m_active;
    if (applied.IsEmpty())
        return false;
    bool last = false;
    EffectDraw draw {drawState.MutablePipelineState(), program, programEffects};
    for (size_t word = 0; word < 2; ++word) {
        uint64_t bits = applied.words[word];
        while (bits != 0) {
            // Takes the lowest set bit, so ids come in ascending order: bit 3 of word 1 gives 64 +
            // 3 = 67. The next line clears that bit, for example binary 1010 becomes 1000.
            size_t id = word * 64 + size_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            last = m_effects[id]->Apply(draw);
        }
    }
    return last;
}

void ShaderEffectRegistry::BindUniformBlocks(uint32_t effectId, ShaderProgram& program)
{
    // The id is not cut to 8 bits as in FeatureOf: 263 binds nothing here, whereas Enable would
    // take it as 7.
    if (effectId < kShaderEffectCount)
        m_effects[effectId]->BindUniformBlocks(program);
}

void ShaderEffectRegistry::SwitchStartupEffects(GpuVendor vendor)
{
    // These lists hold bare feature numbers, so renumbering the feature ids means changing them
    // too. Init runs in list order, not in id order.
    static constexpr uint8_t kFirstOn[] {7, 19, 20, 21, 22, 24, 55, 26, 60, 28, 38, 29, 33};
    static constexpr uint8_t kOff[] {36, 35};
    static constexpr uint8_t kSecondOn[] {37, 48, 49, 53, 56, 23, 46, 47, 25, 51, 52, 57, 59, 63, 64,
                                          66, 67, 68, 70, 69, 71, 72, 73, 74, 75, 76, 77, 78, 79, 83};
    static constexpr uint8_t kLastOn[] {87, 89, 88, 91, 93, 50, 43, 45, 101, 94, 95, 92};
    for (uint8_t id : kFirstOn)
        Enable(id);
    for (uint8_t id : kOff)
        Disable(id);
    for (uint8_t id : kSecondOn)
        Enable(id);
    if (vendor != GpuVendor::ARM)
        Enable(kEffectModelLod);
    for (uint8_t id : kLastOn)
        Enable(id);
}

ShaderEffectSet ShaderEffectRegistry::ViewEffects() const
{
    ShaderEffectSet effects = m_active;
    // These ids have no effect class, so they are never registered and the active set cannot
    // contain them. They are added here from the requested set; ForEachActive still skips them
    // when drawing.
    for (size_t id : kProgramTextEffects) {
        if (m_requested.Has(id))
            effects.Set(id);
    }
    return effects;
}

void ShaderEffectRegistry::SetCameraToggle(bool on)
{
    SunlightShadowSettings& shadows = EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows).Settings();
    // Records the two requests only when the toggle goes from off to on. A repeated call with on
    // would otherwise find both features already disabled and forget that they had been requested.
    if (on && !m_cameraToggleOn) {
        m_toggleRefraction = m_requested.Has(kEffectRefraction);
        m_toggleSsao = m_requested.Has(kEffectSsao);
        Disable(kEffectRefraction);
        Disable(kEffectSsao);
    } else if (!on && m_cameraToggleOn) {
        // Only what the toggle switched off returns; a feature that was off beforehand stays off.
        if (m_toggleRefraction)
            Enable(kEffectRefraction);
        if (m_toggleSsao)
            Enable(kEffectSsao);
        m_toggleRefraction = false;
        m_toggleSsao = false;
    }
    m_cameraToggleOn = on;
    // Written on every call, even when the toggle does not change, so calling with off sets 17500
    // whatever distance was there before.
    shadows.maxDistance = on ? kToggleShadowDistanceOn : kToggleShadowDistanceOff;
}

}
