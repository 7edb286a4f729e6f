#include "shaders/DepthOfFieldEffect.h"

#include "gl/ShaderProgram.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/PostProcessInputs.h"

namespace hvn {

DepthOfFieldEffect::~DepthOfFieldEffect()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBackAndDrop(program);
}

void DepthOfFieldEffect::ReleaseResources()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBack(program);
}

uint32_t DepthOfFieldEffect::Requirements() const
{
    uint32_t inputs = kPostProcessNeedsDepth;
    if (EffectiveNearLevel() >= 1 || EffectiveFarLevel() >= 1)
        inputs |= kPostProcessNeedsColourLevels;
    if (m_depthLevel != 0)
        inputs |= kPostProcessNeedsDepthMinLevels;
    return inputs;
}

bool DepthOfFieldEffect::CreatePrograms()
{
    // In the order of m_programs: focus, filter, composite, near blur, far blur.
    constexpr PostProcessProgram kOrder[kProgramCount] = {
        PostProcessProgram::DepthOfFieldFocus,    PostProcessProgram::DepthOfFieldFilter,
        PostProcessProgram::DepthOfField,         PostProcessProgram::DepthOfFieldBlurNear,
        PostProcessProgram::DepthOfFieldBlurFar,
    };
    for (size_t i = 0; i < kProgramCount; ++i) {
        GiveBack(m_programs[i]);
        m_programs[i] = ObtainProgram(kOrder[i]);
    }
    // A missing program only keeps the effect inactive.
    return true;
}

}
