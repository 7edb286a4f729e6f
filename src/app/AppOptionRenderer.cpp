#include "app/AppOptionRenderer.h"

#include "app/SettingsDevice.h"
#include "gl/PredefinedStates.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

namespace hvn {

void WriteRenderSettings(const RenderSettings& options, bool bloomSupported, PostProcessSettings& look)
{
    look.bloomEnabled = options.bloom && bloomSupported;
    // The five bloom values of a level, in order: the Gaussian sigma, the dual-filtering
    // iterations, the Gaussian pairs, the bright pass's source level (-1 the full-size input)
    // and the filter (2 dual filtering, 3 Gaussian). Off keeps the values of the last level.
    if (options.bloom) {
        ToneMapBloomSettings& bloom = look.toneMap;
        bloom.gaussianSigma = float(options.bloomValue1);
        bloom.dualIterations = options.bloomValue2;
        bloom.gaussianIterations = options.bloomValue3;
        bloom.brightPassLevel = options.bloomValue4;
        bloom.bloomFilter = options.bloomValue5;
    }
    // The quality is only written with the pass on; off keeps the one the look has.
    look.fxaaValue = options.postAntialiasing ? 1 : 0;
    if (options.postAntialiasing)
        look.fxaaSetting = options.postAntialiasingQuality;
    look.depthOfField.enabled = options.depthOfField ? 1 : 0;
}

AppOptionRenderer::AppOptionRenderer(Renderer* renderer, const DeviceCapabilities* device, OptionWindow* window)
    : m_renderer(renderer)
    , m_window(window)
{
    if (device)
        m_capabilities = MakeGraphicsCapabilities(*device);
}

void AppOptionRenderer::RenderSettingsWritten()
{
    PostProcessStage* stage = m_renderer != nullptr ? m_renderer->PostProcessing() : nullptr;
    if (stage == nullptr || stage->Settings().Size() == 0)
        return;
    PostProcessSettingsStack& looks = stage->Settings();
    PostProcessSettings look = looks.Top();
    WriteRenderSettings(m_renderSettings, BloomSupported(m_renderer->Capabilities(), stage->Chain().Luminance() != nullptr),
                        look);
    looks.ReplaceTop(look);
}

void AppOptionRenderer::SetEntityHighlights(bool on)
{
    m_fields.entityHighlights = on;
    ApplyPassStates(m_renderer);
}

void AppOptionRenderer::ApplyPassStates(Renderer* renderer) const
{
    PassSet* passes = renderer != nullptr ? renderer->Passes() : nullptr;
    if (passes == nullptr)
        return;
    passes->objectHighlight.SetState(m_fields.entityHighlights ? 1 : 0);
}

void AppOptionRenderer::ReleaseFrameTargets()
{
    if (m_renderer)
        m_renderer->ReleaseFrameTargets();
}

bool AppOptionRenderer::CreateFrameTargets(int32_t samples)
{
    return m_renderer && m_renderer->CreateFrameTargets(samples);
}

bool AppOptionRenderer::HasRefractionSupport()
{
    return m_renderer && m_renderer->Effects().Effect(kEffectRefraction).IsSupported();
}

bool AppOptionRenderer::HasFrameTarget(std::string_view name) const
{
    if (!m_renderer)
        return false;
    const FrameTargets& targets = m_renderer->Targets();
    if (name == "GBufferNormalDepth")
        return bool(targets.GBuffer());
    if (name == "ForwardLighting")
        return bool(targets.Lighting());
    if (name == "SSAO")
        return bool(targets.Ssao());
    return false;
}

void AppOptionRenderer::SetAnisotropy(float factor)
{
    if (PredefinedStates* states = PredefinedStates::Instance())
        states->SetAnisotropy(factor);
}

void AppOptionRenderer::ReleaseUnusedTextures()
{
    // The renderer's next upkeep drops the unused textures of every manager and then re-applies
    // the sampler states of the rest, in that order; one request covers both calls.
    if (m_renderer)
        m_renderer->RequestTextureRefresh();
}

void AppOptionRenderer::UpdateTextureManagers()
{
    if (m_renderer)
        m_renderer->RequestTextureRefresh();
}

} // namespace hvn
