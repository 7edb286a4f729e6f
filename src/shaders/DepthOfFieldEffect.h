#pragma once

#include "shaders/PostProcessEffect.h"

#include <array>

namespace hvn {

// Depth of field: five programs (focus among them) and its focus and blur settings. Its drawing,
// program creation and requirements come with the post-processing chain. Recording thread only.
class DepthOfFieldEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 6;
    static constexpr size_t kProgramCount = 5;
    // The program without which the effect cannot run.
    static constexpr size_t kFocusProgram = 2;

    DepthOfFieldEffect()
        : PostProcessEffect(kKind, 5)
    {
    }
    ~DepthOfFieldEffect() override;

    // Runs only with its focus program and at least one of the two blurs switched on.
    [[nodiscard]] bool IsEnabled() const override
    {
        return m_enabled && m_programs[kFocusProgram] && (m_nearBlur || m_farBlur);
    }
    void ReleaseResources() override;

    void SetBlur(bool nearBlur, bool farBlur)
    {
        m_nearBlur = nearBlur;
        m_farBlur = farBlur;
    }
    [[nodiscard]] const std::array<SharedPtr<ShaderProgram>, kProgramCount>& Programs() const { return m_programs; }

protected:
    std::array<SharedPtr<ShaderProgram>, kProgramCount> m_programs;
    bool m_nearBlur = false;
    bool m_farBlur = false;
};

}
