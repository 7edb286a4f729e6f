// The caustics technique's render targets: an integer target the caustics pass accumulates
// into, a float target that holds the resolved pattern and a larger compute target.

#include "renderer/Renderer.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/SamplerState.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>

namespace hvn {

namespace {

struct CausticsTargetSpec {
    const char* name;
    // 0: the first size, 1: the second.
    int sizeIndex;
    uint32_t format;
    uint32_t filter;
};

// R32UI, R16F and R8 (rows 13, 21 and 24 of the format table).
constexpr CausticsTargetSpec kCausticsTargets[3] {
    {"CausticsInteger", 0, 13, 0},
    {"CausticsFloat", 0, 21, 6},
    {"CausticsCompute", 1, 24, 0},
};

GpuTexture* ColourOf(const RenderTargetPtr& target)
{
    if (!target)
        return nullptr;
    const FrameBuffer::TextureList& colours = target->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

bool Valid(const RenderTargetPtr& target)
{
    return ColourOf(target) != nullptr;
}

} // namespace

void Renderer::ReleaseCausticsTechnique()
{
    for (RenderTargetPtr& target : m_causticsTargets) {
        if (target)
            m_sharedTargets.Release(target);
    }
    if (m_effects) {
        CausticsTechniqueState& technique = m_effects->EffectAs<CausticsEffect>(kEffectCaustics).technique;
        technique.causticsMap = nullptr;
        technique.mapSize = {0, 0};
        technique.computeResolution = {0, 0};
    }
}

bool Renderer::CreateCausticsTechnique(int32_t width, int32_t height)
{
    ReleaseCausticsTechnique();
    if (width <= 0 || height <= 0)
        return false;
    const int32_t sizes[2] {width, height};
    for (size_t i = 0; i < m_causticsTargets.size(); ++i) {
        const CausticsTargetSpec& spec = kCausticsTargets[i];
        TextureDesc colour;
        colour.width = uint32_t(sizes[spec.sizeIndex]);
        colour.height = uint32_t(sizes[spec.sizeIndex]);
        colour.format = spec.format;
        m_causticsTargets[i] = m_sharedTargets.Acquire(spec.name, GL_TEXTURE_2D, colour, 1, TextureDesc {});
    }
    // A failed target stays in its slot until the next change; the caller keeps caustics off.
    const bool firstPair = Valid(m_causticsTargets[0]) && Valid(m_causticsTargets[1]);
    if (!firstPair || !Valid(m_causticsTargets[2]))
        return false;
    for (size_t i = 0; i < m_causticsTargets.size(); ++i) {
        SamplerState sampler;
        sampler.filter = kCausticsTargets[i].filter;
        sampler.wrapS = sampler.wrapT = sampler.wrapR = SamplerState::kClampToEdge;
        ColourOf(m_causticsTargets[i])->SetSamplerState(sampler, true);
    }
    CausticsTechniqueState& technique = m_effects->EffectAs<CausticsEffect>(kEffectCaustics).technique;
    technique.causticsMap = ColourOf(m_causticsTargets[0]);
    technique.mapSize = {width, width};
    technique.computeResolution = {height, height};
    return true;
}

} // namespace hvn
