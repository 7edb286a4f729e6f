/*
 * Computes ambient occlusion into the pass's target, by SSAO or by HBAO with an optional two-step
 * blur. Draw checks its inputs, asks PlanAmbientOcclusion for the list of steps and hands each one
 * to RunDraw, which draws a full-screen quad with its own copy of the draw state. The blur goes
 * from the occlusion target to a borrowed target and back, so the result ends where it began. The
 * steps share m_effectMask, which selects the program variant, and the registry's lookup scale,
 * which Draw saves and restores.
 */
#include "renderer/passes/RendererPasses.h"

#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/CachedProgram.h"
#include "shaders/ShaderEffectId.h"
#include "settings/GraphicsOptions.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>

namespace hvn {

namespace {

constexpr UniformKey kSceneProjectionKey = MakeUniformKey("uSceneProjectionMatrix");
constexpr UniformKey kProjectionKey = MakeUniformKey("uProjectionMatrix");
constexpr UniformKey kSceneInverseProjectionKey = MakeUniformKey("uSceneInvProjMatrix");
constexpr UniformKey kBlurNormalTextureKey = MakeUniformKey("uNormalTexture");
constexpr UniformKey kBlurDepthTextureKey = MakeUniformKey("uDepthTexture");
constexpr UniformKey kZFarKey = MakeUniformKey("uZFar");
constexpr UniformKey kMinSamplesKey = MakeUniformKey("uMinSamples");
constexpr UniformKey kBaseSamplesKey = MakeUniformKey("uBaseSamples");
constexpr UniformKey kInverseNoiseSizeKey = MakeUniformKey("uInverseNoiseTexSize");
constexpr UniformKey kNoiseTextureKey = MakeUniformKey("uNoiseTexture");
constexpr UniformKey kParamsKey = MakeUniformKey("uParams");
constexpr UniformKey kSsaoTextureKey = MakeUniformKey("uSSAOTexture");
constexpr UniformKey kBlurParamsKey = MakeUniformKey("uGeometryAwareBlurParams");

// Fewest and most samples of the SSAO program: far pixels take the fewest.
constexpr float kMinSamples = 4.0f;
constexpr float kBaseSamples = 10.0f;

// Texture units of the pass's samplers.
constexpr int32_t kBlurNormalUnit = 0;
constexpr int32_t kBlurDepthUnit = 1;
constexpr int32_t kNoiseUnit = 2;
constexpr int32_t kSourceUnit = 3;

// A texture object can exist before it has a GL name, so both are tested.
bool NoiseReady(const GpuTexture* texture)
{
    return texture && texture->Name() != 0;
}

// The frame buffer must not be null; only a missing colour texture is answered with null.
GpuTexture* BlurFirstColour(FrameBuffer* frameBuffer)
{
    const FrameBuffer::TextureList& colours = frameBuffer->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

} // namespace

// Turns a mode into an ordered list of draws without touching GL. Mode 1 gives one SSAO draw, mode
// 2 one HBAO draw plus two blur draws when the blur is on, and any other mode an empty list, for
// which nothing is drawn.
std::vector<AmbientOcclusionDraw> PlanAmbientOcclusion(int32_t mode, const AmbientOcclusionSettings& settings,
                                                       float nearDepth, float farDepth)
{
    std::vector<AmbientOcclusionDraw> draws;
    if (mode == 1) {
        AmbientOcclusionDraw ssao;
        ssao.programKind = SsaoBlurPass::kSsaoProgramKind;
        ssao.params = {settings.sampleRange, settings.sampleDistance, settings.sampleFalloff,
                       settings.sampleScale * settings.sampleRange};
        draws.push_back(ssao);
    } else if (mode == 2) {
        AmbientOcclusionDraw hbao;
        hbao.programKind = SsaoBlurPass::kHbaoProgramKind;
        const float radius = settings.radius;
        // The second term is the negative inverse square of the radius: radius 2 gives -0.25, so 1
        // + d * d * -0.25 reaches 0 at distance 2. The radius must not be 0.
        hbao.params = {radius, -1.0f / (radius * radius), settings.bias, settings.strength};
        draws.push_back(hbao);
        if (settings.geometryAwareBlur != 0) {
            // The first three terms are enough to make depth linear: near 1 and far 100 give 100,
            // -99 and 100, and 100 / (100 - 99 * d) runs from 1 at d = 0 to 100 at d = 1.
            const std::array<float, 4> blur {nearDepth * farDepth, nearDepth - farDepth, farDepth, settings.blurSharpness};
            // Order matters: this step reads the occlusion and writes the blur target, the next
            // reads that and writes back, so neither samples the texture it draws to.
            draws.push_back({SsaoBlurPass::kBlurProgramKind, AmbientOcclusionDraw::Target::Blur, false, blur});
            draws.push_back({SsaoBlurPass::kBlurProgramKind, AmbientOcclusionDraw::Target::Occlusion, true, blur});
        }
    }
    return draws;
}

int32_t SsaoBlurPass::Mode() const
{
    // A mode set on the pass wins; otherwise the graphics option is read at each call, so a change
    // shows at the next draw.
    return m_modeSet ? m_mode : AmbientOcclusionLevel();
}

void SsaoBlurPass::ClearTarget()
{
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* context = device ? device->MainContext() : nullptr)
        m_target.ClearToWhite(*context);
}

void SsaoBlurPass::BindSceneInputs(DrawState& drawState, ShaderProgram& program, const RenderView& view)
{
    program.SetUniformMat4ByName(kSceneProjectionKey, view.camera.projection.m, false);
    program.SetUniformMat4ByName(kProjectionKey, m_transform.m, false);
    // Inverse works in place, so it is given a copy and the view's own projection stays as it is.
    Matrix44 inverse = view.camera.projection;
    (void)Matrix44::Inverse(inverse);
    program.SetUniformMat4ByName(kSceneInverseProjectionKey, inverse.m, false);
    if (!m_input)
        return;
    PipelineState& pipeline = drawState.MutablePipelineState();
    pipeline.AddTexture(kBlurNormalUnit, BlurFirstColour(m_input), program.GetUniformLocation(kBlurNormalTextureKey), nullptr);
    pipeline.AddTexture(kBlurDepthUnit, m_input->GetDepthTexture(), program.GetUniformLocation(kBlurDepthTextureKey), nullptr);
}

void SsaoBlurPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                        const RenderView& view, RenderItemLists&)
{
    FrameBuffer* target = m_target.Target().Get();
    if (!target)
        return;
    // Both noise textures are required whatever the mode. Until all inputs are there the target is
    // cleared to white, which stands for no occlusion, so stale results do not linger.
    if (!m_input || !m_input->GetDepthTexture() || !NoiseReady(SsaoNoiseTexture()) || !NoiseReady(HbaoNoiseTexture())) {
        ClearTarget();
        return;
    }
    if (!renderer)
        return;

    auto& lookupScale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    // The lookup scale is shared with other passes; after this point the code leaves the loop with
    // break, not return, so that the restore at the end runs.
    const float previousWidth = lookupScale.Width();
    const float previousHeight = lookupScale.Height();
    ViewportRect current;
    if (drawState.target && !drawState.target->viewports.IsEmpty())
        current = drawState.target->viewports[0];
    else if (!view.Viewports().IsEmpty())
        current = view.Viewports()[view.Viewports().Size() - 1];
    lookupScale.SetViewport(float(current.width), float(current.height));

    // The mask outlives the call, so the bit is cleared as well as set: 4 samples set it, 1 sample
    // clears it.
    if (m_input->GetDepthTexture()->Desc().samples > 1)
        m_effectMask.Set(kEffectMsaa);
    else
        m_effectMask.Clear(kEffectMsaa);
    m_effectMask.Clear(kEffectBlurVertical);

    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    CameraMatrices::NearFar(view.camera, nearDepth, farDepth);

    const AmbientOcclusionSettings defaults;
    const AmbientOcclusionSettings& settings = m_settings ? *m_settings : defaults;
    const std::vector<AmbientOcclusionDraw> draws = PlanAmbientOcclusion(Mode(), settings, nearDepth, farDepth);

    RenderTargetPtr blur;
    for (const AmbientOcclusionDraw& step : draws) {
        // The blur target is borrowed only at the first blur step, with the occlusion texture's
        // own description, and kept for the second. If it cannot be had, the loop stops and the
        // unblurred occlusion stands.
        if (step.programKind == kBlurProgramKind && step.target == AmbientOcclusionDraw::Target::Blur && !blur) {
            GpuTexture* colour = BlurFirstColour(target);
            if (!colour)
                break;
            lookupScale.SetViewport(float(colour->Desc().width), float(colour->Desc().height));
            blur = renderer->SharedTargets().Acquire("SSAOBlur", GlEnum::Texture2D, colour->Desc(), 1, TextureDesc {});
            if (!blur || blur->Name() == 0)
                break;
        }
        RunDraw(*renderer, drawState, effects, view, step, blur.Get(), nearDepth, farDepth);
    }
    if (blur)
        renderer->SharedTargets().Release(blur);
    lookupScale.SetViewport(previousWidth, previousHeight);
}

// Runs one planned step. A blur step needs a colour texture on the target and a valid blurTarget,
// which Draw's loop ensures before it calls; other steps do not use blurTarget.
void SsaoBlurPass::RunDraw(Renderer& renderer, DrawState& base, const ShaderEffectSet& effects, const RenderView& view,
                           const AmbientOcclusionDraw& step, FrameBuffer* blurTarget, float nearDepth, float farDepth)
{
    RenderContext* context = RenderDevice::DrawContext();
    FrameBuffer* target = m_target.Target().Get();
    if (!context || !target)
        return;
    // The bit has to be settled before the active set is formed below, as that set picks the
    // horizontal or vertical program. It counts only if the caller's effects hold it too.
    if (step.vertical)
        m_effectMask.Set(kEffectBlurVertical);
    else
        m_effectMask.Clear(kEffectBlurVertical);

    DrawState copy;
    copy.CopyFrom(base);
    const bool blurStep = step.programKind == kBlurProgramKind;
    // Blur steps redirect the copy to their own frame buffer and cover the whole texture; the
    // occlusion steps keep the viewport and target of the incoming draw state.
    if (blurStep) {
        GpuTexture* colour = BlurFirstColour(target);
        const ViewportRect whole {0, 0, int32_t(colour->Desc().width), int32_t(colour->Desc().height), 0.0f, 1.0f};
        TargetState& targetState = copy.MutableTargetState();
        targetState.SetViewports(&whole, 1);
        targetState.SetFrameBuffer(*context, step.target == AmbientOcclusionDraw::Target::Blur ? blurTarget : target);
    }
    SetPassStates(copy, StockStates::OpaqueBlend(), StockStates::DepthOff(), StockStates::CullBack());
    const ShaderEffectSet active = effects & m_effectMask;
    SharedPtr<CachedProgram> cached =
        renderer.Programs().GetOrCreate(step.programKind, &renderer.Effects(), active, m_quadFormat, 0, -1);
    // The quad is not created here, so without it, or without a program, the step is skipped.
    if (!cached || m_quad.Name() == 0) {
        copy.Release();
        return;
    }
    ShaderProgram& program = cached->program;
    PipelineState& pipeline = copy.MutablePipelineState();
    pipeline.program = &program;
    m_layout.Assign(&m_quadFormat, &m_quad);
    copy.SetVertexLayout(&m_layout);
    (void)renderer.Effects().ForEachActive(copy, program, active);
    BindSceneInputs(copy, program, view);
    // The four parameters were packed by the plan to suit the program; only the uniform's name
    // differs.
    program.SetUniformVec4(blurStep ? kBlurParamsKey : kParamsKey, step.params.data());
    if (step.programKind == kSsaoProgramKind) {
        GpuTexture* noise = SsaoNoiseTexture();
        // This uniform receives the depth range, not the far distance: near 1 and far 100 give 99.
        program.SetUniformFloat(kZFarKey, farDepth - nearDepth);
        program.SetUniformFloat(kMinSamplesKey, kMinSamples);
        program.SetUniformFloat(kBaseSamplesKey, kBaseSamples);
        program.SetUniformVec2(kInverseNoiseSizeKey, 1.0f / float(noise->Desc().width), 1.0f / float(noise->Desc().height));
        pipeline.AddTexture(kNoiseUnit, noise, program.GetUniformLocation(kNoiseTextureKey), nullptr);
    } else if (step.programKind == kHbaoProgramKind) {
        pipeline.AddTexture(kNoiseUnit, HbaoNoiseTexture(), program.GetUniformLocation(kNoiseTextureKey), nullptr);
    } else {
        // The source is the opposite of the destination: a step that writes the blur target reads
        // the occlusion, and the other way round.
        GpuTexture* source = step.target == AmbientOcclusionDraw::Target::Blur ? BlurFirstColour(target)
                                                                               : BlurFirstColour(blurTarget);
        pipeline.AddTexture(kSourceUnit, source, program.GetUniformLocation(kSsaoTextureKey), nullptr);
    }
    context->ApplyDrawState(copy);
    context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    copy.Release();
}

}
