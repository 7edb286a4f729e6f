#include "renderer/passes/RendererPasses.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlStateShadow.h"
#include "gl/GpuBufferPair.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/TexturedQuad.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/StockStates.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "renderer/water/WaterRenderItem.h"
#include "shaders/BlockEffects.h"
#include "shaders/BlurFilters.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"
#include "shaders/TextureEffects.h"

#include <GL/glew.h>

#include <algorithm>

namespace hvn {

namespace {

// The built-in textured programs that place a quad at a depth they are given, for a plain and a
// multisampled texture.
constexpr int32_t kExplicitDepthProgram = 3;
constexpr int32_t kExplicitDepthMultisampleProgram = 4;
constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Colour and depth, copied as single-sampled (bit 28) with bit 29 of the copy options.
constexpr uint32_t kRefractionCopyMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | (1u << 28) | (1u << 29);
static_assert(kRefractionCopyMask == 0x30004100u);

// A copy of the base state with the pass's blend, depth and raster states.
class StateCopy {
public:
    StateCopy(const DrawState& base, const BlendState* blend, const DepthStencilState* depth,
              const RasterState* raster)
    {
        m_state.CopyFrom(base);
        PipelineState& pipeline = m_state.MutablePipelineState();
        pipeline.blend = blend;
        pipeline.depthStencil = depth;
        pipeline.raster = raster;
    }
    ~StateCopy() { m_state.Release(); }
    StateCopy(const StateCopy&) = delete;
    StateCopy& operator=(const StateCopy&) = delete;

    [[nodiscard]] DrawState& Get() { return m_state; }

private:
    DrawState m_state;
};

void DrawAll(std::vector<RenderItemEntry>& entries, Renderer* renderer, const DrawState& state,
             const RenderView& view, uint32_t passId, const ShaderEffectSet& effects)
{
    for (RenderItemEntry& entry : entries) {
        if (!entry.item)
            continue;
        if (entry.source)
            entry.source->flags |= Drawable::kDrawn;
        entry.item->Draw(renderer, state, view, passId, effects);
    }
}

// Sorts a bucket of the pass's row and draws it; with `occlusion` only what `visible` keeps.
void SortAndDraw(ForwardPass& pass, Renderer* renderer, const DrawState& state, const ShaderEffectSet& effects,
                 const RenderView& view, RenderItemLists& lists, uint32_t bucket, bool occlusion,
                 const VisibilityPredicate& visible)
{
    (void)lists.SortBucket(pass.Id(), bucket);
    for (RenderItemEntry& entry : lists.Bucket(pass.Id(), bucket).entries) {
        if (!entry.item || (occlusion && !visible(entry)))
            continue;
        if (entry.source)
            entry.source->flags |= Drawable::kDrawn;
        entry.item->Draw(renderer, state, view, pass.Id(), effects);
    }
}

FrameBuffer* RefractionFrameBuffer(Renderer* renderer, const ShaderEffectSet& effects)
{
    if (renderer == nullptr || !effects.Has(kEffectRefraction))
        return nullptr;
    return renderer->Effects().EffectAs<RefractionEffect>(kEffectRefraction).target.Get();
}

// The depth the occlusion image is made from: the renderer's G-buffer depth, else the lit
// target's.
GpuTexture* SceneDepth(Renderer* renderer)
{
    if (renderer == nullptr)
        return nullptr;
    const FrameTargets& targets = renderer->Targets();
    if (targets.GBuffer())
        return targets.GBuffer()->GetDepthTexture();
    if (targets.Lighting())
        return targets.Lighting()->GetDepthTexture();
    return nullptr;
}

} // namespace

void ForwardPass::SortByKey(std::vector<RenderItemEntry>& entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const RenderItemEntry& a, const RenderItemEntry& b) { return a.key < b.key; });
}

void ForwardPass::DrawSkyOverlay(Renderer* renderer, RenderContext& context, const DrawState& drawState,
                                 const ShaderEffectSet& effects)
{
    // The sky of id -1 was drawn into its own map before the view: laid at the far plane with a
    // depth test of less-or-equal, it shows only where the scene drew nothing nearer.
    FrameBuffer* target = drawState.target ? drawState.target->frameBuffer : nullptr;
    if (renderer == nullptr || target == nullptr || !effects.Has(kEffectSkyboxTextureVisible))
        return;
    const SkyBoxFrame& frame = renderer->SkyFrame();
    if (frame.minusOneInProgress)
        return;
    SkyBoxModel* sky = frame.SkyOfIdMinusOne();
    if (sky == nullptr || !sky->skyBoxMap || sky->skyBoxMap->GetColourTextures().IsEmpty())
        return;
    GpuTexture* texture = sky->skyBoxMap->GetColourTextures()[0];
    int32_t programIndex = -1;
    if (texture != nullptr && texture->Target() == GL_TEXTURE_2D)
        programIndex = kExplicitDepthProgram;
    else if (texture != nullptr && texture->Target() == GL_TEXTURE_2D_MULTISAMPLE)
        programIndex = kExplicitDepthMultisampleProgram;
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    if (programIndex < 0 || programs == nullptr || programs->Program(programIndex).Name() == 0)
        return;
    if (!m_overlayQuad) {
        m_overlayQuad = std::make_unique<GpuBufferPair>();
        if (!m_overlayQuad->CreateBuffers()) {
            m_overlayQuad.reset();
            return;
        }
    }
    ShaderProgram& program = programs->Program(programIndex);
    program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentityMatrix, true);
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kIdentityMatrix, true);
    program.SetUniformFloat(MakeUniformKey("uExplicitDepth"), 1.0f);
    StateCopy overlay(drawState, StockStates::OpaqueBlend(), StockStates::DepthLequalNoWrite(),
                      StockStates::FillNoCullNoMultisample());
    DrawTexturedQuad(*m_overlayQuad, context, overlay.Get(), target, *texture, MakeUniformKey("sTexture"), program);
}

void ForwardPass::DrawRefractionImage(Renderer* renderer, RenderContext& context, FrameBuffer& refraction,
                                      const DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
                                      RenderItemLists& lists, bool occlusion, const VisibilityPredicate& visible)
{
    // While the image is drawn the view's lookups address the refraction target, and water
    // drawn into it (there is none in these buckets, but its programs read the flags) leaves its
    // reflection and refraction terms out.
    ViewportLookupScaleEffect* lookupScale = nullptr;
    float previousWidth = 1.0f;
    float previousHeight = 1.0f;
    if (renderer != nullptr) {
        lookupScale = &renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
        previousWidth = lookupScale->Width();
        previousHeight = lookupScale->Height();
        lookupScale->SetViewport(float(refraction.Width()), float(refraction.Height()));
    }
    WaterFeatureFlags() = kRefractionWaterFlags;
    {
        StateCopy into(drawState, StockStates::OpaqueBlend(), StockStates::DepthLess(), StockStates::CullBack());
        TargetWholeFrameBuffer(into.Get(), context, &refraction);
        SortAndDraw(*this, renderer, into.Get(), effects, view, lists, 4, occlusion, visible);
        StateCopy blendedInto(into.Get(), StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, blendedInto.Get(), effects, view, lists, 2, occlusion, visible);
    }
    WaterFeatureFlags() = kSceneWaterFlags;
    if (lookupScale != nullptr)
        lookupScale->SetViewport(previousWidth, previousHeight);

    if (effects.Has(kEffectTransblurency))
        BlurRefractionLayers(renderer, context, refraction);
}

void ForwardPass::BlurRefractionLayers(Renderer* renderer, RenderContext& context, FrameBuffer& refraction)
{
    // Each layer is the one before it blurred further, so that materials can pick how blurred
    // the scene behind them looks by the layer they read.
    GpuTexture* colour = refraction.GetColourTextures().IsEmpty() ? nullptr : refraction.GetColourTextures()[0];
    PostProcessStage* stage = renderer != nullptr ? renderer->PostProcessing() : nullptr;
    if (colour == nullptr || colour->Target() != GL_TEXTURE_2D_ARRAY || stage == nullptr)
        return;
    GaussianBlur& blur = stage->Chain().Gaussian();
    const int32_t layers = int32_t(colour->Desc().depth);
    for (int32_t layer = 1; layer < layers; ++layer) {
        refraction.SelectLevelLayer(0, 0, layer);
        blur.Run(context, &refraction, *colour, 1, layer - 1, 2.0f * float(layer));
    }
    if (layers > 1)
        refraction.SelectLevelLayer(0, 0, 0);
}

void ForwardPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                       const RenderView& view, RenderItemLists& lists)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    const bool occlusion = OcclusionFlag(*this, view);
    const VisibilityPredicate visible(*this, view);
    const DepthStencilState* opaqueDepth
        = view.depthPrepassDone ? &m_prepassDepth.state : StockStates::DepthLess();

    // Opaque buckets, against the pre-pass depth when there is one.
    {
        StateCopy opaque(drawState, StockStates::OpaqueBlend(), opaqueDepth, StockStates::CullBack());
        for (uint32_t bucket : {0u, 1u})
            SortAndDraw(*this, renderer, opaque.Get(), effects, view, lists, bucket, occlusion, visible);
    }

    // Bucket 3 in key order, every entry drawn.
    {
        StateCopy blended(drawState, StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        std::vector<RenderItemEntry>& entries = lists.Bucket(Id(), 3).entries;
        SortByKey(entries);
        DrawAll(entries, renderer, blended.Get(), view, Id(), effects);
    }

    if (context != nullptr)
        DrawSkyOverlay(renderer, *context, drawState, effects);
    // FIXME: the volumetric scattering step is not drawn yet.

    // The scene behind the water, before the water draws over it.
    FrameBuffer* target = drawState.target ? drawState.target->frameBuffer : nullptr;
    FrameBuffer* refraction = RefractionFrameBuffer(renderer, effects);
    if (refraction != nullptr && context != nullptr) {
        context->SetFrameBuffer(target);
        context->CopyFrameBuffer(refraction, kRefractionCopyMask);
    }

    if (IsOcclusionActiveForView(view) && renderer != nullptr && renderer->Passes() != nullptr)
        DrawOcclusionImage(*this, renderer->Passes()->occlusionImage, renderer, effects, view, lists,
                           SceneDepth(renderer));

    {
        StateCopy opaque(drawState, StockStates::OpaqueBlend(), StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, opaque.Get(), effects, view, lists, 4, occlusion, visible);

        // The refraction image: the opaque scene and the translucent bucket again, into the
        // refraction target, when water (bucket 5) will sample it.
        if (refraction != nullptr && context != nullptr && !lists.Bucket(Id(), 5).entries.empty())
            DrawRefractionImage(renderer, *context, *refraction, drawState, effects, view, lists, occlusion, visible);

        SortAndDraw(*this, renderer, opaque.Get(), effects, view, lists, 5, occlusion, visible);
    }
    {
        StateCopy blended(drawState, StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, blended.Get(), effects, view, lists, 2, occlusion, visible);
    }

    if (copyTexture != nullptr && context != nullptr && target != nullptr)
        context->CopyFramebufferToTexture(copyTexture, 0, 0, 0, int32_t(target->Width()),
                                          int32_t(target->Height()));
}

} // namespace hvn
