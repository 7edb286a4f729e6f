/*
 * Blurs what lies outside the focus range and composites it over the sharp input. Run draws a
 * focus map from depth, softens it with the Kawase blur, blurs the scene for the enabled far and
 * near sides, and combines the results in the caller's target. If a program, an input, usable
 * settings or a target is lacking for this, the input is copied through instead. CreatePrograms
 * has to come first, as Run draws nothing without the composite program. The targets are borrowed
 * from the frame's set, which is remembered so that they can be returned later.
 */
#include "shaders/DepthOfFieldEffect.h"

#include "core/CameraMatrices.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureCopier.h"
#include "gl/UniformKey.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/PostProcessProgramSources.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr UniformKey kFocalPoint = MakeUniformKey("uDofFocalPoint");
constexpr UniformKey kDofZBufferParams = MakeUniformKey("uZBufferParams");
constexpr UniformKey kDofParams = MakeUniformKey("uDofParams");
constexpr UniformKey kBokehParams = MakeUniformKey("uBokehParams");
constexpr UniformKey kFocusSize = MakeUniformKey("uFocusSize");

// Thresholds that no ordinary colour reaches, so that the bokeh term vanishes.
constexpr float kNoBokehThreshold = 1000000.0f;
// The focus shift is clamped so that the division stays a shift of a 32-bit size.
constexpr int32_t kMaxFocusShift = 15;
constexpr uint32_t kTexture2D = 0x0DE1;
// The stock clamped bilinear sampler (linear-mipmap-linear, linear without mips).
constexpr int32_t kDofClampedBilinear = 3;
// The chain prepares two colour and two depth levels.
constexpr int32_t kChainLevels = 2;

// Opaque blending, full-screen raster, depth test and write off.
void SetFullScreenPresets(DrawState& state)
{
    // Without the preset library the state is left as it was.
    if (PredefinedStates* library = PredefinedStates::Instance()) {
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.blend = &library->blendStates[0].state;
        pipeline.depthStencil = &library->depthStencilStates[6].state;
        pipeline.raster = &library->rasterStates[0].state;
    }
}

// Yields null for a missing frame buffer as well as for one without colour, so a disabled blur
// side can be passed through it unchecked.
GpuTexture* ColourOf(FrameBuffer* frameBuffer)
{
    if (frameBuffer == nullptr || frameBuffer->GetColourTextures().IsEmpty())
        return nullptr;
    return frameBuffer->GetColourTextures()[0];
}

// The chain's level for a level setting of 1 or more (1: the first), the last one for settings
// beyond the levels the chain makes.
int32_t ChainLevelIndex(int32_t level)
{
    // Settings 1, 2 and 3 give the indices 0, 1 and 1. The level must be at least 1: 0 would give
    // -1, which turns into a huge index once the callers convert it to size_t.
    return std::min(level, kChainLevels) - 1;
}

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
        // Targets go back to the set they came from. Without a remembered set the references are
        // merely dropped.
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
    // The colour levels are requested as soon as one side reads from them, and the minimum depth
    // levels only when a depth level is chosen. Run falls back to the input colour for a missing
    // colour level, but to a plain copy for a missing depth level.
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
    // A missing program only keeps the effect inactive; a program that failed to build is a
    // failure of the set-up.
    bool built = true;
    // The check stands left of the && so that it runs for every program, also after one has
    // failed.
    for (const SharedPtr<ShaderProgram>& program : m_programs)
        built = ProgramNotFailed(program) && built;
    return built;
}

bool DepthOfFieldEffect::CanFocus(float nearClip, float farClip) const
{
    // Equal clip distances leave the depth buffer without information (and a zero range in the
    // conversion); a reversed pair still converts.
    if (!AllFinite({nearClip, farClip, m_focalPoint}) || nearClip <= 0.0f || farClip <= 0.0f || nearClip == farClip)
        return false;
    // A side's start and range are checked only while it is on, since UniformValues does not send
    // them otherwise. A NaN range fails the finite test, and a zero or negative one the
    // comparison.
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
    // Holds near x far, near - far and far, from which x / (z + d * y) turns a depth d into a
    // distance. Near 1 and far 101 give 101, -100 and 101: d = 0 yields 1 and d = 1 yields 101.
    values.zBufferParams = {nearClip * farClip, nearClip - farClip, farClip, 0.0f};
    // Near start and range come first, then the far pair. A side that is off keeps -1, which no
    // active side has as its range because CanFocus demands one above 0.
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
    // Only the two thresholds are replaced; the other two bokeh values are sent as set.
    if (!m_bokeh) {
        values.bokehParams[0] = kNoBokehThreshold;
        values.bokehParams[1] = kNoBokehThreshold;
    }
    // One texel of the focus map; an empty size gives 0 instead of a division by zero.
    values.focusSize = {focusWidth != 0 ? 1.0f / float(focusWidth) : 0.0f,
                        focusHeight != 0 ? 1.0f / float(focusHeight) : 0.0f};
    return values;
}

std::array<uint32_t, 2> DepthOfFieldEffect::FocusSize(uint32_t depthWidth, uint32_t depthHeight) const
{
    // A negative shift counts as 0. A shift of 1 turns 1920 x 1080 into 960 x 540. A small depth
    // texture can reach 0, which AcquireTargets refuses, and Run then copies the input.
    const int32_t shift = m_focusShift < 0 ? 0 : (m_focusShift > kMaxFocusShift ? kMaxFocusShift : m_focusShift);
    return {depthWidth >> shift, depthHeight >> shift};
}

std::array<uint32_t, 2> DepthOfFieldEffect::BlurSize(uint32_t inputWidth, uint32_t inputHeight) const
{
    // The integer halves round down, so an input one pixel wide or high gives 0 and the target is
    // refused.
    return m_halfResolution ? std::array<uint32_t, 2> {inputWidth / 2, inputHeight / 2}
                            : std::array<uint32_t, 2> {inputWidth, inputHeight};
}

GpuTexture* DepthOfFieldEffect::BlurInput(const PostProcessRunArgs& args, int32_t level)
{
    if (level >= 1 && args.frame != nullptr) {
        if (GpuTexture* colour = ColourOf(args.frame->colourLevels[size_t(ChainLevelIndex(level))]))
            return colour;
    }
    // A level the chain did not make: the blur reads the input itself.
    return args.source;
}

bool DepthOfFieldEffect::AcquireTargets(RenderTargetSet& set, GpuTexture* nearInput, GpuTexture* farInput, GpuTexture& depth)
{
    // Remembered before the first acquisition, so that a failure part of the way can return the
    // targets already taken.
    m_targetSet = &set;
    const SamplerState bilinear = PredefinedStates::Sampler(kDofClampedBilinear);
    auto acquire = [&](TargetIndex index, const char* name, TextureDesc desc) {
        desc.mipLevels = 1;
        if (desc.width == 0 || desc.height == 0)
            return false;
        // Stored in its slot before the colour texture is checked, so HandBackTargets also finds a
        // target that turns out unusable.
        m_targets[index] = set.Acquire(name, kTexture2D, desc, 1, TextureDesc {});
        GpuTexture* colour = ColourOf(m_targets[index].Get());
        if (colour == nullptr)
            return false;
        // The sampler is set on the texture itself because the Kawase passes bind their input
        // without one and so rely on the texture's own settings.
        colour->SetSamplerState(bilinear, false);
        return true;
    };
    auto blurDesc = [&](GpuTexture& input) {
        TextureDesc desc = input.Desc();
        const std::array<uint32_t, 2> size = BlurSize(desc.width, desc.height);
        desc.width = size[0];
        desc.height = size[1];
        desc.depth = 1;
        desc.samples = 1;
        return desc;
    };
    bool complete = true;
    // A side that is off acquires nothing and its slot stays empty. Once one target fails, the
    // later ones are not tried.
    if (m_nearBlur)
        complete = nearInput != nullptr && acquire(kBlurNearTarget, "DoFBlurNearRT", blurDesc(*nearInput));
    if (complete && m_farBlur)
        complete = farInput != nullptr && acquire(kBlurFarTarget, "DoFBlurFarRT", blurDesc(*farInput));
    TextureDesc focus;
    // Sized from the depth that will be read. When Run has picked a chain level, the focus shift
    // applies on top of that level's size.
    const std::array<uint32_t, 2> focusSize = FocusSize(depth.Desc().width, depth.Desc().height);
    focus.width = focusSize[0];
    focus.height = focusSize[1];
    focus.format = kFocusFormat;
    // Two focus targets are needed because the softening reads the first while it writes the
    // second.
    complete = complete && acquire(kFocusTarget1, "DoFFocusRT1", focus) && acquire(kFocusTarget2, "DoFFocusRT2", focus);
    if (!complete)
        HandBackTargets();
    return complete;
}

// The fallback for frames without depth of field: the target still receives the unblurred input
// within the caller's viewport.
void DepthOfFieldEffect::CopyInput(const PostProcessRunArgs& args)
{
    if (args.frame == nullptr || args.frame->copier == nullptr || args.source == nullptr)
        return;
    DrawState base;
    SetFullScreenPresets(base);
    (void)args.frame->copier->Draw(*args.context, base, args.target, *args.source, nullptr, &args.viewport);
    base.Release();
}

void DepthOfFieldEffect::Run(const PostProcessRunArgs& args)
{
    ShaderProgram* composite = m_programs[kCompositeProgram].Get();
    if (composite == nullptr || args.context == nullptr || args.source == nullptr || args.frame == nullptr)
        return;
    // Targets kept from the last run are replaced now.
    HandBackTargets();
    const PostProcessFrame& frame = *args.frame;
    GpuTexture* depth = args.depth;
    // A depth level replaces the depth for the focus and blur passes only. If the chain did not
    // make it, depth becomes null and the input is copied.
    if (m_depthLevel > 0) {
        FrameBuffer* level = frame.depthMinLevels[size_t(ChainLevelIndex(m_depthLevel))];
        depth = level != nullptr ? level->GetDepthTexture() : nullptr;
    }
    // The clip distances stay 0 without view transforms; CanFocus rejects that, which leads to the
    // plain copy.
    float nearClip = 0.0f;
    float farClip = 0.0f;
    if (frame.viewTransforms != nullptr)
        CameraMatrices::NearFar(*frame.viewTransforms, nearClip, farClip);
    ShaderProgram* focusProgram = m_programs[kFocusProgram].Get();
    ShaderProgram* filterProgram = m_programs[kFilterProgram].Get();
    ShaderProgram* nearProgram = m_programs[kNearBlurProgram].Get();
    ShaderProgram* farProgram = m_programs[kFarBlurProgram].Get();
    // A blur program is required only for a side that is on.
    const bool programs = focusProgram != nullptr && filterProgram != nullptr && (!m_nearBlur || nearProgram != nullptr) &&
                          (!m_farBlur || farProgram != nullptr);
    GpuTexture* nearInput = BlurInput(args, EffectiveNearLevel());
    GpuTexture* farInput = BlurInput(args, EffectiveFarLevel());
    // AcquireTargets stands last because it is the only test that takes something: a failure
    // before it leaves nothing to return, and it cleans up after its own. The full depth is
    // required even with a depth level chosen, as the composite reads it.
    if (!programs || depth == nullptr || args.depth == nullptr || frame.targets == nullptr || frame.kawaseBlur == nullptr ||
        !CanFocus(nearClip, farClip) || !AcquireTargets(*frame.targets, nearInput, farInput, *depth)) {
        CopyInput(args);
        return;
    }

    RenderContext& context = *args.context;
    FrameBuffer* focus1 = m_targets[kFocusTarget1].Get();
    FrameBuffer* focus2 = m_targets[kFocusTarget2].Get();
    GpuTexture* focusMap = ColourOf(focus2);
    // Both focus targets are known to have a colour texture here, since AcquireTargets fails
    // otherwise.
    const TextureDesc& focusDesc = ColourOf(focus1)->Desc();
    const DepthOfFieldUniforms uniforms = UniformValues(nearClip, farClip, focusDesc.width, focusDesc.height);

    SetUniforms(*focusProgram, uniforms);
    DrawFullScreenPass(args, *focusProgram, m_layout, focus1, ViewportRect {0, 0, int32_t(focusDesc.width), int32_t(focusDesc.height), 0.0f, 1.0f},
             {{"sSourceDepthTex", depth}});

    DrawState base;
    SetFullScreenPresets(base);
    // The last Kawase pass writes its target, so the softened map always ends in the second focus
    // target, whichever kernel is chosen.
    frame.kawaseBlur->Run(context, base, focus2, *ColourOf(focus1), uint32_t(m_focusKernel), filterProgram);

    // The scene blurs read the depth and the softened focus map beside their input, on the
    // slots after the one the blur binds its input to.
    struct Blur {
        bool on;
        ShaderProgram* program;
        GpuTexture* input;
        TargetIndex target;
        int32_t kernel;
    };
    const Blur blurs[2] = {{m_farBlur, farProgram, farInput, kBlurFarTarget, m_farKernel},
                           {m_nearBlur, nearProgram, nearInput, kBlurNearTarget, m_nearKernel}};
    // Far and near are independent: each reads its own input and writes its own target, and both
    // share the softened focus map.
    for (const Blur& blur : blurs) {
        if (!blur.on)
            continue;
        // Set before the blur starts, because the Kawase blur sets only its own step and slice
        // uniforms on a program handed to it.
        SetUniforms(*blur.program, uniforms);
        // Each side gets a fresh state, since the texture bindings below carry uniform locations
        // that belong to that side's program.
        DrawState blurBase;
        SetFullScreenPresets(blurBase);
        PipelineState& pipeline = blurBase.MutablePipelineState();
        pipeline.AddTexture(1, depth, blur.program->GetUniformLocation(MakeUniformKey("sSourceDepthTex")), nullptr, 0);
        pipeline.AddTexture(2, focusMap, blur.program->GetUniformLocation(MakeUniformKey("sFocusTex")), nullptr, 0);
        frame.kawaseBlur->Run(context, blurBase, m_targets[blur.target].Get(), *blur.input, uint32_t(blur.kernel), blur.program);
        blurBase.Release();
    }

    SetUniforms(*composite, uniforms);
    // For a side that is off the slot is empty, so null is passed as its blur texture. The sharp
    // input and the full depth are used here, whatever levels the blurs read.
    DrawFullScreenPass(args, *composite, m_layout, args.target, args.viewport,
             {{"sSourceTex", args.source},
              {"sBlurFarTex", ColourOf(m_targets[kBlurFarTarget].Get())},
              {"sBlurNearTex", ColourOf(m_targets[kBlurNearTarget].Get())},
              {"sFocusTex", focusMap},
              {"sSourceDepthTex", args.depth}});
    base.Release();

    // If either flag asks to keep them, the targets stay held until the next Run, ReleaseResources
    // or the destructor hands them back.
    if (!m_keepTargetsA && !m_keepTargetsB)
        HandBackTargets();
}

// One set of values serves the focus, blur and composite programs, so they all judge depth by the
// same focus and ranges.
void DepthOfFieldEffect::SetUniforms(ShaderProgram& program, const DepthOfFieldUniforms& values)
{
    // The setters look each name up and skip one the program does not have.
    program.SetUniformFloat(kFocalPoint, values.focalPoint);
    program.SetUniformVec4(kDofZBufferParams, values.zBufferParams.data());
    program.SetUniformVec4(kDofParams, values.dofParams.data());
    program.SetUniformVec4(kBokehParams, values.bokehParams.data());
    program.SetUniformVec2(kFocusSize, values.focusSize[0], values.focusSize[1]);
}

}
