#include "shaders/DepthOfFieldEffect.h"

#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/PostProcessProgramSources.h"

#include <cmath>

namespace hvn {

namespace {

constexpr UniformKey kFocalPoint = MakeUniformKey("uDofFocalPoint");
constexpr UniformKey kZBufferParams = MakeUniformKey("uZBufferParams");
constexpr UniformKey kDofParams = MakeUniformKey("uDofParams");
constexpr UniformKey kBokehParams = MakeUniformKey("uBokehParams");
constexpr UniformKey kFocusSize = MakeUniformKey("uFocusSize");

// Thresholds that no ordinary colour reaches, so that the bokeh term vanishes.
constexpr float kNoBokehThreshold = 1000000.0f;
// The focus shift is clamped so that the division stays a shift of a 32-bit size.
constexpr int32_t kMaxFocusShift = 15;

bool AllFinite(std::initializer_list<float> values)
{
    for (float value : values) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

}

DepthOfFieldEffect::~DepthOfFieldEffect()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBackAndDrop(program);
    HandBackTargets();
}

void DepthOfFieldEffect::ReleaseResources()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBack(program);
    HandBackTargets();
    m_layout.Reset();
}

void DepthOfFieldEffect::HandBackTargets()
{
    for (RenderTargetPtr& target : m_targets) {
        if (m_targetSet != nullptr)
            m_targetSet->Release(target);
        else
            target.Reset();
    }
    m_targetSet = nullptr;
}

uint32_t DepthOfFieldEffect::Requirements() const
{
    uint32_t inputs = kPostProcessNeedsDepth;
    if (EffectiveNearLevel() >= 1 || EffectiveFarLevel() >= 1)
        inputs |= kPostProcessNeedsColourLevels;
    if (m_depthLevel > 0)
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

bool DepthOfFieldEffect::CanFocus(float nearClip, float farClip) const
{
    if (!AllFinite({nearClip, farClip, m_focalPoint}) || nearClip <= 0.0f || farClip <= 0.0f)
        return false;
    if (m_nearBlur && !(AllFinite({m_nearStart, m_nearRange}) && m_nearRange > 0.0f))
        return false;
    if (m_farBlur && !(AllFinite({m_farStart, m_farRange}) && m_farRange > 0.0f))
        return false;
    // The bokeh thresholds only choose between two finite colours, but a non-finite one would
    // still turn the blend into NaN.
    return !m_bokeh || AllFinite({m_bokehParams[0], m_bokehParams[1], m_bokehParams[2], m_bokehParams[3]});
}

DepthOfFieldUniforms DepthOfFieldEffect::UniformValues(float nearClip, float farClip, uint32_t focusWidth,
                                                       uint32_t focusHeight) const
{
    DepthOfFieldUniforms values;
    values.focalPoint = m_focalPoint;
    values.zBufferParams = {nearClip * farClip, nearClip - farClip, farClip, 0.0f};
    values.dofParams = {-1.0f, -1.0f, -1.0f, -1.0f};
    if (m_nearBlur) {
        values.dofParams[0] = m_nearStart;
        values.dofParams[1] = m_nearRange;
    }
    if (m_farBlur) {
        values.dofParams[2] = m_farStart;
        values.dofParams[3] = m_farRange;
    }
    values.bokehParams = m_bokehParams;
    if (!m_bokeh) {
        values.bokehParams[0] = kNoBokehThreshold;
        values.bokehParams[1] = kNoBokehThreshold;
    }
    values.focusSize = {focusWidth != 0 ? 1.0f / float(focusWidth) : 0.0f,
                        focusHeight != 0 ? 1.0f / float(focusHeight) : 0.0f};
    return values;
}

std::array<uint32_t, 2> DepthOfFieldEffect::FocusSize(uint32_t depthWidth, uint32_t depthHeight) const
{
    const int32_t shift = m_focusShift < 0 ? 0 : (m_focusShift > kMaxFocusShift ? kMaxFocusShift : m_focusShift);
    return {depthWidth >> shift, depthHeight >> shift};
}

std::array<uint32_t, 2> DepthOfFieldEffect::BlurSize(uint32_t inputWidth, uint32_t inputHeight) const
{
    return m_halfResolution ? std::array<uint32_t, 2> {inputWidth / 2, inputHeight / 2}
                            : std::array<uint32_t, 2> {inputWidth, inputHeight};
}

void DepthOfFieldEffect::SetUniforms(ShaderProgram& program, const DepthOfFieldUniforms& values)
{
    // The setters look each name up and skip one the program does not have.
    program.SetUniformFloat(kFocalPoint, values.focalPoint);
    program.SetUniformVec4(kZBufferParams, values.zBufferParams.data());
    program.SetUniformVec4(kDofParams, values.dofParams.data());
    program.SetUniformVec4(kBokehParams, values.bokehParams.data());
    program.SetUniformVec2(kFocusSize, values.focusSize[0], values.focusSize[1]);
}

}
