/*
 * Keeps whole looks in a vector and writes the top one into the post-processing chain and the
 * effects it finds there. Push, ReplaceTop and Pop change the vector first and then run Apply on
 * the new top, so going back to an earlier look means writing all its values again rather than
 * undoing single changes. Apply also takes a record that is not on the stack; the stack does not
 * remember it, and the next change of the top writes over it.
 */
#include "renderer/postprocess/PostProcessSettingsStack.h"

#include "gl/RenderDevice.h"
#include "shaders/AverageLuminance.h"
#include "shaders/DepthOfFieldEffect.h"
#include "shaders/EquirectangularFromCubemapEffect.h"
#include "shaders/FxaaEffect.h"
#include "shaders/OutlineAndShadowEffect.h"
#include "textures/TextureManager.h"

namespace hvn {

PostProcessSettingsStack::PostProcessSettingsStack(PostProcessChain& chain, TextureManager* textures)
    : m_chain(chain)
    , m_textures(textures)
{
}

void PostProcessSettingsStack::Push(const PostProcessSettings& settings)
{
    // The stored copy is applied, not the argument: a caller may pass Top(), and growth of the
    // vector can free the record that the argument refers to.
    m_records.push_back(settings);
    Apply(m_records.back());
}

void PostProcessSettingsStack::ReplaceTop(const PostProcessSettings& settings)
{
    if (m_records.empty())
        return;
    m_records.back() = settings;
    Apply(m_records.back());
}

void PostProcessSettingsStack::Pop()
{
    // Two records are needed so that one is left to apply after the drop. With A and B, the first
    // call leaves and applies A; a second call does nothing at all.
    if (m_records.size() < 2)
        return;
    m_records.pop_back();
    Apply(m_records.back());
}

void PostProcessSettingsStack::Reset(const PostProcessSettings& base)
{
    m_records.clear();
    m_records.push_back(base);
}

void PostProcessSettingsStack::Apply(const PostProcessSettings& settings)
{
    m_chain.SetColourValues(settings.colourValues);
    m_chain.ToneParameters() = settings.toneParameters;
    m_chain.UseAdaptedLuminance() = settings.useAdaptedLuminance;

    // A look with the renderer flag clear (an icon's outline) runs without the output side: no
    // tone mapping or output conversion, anti-aliasing, unwrap or depth of field.
    const bool drawnAsItIs = settings.rendererFlag != 0;
    // A cast of null gives null, so this one test covers both a missing effect and one of another
    // type.
    if (auto* tone = dynamic_cast<ToneMapBloomEffect*>(m_chain.FindEffect(ToneMapBloomEffect::kKind))) {
        tone->SetEnabled(drawnAsItIs);
        tone->SetBloomEnabled(settings.bloomEnabled);
        tone->SetToneMappingEnabled(settings.toneMappingEnabled);
        tone->Settings() = settings.toneMap;
        const AverageLuminance* luminance = m_chain.Luminance();
        // Comes after the switches and settings above, because the composite is made for the
        // values just stored. The result is dropped, so the rest of the look is applied whatever
        // it says.
        static_cast<void>(tone->PrepareComposite(luminance != nullptr, luminance != nullptr ? luminance->Encoding() : 0));
        const ToneMapBloomSettings& values = settings.toneMap;
        for (size_t k = 0; k < values.remapIds.size(); ++k) {
            // Empty layers are written too, so no table of the previous look stays in place: ids
            // (12, -1, -1) fetch layer 0 and clear layers 1 and 2.
            if (values.remapIds[k] < 0 || m_textures == nullptr) {
                tone->SetRemapTexture(k, SharedPtr<GpuTexture>());
                continue;
            }
            tone->SetRemapTexture(k, m_textures->GetHALTexture(TextureType::TextureSprite, values.remapIds[k],
                                                               kRemapTextureFlags, false, values.volumeTextures));
        }
    }

    if (auto* fxaa = dynamic_cast<FxaaEffect*>(m_chain.FindEffect(FxaaEffect::kKind))) {
        fxaa->SetEnabled(drawnAsItIs && settings.fxaaValue != 0);
        // Without a device the switch is still set, but the quality stays as it was.
        if (RenderDevice* device = RenderDevice::Get())
            fxaa->SetQuality(settings.fxaaSetting, device->Caps());
    }

    if (auto* outline = dynamic_cast<OutlineAndShadowEffect*>(m_chain.FindEffect(OutlineAndShadowEffect::kKind))) {
        // Does not depend on the renderer flag, so an icon's look keeps its outline.
        outline->SetEnabled(settings.outline.enabled != 0);
        outline->SetOutline(settings.outline.ringCount, settings.outline.ringWidth, settings.outline.shadowColour);
    }

    if (PostProcessEffect* unwrap = m_chain.FindEffect(EquirectangularFromCubemapEffect::kKind))
        unwrap->SetEnabled(drawnAsItIs && settings.effect4Value != 0);

    if (auto* depth = dynamic_cast<DepthOfFieldEffect*>(m_chain.FindEffect(DepthOfFieldEffect::kKind))) {
        const DepthOfFieldSettings& values = settings.depthOfField;
        depth->SetEnabled(drawnAsItIs && values.enabled != 0);
        depth->SetBlur(values.nearBlur, values.farBlur);
        depth->SetFocus(values.focalPoint, values.nearStart, values.nearRange, values.farStart, values.farRange);
        depth->SetBokeh(values.bokeh, values.bokehParams[0], values.bokehParams[1], values.bokehParams[2],
                        values.bokehParams[3]);
        depth->SetLevels(values.nearLevel, values.farLevel, values.depthLevel, values.halfResolution);
        depth->SetFocusShift(values.focusShift);
        depth->SetKernels(values.farKernel, values.nearKernel, values.focusKernel);
    }
}

} // namespace hvn
