#include "renderer/postprocess/PostProcessSetUp.h"

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "shaders/AverageLuminance.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/EquirectangularFromCubemapEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/ToneMapBloomEffect.h"

namespace hvn {

namespace {

// Position xyz and texture coordinate uv of a strip over the whole view, in the winding the
// full-screen presets keep.
constexpr float kQuad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};

constexpr std::array<float, 6> kDefaultLookTone {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
constexpr int32_t kDefaultToneOperator = 3;

// The stages that use the source-program cache one of them made; the last to go takes it down.
// A cache made elsewhere is left to its maker. Main thread only.
bool g_cacheMadeByStages = false;
uint32_t g_cacheUsers = 0;

// Builds an effect's programs and leaves it switched as given; the build's answer.
bool Prepare(PostProcessEffect& effect, bool enabled)
{
    const bool built = effect.CreatePrograms();
    effect.SetEnabled(enabled);
    return built;
}

}

PostProcessEffectSet::PostProcessEffectSet() = default;
PostProcessEffectSet::~PostProcessEffectSet() = default;

std::array<SharedPtr<PostProcessEffect>, PostProcessEffectSet::kCount> PostProcessEffectSet::InOrder() const
{
    return {toneMap, fxaa, outline, cubeMap, depthOfField};
}

ToneMapLookup::ToneMapLookup(SharedPtr<ToneMapBloomEffect> effect)
    : m_effect(std::move(effect))
{
}

ToneMapLookup::~ToneMapLookup() = default;

void ToneMapLookup::ReleaseDeviceResources()
{
    if (m_effect)
        m_effect->ReleaseResources();
}

void ToneMapLookup::RestoreDeviceResources()
{
    if (m_effect)
        static_cast<void>(m_effect->CreateIdentityRemap(m_effect->Settings().volumeTextures));
}

bool BloomSupported(const DeviceCapabilities& capabilities, bool haveLuminance)
{
    const bool floatTarget =
        capabilities.renderableR11FG11FB10F || capabilities.renderableRGBA16F || capabilities.renderableRGBA32F;
    return haveLuminance && floatTarget;
}

PostProcessSettings DefaultPostProcessSettings(const DeviceCapabilities& capabilities, bool haveLuminance)
{
    PostProcessSettings look;
    look.rendererFlag = 1;
    for (size_t i = 0; i < look.toneParameters.size(); ++i) {
        look.toneParameters[i] = SmoothedFloat {};
        look.toneParameters[i].target = kDefaultLookTone[i];
    }
    look.useAdaptedLuminance = true;
    look.toneMap = ToneMapBloomSettings {};
    look.toneMap.volumeTextures = capabilities.textures3D;
    look.toneMap.toneOperator = kDefaultToneOperator;
    look.bloomEnabled = BloomSupported(capabilities, haveLuminance);
    look.toneMappingEnabled = haveLuminance;
    look.fxaaValue = 0;
    look.fxaaSetting = 1;
    look.outline = OutlineSettings {};
    look.effect4Value = 0;
    look.depthOfField = DepthOfFieldSettings {};
    return look;
}

PostProcessStage::PostProcessStage(RenderTargetSet& targets, uint32_t luminanceFormat)
    : m_targets(targets)
    , m_luminanceFormat(luminanceFormat)
{
    // The effects take their programs from the process-wide cache; a renderer that finds none
    // makes it and takes it down again.
    if (SourceProgramCache::Instance() == nullptr) {
        static_cast<void>(SourceProgramCache::Create());
        g_cacheMadeByStages = true;
        g_cacheUsers = 0;
    }
    if (g_cacheMadeByStages) {
        ++g_cacheUsers;
        m_sharesProgramCache = true;
    }
    m_chain = std::make_unique<PostProcessChain>(targets, m_quad);
    m_settings = std::make_unique<PostProcessSettingsStack>(*m_chain, nullptr);
}

PostProcessStage::~PostProcessStage()
{
    // The effects the chain holds last give their programs back while the cache exists.
    m_settings.reset();
    m_chain.reset();
    m_quad.Release();
    if (m_sharesProgramCache && --g_cacheUsers == 0) {
        SourceProgramCache::Destroy();
        g_cacheMadeByStages = false;
    }
}

bool PostProcessStage::CreateQuad()
{
    m_quad.Release();
    return m_quad.CreateVertexBuffer(sizeof kQuad, kQuad);
}

bool PostProcessStage::SetUp(PostProcessEffectSet& made, const PostProcessEffectSet* previous,
                             const DeviceCapabilities& capabilities)
{
    bool ok = CreateQuad();
    // A measurement that cannot be made leaves the chain without one; the result stays.
    static_cast<void>(m_chain->InitLuminance(m_luminanceFormat));
    const AverageLuminance* luminance = m_chain->Luminance();
    ok = m_chain->BuildPrograms() && ok;

    made.toneMap = MakeHeapShared<ToneMapBloomEffect>(&m_targets);
    made.fxaa = MakeHeapShared<FxaaEffect>();
    made.outline = MakeHeapShared<OutlineAndShadowEffect>();
    made.cubeMap = MakeHeapShared<EquirectangularFromCubemapEffect>();
    made.depthOfField = MakeHeapShared<DepthOfFieldEffect>();
    for (const SharedPtr<PostProcessEffect>& effect : made.InOrder()) {
        if (!effect)
            return false;
    }

    ToneMapBloomEffect& toneMap = *made.toneMap;
    toneMap.SetLuminanceEncoding(luminance != nullptr ? luminance->Encoding() : 0);
    toneMap.SetBloomEnabled(false);
    toneMap.SetToneMappingEnabled(true);
    ok = Prepare(toneMap, true) && ok;
    ok = Prepare(*made.fxaa, false) && ok;
    ok = Prepare(*made.outline, false) && ok;
    ok = Prepare(*made.cubeMap, false) && ok;
    ok = Prepare(*made.depthOfField, false) && ok;

    // Effects of an earlier set-up would otherwise keep running beside the new ones.
    if (previous != nullptr) {
        for (const SharedPtr<PostProcessEffect>& effect : previous->InOrder())
            m_chain->RemoveEffect(effect.Get());
    }
    for (const SharedPtr<PostProcessEffect>& effect : made.InOrder())
        m_chain->AddEffect(effect);

    m_settings->Reset(DefaultPostProcessSettings(capabilities, luminance != nullptr));
    return ok;
}

void PostProcessStage::ReleaseDeviceResources()
{
    m_chain->ReleaseGLObjects();
    m_quad.Release();
}

void PostProcessStage::RestoreDeviceResources()
{
    static_cast<void>(CreateQuad());
    m_chain->RestoreDeviceResources();
}

} // namespace hvn
