#pragma once

#include "core/SharedPtr.h"
#include "gl/RenderTargetSet.h"
#include "gl/VertexLayout.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hvn {

class GpuBuffer;
class GpuTexture;
class RenderContext;
class ShaderProgram;
struct DeviceCapabilities;

// Measures the scene's average luminance each frame and lets an adapted value follow it as an
// eye adapts. The source (a quarter-size copy of the scene) is reduced to one texel holding the
// geometric mean of its luminance: a 3 x 3 log pass into 64 x 64, 4 x 4 log reductions into
// 16 x 16 and 4 x 4, and a final 4 x 4 reduction with the exponential into 1 x 1. The adapted
// value moves towards it in two 1 x 1 targets swapped every frame. Its targets stay held from Init
// to Release. Recording thread.
class AverageLuminance {
public:
    // How a luminance is stored: a float in red (formats 21, 11, 4), or packed into an RGBA8
    // texel (format 7), a log value as v / 32 + 0.5.
    static constexpr int32_t kFloatEncoding = 0;
    static constexpr int32_t kPackedEncoding = 2;
    static constexpr size_t kReductionCount = 4;
    static constexpr size_t kProgramCount = 6;
    enum Program : size_t { kLog3x3, kLog2x2, kLog1x1, kReduce4x4, kReduceFinal, kAdapt };

    // `targets` and `quadVertices` (the renderer's full-screen quad) outlive the object.
    AverageLuminance(RenderTargetSet& targets, GpuBuffer& quadVertices);
    ~AverageLuminance();
    AverageLuminance(const AverageLuminance&) = delete;
    AverageLuminance& operator=(const AverageLuminance&) = delete;

    // Chooses the first candidate format whose six targets can all be made, builds the programs
    // and arms the first-frame clear. `forcedFormat` (not 0) replaces the candidates. False when
    // no format works or a program cannot be built; nothing is held then.
    bool Init(uint32_t forcedFormat = 0);
    // Hands every target back and gives the programs back to the cache.
    void Release();

    // Measures `source` and adapts over `timeStep` seconds (a negative or non-finite step counts
    // as 0) with `exposureSpeed`.
    void Run(RenderContext& context, GpuTexture& source, float timeStep, float exposureSpeed);

    [[nodiscard]] int32_t Encoding() const { return m_encoding; }
    [[nodiscard]] uint32_t Format() const { return m_format; }
    // The adapted value ("AvgLumCurrRT") and this frame's measured one (the last reduction).
    [[nodiscard]] GpuTexture* AdaptedTexture() const;
    [[nodiscard]] GpuTexture* MeasuredTexture() const;
    // The colour of reduction level 0 (64 x 64 log values) to 3 (the measured value), null when
    // not held or out of range.
    [[nodiscard]] GpuTexture* ReductionTexture(size_t level) const;
    [[nodiscard]] const std::array<SharedPtr<ShaderProgram>, kProgramCount>& Programs() const { return m_programs; }

    // The candidate formats for a device, in the order they are tried.
    [[nodiscard]] static std::vector<uint32_t> CandidateFormats(const DeviceCapabilities& capabilities);
    // "uExposureSpeedMul": 1 / speed; 0, meaning adapt at once, for a speed that is zero,
    // negative, not finite or so small that its inverse is not finite.
    [[nodiscard]] static float ExposureSpeedMultiplier(float exposureSpeed);
    // The fragment text of one of the six programs for an encoding.
    [[nodiscard]] static std::string FragmentSource(const DeviceCapabilities& capabilities, Program program, int32_t encoding);

private:
    bool AcquireTargets(uint32_t format);
    void ReleaseTargets();
    void Pass(RenderContext& context, ShaderProgram& program, FrameBuffer& target, GpuTexture& input, const char* sampler,
              bool inputNearest, GpuTexture* second, const char* secondSampler);

    RenderTargetSet& m_targets;
    GpuBuffer& m_quadVertices;
    std::array<RenderTargetPtr, kReductionCount> m_reduction;
    RenderTargetPtr m_current;
    RenderTargetPtr m_previous;
    std::array<SharedPtr<ShaderProgram>, kProgramCount> m_programs;
    int32_t m_encoding = kFloatEncoding;
    uint32_t m_format = 0;
    VertexLayout m_layout;
    bool m_firstFrame = false;
};

}
