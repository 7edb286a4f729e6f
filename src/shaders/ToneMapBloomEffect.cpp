#include "shaders/ToneMapBloomEffect.h"

#include "gl/FrameBuffer.h"
#include "gl/ShaderProgram.h"
#include "shaders/PostProcessInputs.h"

namespace hvn {

ToneMapBloomEffect::~ToneMapBloomEffect()
{
    ReleaseResources();
}

void ToneMapBloomEffect::ReleaseResources()
{
    for (RenderTargetPtr& target : m_targets) {
        if (m_targetSet != nullptr)
            m_targetSet->Release(target);
        else
            target.Reset();
    }
    for (auto& [id, program] : m_variants)
        GiveBack(program);
    m_variants.clear();
    m_layout.Reset();
}

uint32_t ToneMapBloomEffect::Requirements() const
{
    return (m_bloomEnabled ? kPostProcessNeedsColourLevels : 0u) | (m_toneMappingEnabled ? kPostProcessNeedsLuminance : 0u);
}

}
