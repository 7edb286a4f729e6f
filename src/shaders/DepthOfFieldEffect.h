#pragma once

#include "gl/RenderTargetSet.h"
#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"

#include <array>
#include <cstdint>

namespace hvn {

// The uniform values of the depth-of-field programs for one run.
struct DepthOfFieldUniforms {
    float focalPoint = 0.0f;
    // (n x f, n - f, f, 0) of the view's near and far clip distances.
    std::array<float, 4> zBufferParams {};
    // (near start, near range, far start, far range); a side switched off is (-1, -1).
    std::array<float, 4> dofParams {};
    // (threshold low, threshold high, near scale, far scale); without bokeh both thresholds are
    // 1000000, far above any ordinary colour.
    std::array<float, 4> bokehParams {};
    // 1 / width and 1 / height of the focus map.
    std::array<float, 2> focusSize {};
};

// Depth of field: blurs what lies in front of or behind the focal distance. From the scene depth
// it draws a small focus map (near and far factor per texel), softens it, blurs the scene apart
// for the near and the far side and blends the sharp scene with both blurs by the factors. Runs
// before the tone mapping, on high-dynamic-range colour. Recording thread only.
class DepthOfFieldEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 6;
    static constexpr size_t kProgramCount = 5;
    // Indices into Programs().
    static constexpr size_t kFocusProgram = 0;
    static constexpr size_t kFilterProgram = 1;
    // The composite program, without which the effect cannot run.
    static constexpr size_t kCompositeProgram = 2;
    static constexpr size_t kNearBlurProgram = 3;
    static constexpr size_t kFarBlurProgram = 4;
    // Indices into Targets().
    enum TargetIndex : size_t { kBlurFarTarget, kBlurNearTarget, kFocusTarget1, kFocusTarget2, kTargetCount };
    // Format of the focus maps: two small factors per texel need no more than RGB565.
    static constexpr uint32_t kFocusFormat = 18;

    DepthOfFieldEffect()
        : PostProcessEffect(kKind, 5)
    {
    }
    ~DepthOfFieldEffect() override;

    // Draws the focus map, its softening, the blurs that are on and the composite into the
    // target. Where the focus cannot be computed (CanFocus), no depth came with the run, a
    // program of the passes is missing or a target cannot be had, the input is copied into the
    // target instead: the effect may be the last, and the caller's target must show the scene.
    // Needs the chain's frame (targets, Kawase blur, copier, view); without one nothing is drawn.
    void Run(const PostProcessRunArgs& args) override;
    // Runs only with its composite program and at least one of the two blurs switched on.
    [[nodiscard]] bool IsEnabled() const override
    {
        return m_enabled && m_programs[kCompositeProgram] && (m_nearBlur || m_farBlur);
    }
    // Obtains the five programs on the current device; always true, a missing program only
    // keeps the effect inactive.
    bool CreatePrograms() override;
    // Gives the programs back, hands back kept targets and resets the layouts.
    void ReleaseResources() override;

    void SetBlur(bool nearBlur, bool farBlur)
    {
        m_nearBlur = nearBlur;
        m_farBlur = farBlur;
    }
    // Levels: 0 reads the full-resolution input, n >= 1 the chain's colour level n - 1 (depth:
    // its depth-minimum level n - 1); negative levels count as 0. With `halfResolution` the near
    // and far levels (not the depth level) are first lowered by one, and the blurs draw at half
    // the size of what they read.
    void SetLevels(int32_t nearLevel, int32_t farLevel, int32_t depthLevel, bool halfResolution)
    {
        m_nearLevel = nearLevel;
        m_farLevel = farLevel;
        m_depthLevel = depthLevel;
        m_halfResolution = halfResolution;
    }
    // The near blur ramps in over [nearStart, nearStart + nearRange] view units in front of the
    // focal point, the far blur over [farStart, farStart + farRange] behind it.
    void SetFocus(float focalPoint, float nearStart, float nearRange, float farStart, float farRange)
    {
        m_focalPoint = focalPoint;
        m_nearStart = nearStart;
        m_nearRange = nearRange;
        m_farStart = farStart;
        m_farRange = farRange;
    }
    void SetBokeh(bool enabled, float thresholdLow, float thresholdHigh, float nearScale, float farScale)
    {
        m_bokeh = enabled;
        m_bokehParams = {thresholdLow, thresholdHigh, nearScale, farScale};
    }
    // Kawase kernel types (0 to 5) of the far blur, the near blur and the focus softening.
    void SetKernels(int32_t farKernel, int32_t nearKernel, int32_t focusKernel)
    {
        m_farKernel = farKernel;
        m_nearKernel = nearKernel;
        m_focusKernel = focusKernel;
    }
    // The focus maps are the depth's size divided by 2 to this power.
    void SetFocusShift(int32_t shift) { m_focusShift = shift; }
    // While either flag is set the effect keeps its four targets after drawing, until its next
    // run replaces them.
    void SetKeepTargets(bool keepA, bool keepB)
    {
        m_keepTargetsA = keepA;
        m_keepTargetsB = keepB;
    }

    // The near and far levels after the half-resolution reduction.
    [[nodiscard]] int32_t EffectiveNearLevel() const { return Reduced(m_nearLevel); }
    [[nodiscard]] int32_t EffectiveFarLevel() const { return Reduced(m_farLevel); }
    // Depth always; the colour levels when a blur reads one of them; the depth-minimum levels
    // when the depth level is not full resolution.
    [[nodiscard]] uint32_t Requirements() const override;

    // Whether the focus can be computed for a view with these clip distances: every distance
    // finite, both clip distances positive and different, and the range of each blur that is on positive (a
    // range of 0 would divide by zero in the ramps). Environment and script values reach these
    // fields, so a bad one must cost a blur, not the picture.
    [[nodiscard]] bool CanFocus(float nearClip, float farClip) const;
    // The uniforms for a view with these clip distances and a focus map of this size.
    [[nodiscard]] DepthOfFieldUniforms UniformValues(float nearClip, float farClip, uint32_t focusWidth,
                                                     uint32_t focusHeight) const;
    // The size of the focus maps for a depth texture of this size (the shift clamped to 0..15).
    [[nodiscard]] std::array<uint32_t, 2> FocusSize(uint32_t depthWidth, uint32_t depthHeight) const;
    // The size of a blur target for an input of this size.
    [[nodiscard]] std::array<uint32_t, 2> BlurSize(uint32_t inputWidth, uint32_t inputHeight) const;

    [[nodiscard]] const std::array<SharedPtr<ShaderProgram>, kProgramCount>& Programs() const { return m_programs; }
    [[nodiscard]] const std::array<RenderTargetPtr, kTargetCount>& Targets() const { return m_targets; }
    [[nodiscard]] bool HalfResolution() const { return m_halfResolution; }

protected:
    [[nodiscard]] int32_t Reduced(int32_t level) const
    {
        const int32_t positive = level > 0 ? level : 0;
        return m_halfResolution && positive != 0 ? positive - 1 : positive;
    }
    // Sets the uniforms a program has; the others are skipped.
    static void SetUniforms(ShaderProgram& program, const DepthOfFieldUniforms& values);
    // The colour a blur reads for its level: the chain's colour level, or the input.
    [[nodiscard]] static GpuTexture* BlurInput(const PostProcessRunArgs& args, int32_t level);
    // Acquires the four targets; false (and none held) when one cannot be had.
    [[nodiscard]] bool AcquireTargets(RenderTargetSet& set, GpuTexture* nearInput, GpuTexture* farInput, GpuTexture& depth);
    // Draws the input unchanged into the target with the chain's texture copier.
    static void CopyInput(const PostProcessRunArgs& args);
    // Hands the four targets back to the set they came from.
    void HandBackTargets();

    std::array<SharedPtr<ShaderProgram>, kProgramCount> m_programs;
    std::array<RenderTargetPtr, kTargetCount> m_targets;
    // The set the held targets came from, while any is held.
    RenderTargetSet* m_targetSet = nullptr;
    VertexLayout m_layout;
    bool m_keepTargetsA = false;
    bool m_keepTargetsB = false;
    float m_nearStart = 2500.0f;
    float m_nearRange = 1000.0f;
    float m_farStart = 9800.0f;
    float m_farRange = 9000.0f;
    float m_focalPoint = 5500.0f;
    std::array<float, 4> m_bokehParams {0.25f, 0.6f, 1.0f, 1.0f};
    int32_t m_nearLevel = 1;
    int32_t m_farLevel = 1;
    int32_t m_depthLevel = 0;
    int32_t m_focusShift = 3;
    bool m_bokeh = false;
    bool m_halfResolution = true;
    bool m_nearBlur = false;
    bool m_farBlur = true;
    int32_t m_farKernel = 0;
    int32_t m_nearKernel = 3;
    int32_t m_focusKernel = 2;
};

}
