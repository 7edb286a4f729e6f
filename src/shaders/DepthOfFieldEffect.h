#pragma once

#include "shaders/PostProcessEffect.h"

#include <array>

namespace hvn {

// Depth of field: five programs (focus, filter, the composite, near and far blur) and its focus and blur settings. Its drawing,
// program creation and requirements come with the post-processing chain. Recording thread only.
class DepthOfFieldEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 6;
    static constexpr size_t kProgramCount = 5;
    // The composite program, without which the effect cannot run.
    static constexpr size_t kCompositeProgram = 2;

    DepthOfFieldEffect()
        : PostProcessEffect(kKind, 5)
    {
    }
    ~DepthOfFieldEffect() override;

    // Runs only with its composite program and at least one of the two blurs switched on.
    [[nodiscard]] bool IsEnabled() const override
    {
        return m_enabled && m_programs[kCompositeProgram] && (m_nearBlur || m_farBlur);
    }
    // Obtains the program(s) from the library file(s) on the current device.
    bool CreatePrograms() override;
    void ReleaseResources() override;

    void SetBlur(bool nearBlur, bool farBlur)
    {
        m_nearBlur = nearBlur;
        m_farBlur = farBlur;
    }
    // Levels: 0 reads the full-resolution input, n >= 1 level n - 1 of the matching down-sampled
    // chain. levelShift lowers the near and far levels (not the depth level) by one when not 0.
    void SetLevels(uint32_t nearLevel, uint32_t farLevel, uint32_t depthLevel, bool levelShift)
    {
        m_nearLevel = nearLevel;
        m_farLevel = farLevel;
        m_depthLevel = depthLevel;
        m_levelShift = levelShift;
    }
    // The near and far levels after the shift.
    [[nodiscard]] uint32_t EffectiveNearLevel() const { return Shifted(m_nearLevel); }
    [[nodiscard]] uint32_t EffectiveFarLevel() const { return Shifted(m_farLevel); }
    // Depth always; the colour chain when a blur reads one of its levels; the minimum-depth chain
    // when the depth level is not full resolution.
    [[nodiscard]] uint32_t Requirements() const override;
    [[nodiscard]] const std::array<SharedPtr<ShaderProgram>, kProgramCount>& Programs() const { return m_programs; }

protected:
    [[nodiscard]] uint32_t Shifted(uint32_t level) const { return m_levelShift && level != 0 ? level - 1 : level; }

    std::array<SharedPtr<ShaderProgram>, kProgramCount> m_programs;
    bool m_nearBlur = false;
    bool m_farBlur = false;
    uint32_t m_nearLevel = 0;
    uint32_t m_farLevel = 0;
    uint32_t m_depthLevel = 0;
    bool m_levelShift = false;
};

}
