/*
 * Measures the average brightness of a scene texture on the GPU and lets an adapted value follow
 * it over time. Run draws the log of the scene's luminance into a 64 x 64 target, reduces it in
 * three passes to a single texel, and blends that with the previous frame's adapted value. Two 1 x
 * 1 targets swap roles in each run, so one is read while the other is written. Init has to succeed
 * first: it picks a target format, and the shaders are built to match that format's encoding.
 */
#include "shaders/AverageLuminance.h"

#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/PostProcessSources.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hvn {

namespace {

constexpr uint32_t kR16F = 21;
constexpr uint32_t kR32F = 11;
constexpr uint32_t kRgb16F = 4;
constexpr uint32_t kRgba8 = 7;
// Each size is a quarter of the one before, so the 4 x 4 taps of a reduction cover every input
// texel exactly once.
constexpr uint32_t kReductionSizes[AverageLuminance::kReductionCount] = {64, 16, 4, 1};
// The stock clamped nearest sampler every luminance target is read with.
constexpr int32_t kClampedNearest = 1;

// The nine 3 x 3 taps as five vec4 (two offsets each, the tenth pair zero).
constexpr const char* kLog3x3Body =
    "uniform vec4 uSampleOffsets3x3[5];\nuniform sampler2D sSceneHDRTex;\nin vec2 vTexCoord;\n"
    "void main()\n{\n   vec3 sum = vec3(0.0);\n"
    "   for (int i = 0; i < 4; ++i)\n   {\n"
    "      sum += texture2DLodCompat(sSceneHDRTex, vTexCoord + uSampleOffsets3x3[i].xy, 0.0).rgb;\n"
    "      sum += texture2DLodCompat(sSceneHDRTex, vTexCoord + uSampleOffsets3x3[i].zw, 0.0).rgb;\n   }\n"
    "   sum += texture2DLodCompat(sSceneHDRTex, vTexCoord + uSampleOffsets3x3[4].xy, 0.0).rgb;\n"
    "   OutputLuminanceLogFloat(log(Luminance(sum / 9.0)));\n}\n";
// Four offsets packed into two vec4, hence the factor 0.25. The colours are averaged before the
// log is taken.
constexpr const char* kLog2x2Body =
    "uniform vec4 uSampleOffsets2x2[2];\nuniform sampler2D sSceneHDRTex;\nin vec2 vTexCoord;\n"
    "void main()\n{\n   vec3 sum = vec3(0.0);\n"
    "   for (int i = 0; i < 2; ++i)\n   {\n"
    "      sum += texture2DLodCompat(sSceneHDRTex, vTexCoord + uSampleOffsets2x2[i].xy, 0.0).rgb;\n"
    "      sum += texture2DLodCompat(sSceneHDRTex, vTexCoord + uSampleOffsets2x2[i].zw, 0.0).rgb;\n   }\n"
    "   OutputLuminanceLogFloat(log(Luminance(sum * 0.25)));\n}\n";
constexpr const char* kLog1x1Body =
    "uniform sampler2D sSceneHDRTex;\nin vec2 vTexCoord;\n"
    "void main()\n{\n"
    "   OutputLuminanceLogFloat(log(Luminance(texture2DLodCompat(sSceneHDRTex, vTexCoord, 0.0).rgb)));\n}\n";
// A multiplier of 0 stands for an exposure speed that cannot be used: the adaptation is instant.
constexpr const char* kAdaptBody =
    "uniform sampler2D sAvgLumTex;\nuniform sampler2D sPrevAdaptedLumTex;\nuniform float uTimeDelta;\n"
    "uniform float uExposureSpeedMul;\nin vec2 vTexCoord;\n"
    "void main()\n{\n"
    "   float m = UnpackLuminanceExpFloat(texture2DLodCompat(sAvgLumTex, vec2(0.0), 0.0));\n"
    "   float p = UnpackLuminanceExpFloat(texture2DLodCompat(sPrevAdaptedLumTex, vec2(0.0), 0.0));\n"
    "   float r = 0.04 / (0.04 + m);\n"
    "   float tau = (0.2 * r + 0.4 * (1.0 - r)) * uExposureSpeedMul;\n"
    "   float f = tau > 0.0 ? 1.0 - exp(-uTimeDelta / tau) : 1.0;\n"
    "   OutputLuminanceExpFloat(max(0.00001, p + (m - p) * f));\n}\n";

}

AverageLuminance::AverageLuminance(RenderTargetSet& targets, GpuBuffer& quadVertices)
    : m_targets(targets)
    , m_quadVertices(quadVertices)
{
}

AverageLuminance::~AverageLuminance()
{
    Release();
}

// In order of preference: Init takes the first format whose targets can all be made. The 8-bit
// format depends on no capability, so the list is never empty.
std::vector<uint32_t> AverageLuminance::CandidateFormats(const DeviceCapabilities& capabilities)
{
    std::vector<uint32_t> formats;
    if (capabilities.renderableRGBA16F)
        formats.push_back(kR16F);
    if (capabilities.renderableRGBA32F)
        formats.push_back(kR32F);
    if (capabilities.renderableRGBA16F)
        formats.push_back(kRgb16F);
    formats.push_back(kRgba8);
    return formats;
}

// A speed of 2 gives 0.5, which halves the adaptation time. Zero, negative, infinite and NaN
// speeds give 0.
float AverageLuminance::ExposureSpeedMultiplier(float exposureSpeed)
{
    if (!std::isfinite(exposureSpeed) || !(exposureSpeed > 0.0f))
        return 0.0f;
    const float multiplier = 1.0f / exposureSpeed;
    // The reciprocal of a tiny speed such as 1e-39 exceeds the float range and becomes infinite,
    // so it gives 0 as well.
    return std::isfinite(multiplier) ? multiplier : 0.0f;
}

// The two reduction programs get their complete source from a shared helper, whose last argument
// selects the final step. The others put their body behind the luminance functions for the
// encoding, which define the pack and unpack calls the bodies use, so the encoding must match the
// target format.
std::string AverageLuminance::FragmentSource(const DeviceCapabilities& capabilities, Program program, int32_t encoding)
{
    switch (program) {
    case kReduce4x4: return LogLuminanceDownsampleSource(capabilities, encoding, false);
    case kReduceFinal: return LogLuminanceDownsampleSource(capabilities, encoding, true);
    default: break;
    }
    const char* body = kAdaptBody;
    switch (program) {
    case kLog3x3: body = kLog3x3Body; break;
    case kLog2x2: body = kLog2x2Body; break;
    case kLog1x1: body = kLog1x1Body; break;
    default: break;
    }
    return FragmentWithHeader(capabilities, LuminanceUtilsSource(encoding) + body);
}

// On failure some targets may already be held; the caller has to call ReleaseTargets before trying
// another format.
bool AverageLuminance::AcquireTargets(uint32_t format)
{
    TextureDesc desc;
    desc.format = format;
    desc.mipLevels = 1;
    for (size_t i = 0; i < kReductionCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "AvgLumIntermediateRT%zu", i);
        desc.width = kReductionSizes[i];
        desc.height = kReductionSizes[i];
        m_reduction[i] = m_targets.Acquire(name, GL_TEXTURE_2D, desc, 1, TextureDesc {});
        if (!m_reduction[i] || m_reduction[i]->GetColourTextures().IsEmpty())
            return false;
    }
    // The adapted value lives on from frame to frame.
    desc.width = 1;
    desc.height = 1;
    // The names tell the two apart only at first: Run swaps the pointers, so after an odd number
    // of runs m_current is the target acquired as "AvgLumPrevRT".
    m_current = m_targets.Acquire("AvgLumCurrRT", GL_TEXTURE_2D, desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
    m_previous = m_targets.Acquire("AvgLumPrevRT", GL_TEXTURE_2D, desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
    return m_current && m_previous && !m_current->GetColourTextures().IsEmpty() && !m_previous->GetColourTextures().IsEmpty();
}

void AverageLuminance::ReleaseTargets()
{
    for (RenderTargetPtr& target : m_reduction)
        m_targets.Release(target);
    m_targets.Release(m_current);
    m_targets.Release(m_previous);
}

bool AverageLuminance::Init(uint32_t forcedFormat)
{
    // Makes a repeated Init start from nothing and sets m_format to 0, which the check after the
    // loop relies on.
    Release();
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (device == nullptr || cache == nullptr)
        return false;
    const DeviceCapabilities& caps = device->Caps();
    // A forced format is the only one tried; there is no fallback if its targets cannot be made.
    const std::vector<uint32_t> formats = forcedFormat != 0 ? std::vector<uint32_t> {forcedFormat} : CandidateFormats(caps);
    for (uint32_t format : formats) {
        if (AcquireTargets(format)) {
            m_format = format;
            break;
        }
        ReleaseTargets();
    }
    if (m_format == 0)
        return false;
    // Every luminance target holds values to be read texel for texel, by the tone mapping too.
    const SamplerState nearest = PredefinedStates::Sampler(kClampedNearest);
    // Both adapted targets are included because they trade places in each run. None of these
    // pointers is null here, since AcquireTargets checked every target.
    for (GpuTexture* texture : {ReductionTexture(0), ReductionTexture(1), ReductionTexture(2), ReductionTexture(3),
                                AdaptedTexture(), m_previous->GetColourTextures()[0]})
        texture->SetSamplerState(nearest, true);
    // The 8-bit format needs the luminance packed across its channels; the float formats store it
    // directly.
    m_encoding = m_format == kRgba8 ? kPackedEncoding : kFloatEncoding;
    const std::string vertex = FullScreenVertexSource(caps);
    for (size_t i = 0; i < kProgramCount; ++i) {
        // The index doubles as the Program value, so m_programs can be indexed by the enum names
        // in Run.
        m_programs[i] = cache->GetOrCreate(vertex.c_str(), FragmentSource(caps, Program(i), m_encoding).c_str());
        if (!m_programs[i]) {
            // Drops the targets and the programs built so far, which leaves the object as if Init
            // had never run.
            Release();
            return false;
        }
    }
    m_firstFrame = true;
    return true;
}

// Init and the destructor call this in any state, including one where no target or program was
// ever made.
void AverageLuminance::Release()
{
    ReleaseTargets();
    for (SharedPtr<ShaderProgram>& program : m_programs)
        PostProcessEffect::GiveBackAndDrop(program);
    m_layout.Reset();
    m_format = 0;
    m_firstFrame = false;
}

// The texture behind this changes with each run because of the swap, so ask again after Run
// instead of keeping the pointer.
GpuTexture* AverageLuminance::AdaptedTexture() const
{
    return m_current ? m_current->GetColourTextures()[0] : nullptr;
}

// The last level is the single texel written by the final reduction. Its exponential has undone
// the log, so it holds a luminance, not a logarithm.
GpuTexture* AverageLuminance::MeasuredTexture() const
{
    return ReductionTexture(kReductionCount - 1);
}

// Gives null for a level out of range and before Init has acquired the targets.
GpuTexture* AverageLuminance::ReductionTexture(size_t level) const
{
    if (level >= kReductionCount || !m_reduction[level] || m_reduction[level]->GetColourTextures().IsEmpty())
        return nullptr;
    return m_reduction[level]->GetColourTextures()[0];
}

// Draws one full-target quad with the given program. The first input goes to texture unit 0 and
// the optional second one to unit 1, each bound to the sampler uniform of the given name. Uniforms
// other than the samplers must be set by the caller beforehand. Nothing is drawn when the
// predefined states do not exist.
void AverageLuminance::Pass(RenderContext& context, ShaderProgram& program, FrameBuffer& target, GpuTexture& input,
                            const char* sampler, bool inputNearest, GpuTexture* second, const char* secondSampler)
{
    PredefinedStates* library = PredefinedStates::Instance();
    if (library == nullptr)
        return;
    DrawState state;
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.blend = &library->blendStates[0].state;
    pipeline.raster = &library->rasterStates[0].state;
    pipeline.depthStencil = &library->depthStencilStates[6].state;
    pipeline.program = &program;
    // The viewport follows the target's own size, so the same code serves the 64 x 64 pass and the
    // single texel.
    const TextureDesc& desc = target.GetColourTextures()[0]->Desc();
    const ViewportRect whole {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
    state.MutableTargetState().SetViewports(&whole, 1);
    state.MutableTargetState().SetFrameBuffer(context, &target);
    // The reduction and adapted targets are read texel for texel; the scene's level keeps its own
    // (bilinear) sampling.
    SamplerState* nearest = &library->samplers[kClampedNearest];
    pipeline.AddTexture(0, &input, program.GetUniformLocation(MakeUniformKey(sampler)), inputNearest ? nearest : nullptr);
    if (second != nullptr)
        pipeline.AddTexture(1, second, program.GetUniformLocation(MakeUniformKey(secondSampler)), nearest);
    // Assigned again in every pass, since the attributes belong to the program in use.
    m_layout.Assign(&program.Attributes(), &m_quadVertices);
    state.SetVertexLayout(&m_layout);
    context.ApplyDrawState(state);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    state.Release();
}

void AverageLuminance::Run(RenderContext& context, GpuTexture& source, float timeStep, float exposureSpeed)
{
    if (m_format == 0 || !m_current || !m_previous)
        return;
    // One missing program skips the whole chain, so the adapted value stays as it was instead of
    // being fed from a half-finished measurement.
    for (const SharedPtr<ShaderProgram>& program : m_programs) {
        if (!program)
            return;
    }
    // 1. The 3 x 3 log pass: offsets of one source texel around each output texel.
    {
        // The lower bound of 1 keeps the divisions below from dividing by zero.
        const float w = float(std::max(1u, source.Desc().width));
        const float h = float(std::max(1u, source.Desc().height));
        std::array<float, 20> offsets {};
        size_t n = 0;
        // The pairs run from the top left, (-1/w, 1/h), to the bottom right. Nine pairs fill 18 of
        // the 20 floats; the last two stay 0 and complete the fifth vec4, whose second half the
        // shader does not read.
        for (int y = 1; y >= -1; --y) {
            for (int x = -1; x <= 1; ++x) {
                offsets[n++] = float(x) / w;
                offsets[n++] = float(y) / h;
            }
        }
        ShaderProgram& program = *m_programs[kLog3x3];
        program.SetUniformVec4Array(MakeUniformKey("uSampleOffsets3x3"), 5, offsets.data(), false);
        Pass(context, program, *m_reduction[0], source, "sSceneHDRTex", false, nullptr, nullptr);
    }
    // 2. The 4 x 4 reductions, the last with the exponential.
    for (size_t level = 1; level < kReductionCount; ++level) {
        // Each level reads what the level before has just written, so the passes must run in
        // rising order.
        GpuTexture& input = *m_reduction[level - 1]->GetColourTextures()[0];
        const float w = float(input.Desc().width);
        const float h = float(input.Desc().height);
        std::array<float, 32> offsets {};
        size_t n = 0;
        // An output texel's centre falls on a corner between input texels, so half-texel offsets
        // hit their centres. From 16 to 4, the first output centre lies at 2.0 input texels, and
        // the taps land on 0.5, 1.5, 2.5 and 3.5. The 16 pairs fill all 32 floats, or 8 vec4.
        for (float y : {-1.5f, -0.5f, 0.5f, 1.5f}) {
            for (float x : {-1.5f, -0.5f, 0.5f, 1.5f}) {
                offsets[n++] = x / w;
                offsets[n++] = y / h;
            }
        }
        // Levels 1 and 2 stay in the log domain; level 3 is the last and applies the exponential.
        // Averaging logs gives a geometric mean, which a few very bright texels raise far less:
        // 0.1 and 10 average to 1, not to 5.05.
        ShaderProgram& program = *m_programs[level + 1 == kReductionCount ? kReduceFinal : kReduce4x4];
        program.SetUniformVec4Array(MakeUniformKey("uSampleOffsets4x4"), 8, offsets.data(), false);
        Pass(context, program, *m_reduction[level], input, "sLogLumTex", true, nullptr, nullptr);
    }
    // 3. The first frame adapts from 1.
    if (m_firstFrame) {
        // Both targets are cleared, so the one that becomes m_previous in the swap below holds a
        // defined value for the first adaptation to read.
        context.ClearColour(m_current.Get(), 1.0f, 1.0f, 1.0f, 1.0f);
        context.ClearColour(m_previous.Get(), 1.0f, 1.0f, 1.0f, 1.0f);
        m_firstFrame = false;
    }
    // 4, 5. Swap, then adapt into the new current target.
    std::swap(m_current, m_previous);
    // After the swap m_previous holds the last result and m_current may be overwritten. The shader
    // moves from the old value p towards the measured m by 1 - exp(-dt / tau). The time constant
    // tau goes from 0.2 for a dark scene to 0.4 for a bright one, times the multiplier; at m =
    // 0.04 it is 0.3, and a step of 0.3 then covers about 63 % of the distance. The floor of
    // 0.00001 keeps the stored value above zero.
    ShaderProgram& adapt = *m_programs[kAdapt];
    // A step that is negative or not finite would drive the adapted value away from the measured
    // one, or make it NaN for good (each frame adapts from the last): it counts as no time passed.
    adapt.SetUniformFloat(MakeUniformKey("uTimeDelta"), std::isfinite(timeStep) && timeStep > 0.0f ? timeStep : 0.0f);
    // A multiplier of 0 makes tau 0, and the shader then takes the measured value at once, even
    // with a time step of 0. With a positive tau, a step of 0 keeps the old value.
    adapt.SetUniformFloat(MakeUniformKey("uExposureSpeedMul"), ExposureSpeedMultiplier(exposureSpeed));
    Pass(context, adapt, *m_current, *MeasuredTexture(), "sAvgLumTex", true, m_previous->GetColourTextures()[0], "sPrevAdaptedLumTex");
}

}
