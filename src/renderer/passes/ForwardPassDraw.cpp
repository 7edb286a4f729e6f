/*
 * Draws a view's forward pass bucket by bucket: 0 and 1 opaque, 3 blended, then the sky overlay
 * and the volumetric scattering, then 4, 5 (water) and 2 blended. Between them the scene is copied
 * to the refraction target and the occlusion image is made, so moving a step changes what those
 * images contain. Each step works on its own copy of the incoming draw state. The full-screen
 * steps share one lazily made quad, and the viewport lookup scale and the water flags are shared
 * state that a step sets for its own draws and sets again afterwards.
 */
#include "renderer/passes/RendererPasses.h"

#include "core/FrameClock.h"
#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlStateShadow.h"
#include "gl/GpuBufferPair.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TexturedQuad.h"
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
#include "shaders/VolumetricScatteringEffect.h"

#include <GL/glew.h>

#include <algorithm>

namespace hvn {

namespace {

// The built-in textured programs that place a quad at a depth they are given, for a plain and a
// multisampled texture.
constexpr int32_t kExplicitDepthProgram = 3;
constexpr int32_t kExplicitDepthMultisampleProgram = 4;
// Given as both world and view-projection matrix, it leaves the quad's positions as they are in
// the buffer. It is its own transpose, so the transpose flag passed with it makes no difference.
constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Colour and depth, copied as single-sampled (bit 28) with bit 29 of the copy options.
constexpr uint32_t kRefractionCopyMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | (1u << 28) | (1u << 29);
// 0x4000 for colour, 0x100 for depth, 0x10000000 for bit 28 and 0x20000000 for bit 29 add up to
// 0x30004100.
static_assert(kRefractionCopyMask == 0x30004100u);

// A copy of the base state with the pass's blend, depth and raster states.
class StateCopy {
public:
    // Only the three state pointers are replaced; the rest, such as the target, stays as copied
    // from the base. The states are held by pointer, so they must outlive the copy.
    StateCopy(const DrawState& base, const BlendState* blend, const DepthStencilState* depth,
              const RasterState* raster)
    {
        m_state.CopyFrom(base);
        PipelineState& pipeline = m_state.MutablePipelineState();
        pipeline.blend = blend;
        pipeline.depthStencil = depth;
        pipeline.raster = raster;
    }
    // Pairs with CopyFrom on every way out of a scope, early returns included.
    ~StateCopy() { m_state.Release(); }
    StateCopy(const StateCopy&) = delete;
    StateCopy& operator=(const StateCopy&) = delete;

    [[nodiscard]] DrawState& Get() { return m_state; }

private:
    DrawState m_state;
};

// Draws the entries in the order they stand, without sorting or any visibility test; the caller
// sorts first where order matters.
void DrawAll(std::vector<RenderItemEntry>& entries, Renderer* renderer, const DrawState& state,
             const RenderView& view, uint32_t passId, const ShaderEffectSet& effects)
{
    for (RenderItemEntry& entry : entries) {
        if (!entry.item)
            continue;
        // An entry can have an item and no source, so the flag is set only when there is a
        // drawable to carry it.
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
    // Entries without an item and entries hidden by occlusion are passed over before the flag is
    // set, so a culled drawable is not marked as drawn by this bucket.
    for (RenderItemEntry& entry : lists.Bucket(pass.Id(), bucket).entries) {
        if (!entry.item || (occlusion && !visible(entry)))
            continue;
        if (entry.source)
            entry.source->flags |= Drawable::kDrawn;
        entry.item->Draw(renderer, state, view, pass.Id(), effects);
    }
}

// Null means that the view has no refraction, and Draw then skips both the copy and the refraction
// image. The pointer is borrowed from the effect, which keeps the target.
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
    // A G-buffer settles the choice even if its depth texture is null; the lit target is asked
    // only when there is no G-buffer.
    if (targets.GBuffer())
        return targets.GBuffer()->GetDepthTexture();
    if (targets.Lighting())
        return targets.Lighting()->GetDepthTexture();
    return nullptr;
}

} // namespace

// Ascending by key. The sort is not stable, so entries with equal keys may end up in either order.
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
    // While that sky is in progress its map is left alone and the overlay is skipped for this
    // draw.
    if (frame.minusOneInProgress)
        return;
    SkyBoxModel* sky = frame.SkyOfIdMinusOne();
    if (sky == nullptr || !sky->skyBoxMap || sky->skyBoxMap->GetColourTextures().IsEmpty())
        return;
    GpuTexture* texture = sky->skyBoxMap->GetColourTextures()[0];
    // Stays -1 for a missing texture or any other texture target, a cube map for instance, and the
    // check below then draws nothing.
    int32_t programIndex = -1;
    if (texture != nullptr && texture->Target() == GL_TEXTURE_2D)
        programIndex = kExplicitDepthProgram;
    else if (texture != nullptr && texture->Target() == GL_TEXTURE_2D_MULTISAMPLE)
        programIndex = kExplicitDepthMultisampleProgram;
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    if (programIndex < 0 || programs == nullptr || programs->Program(programIndex).Name() == 0)
        return;
    // Made on first use and shared with DrawVolumetricQuad. When the buffers cannot be made the
    // pointer is emptied again, so a later draw retries instead of using a half-made quad.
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
    // With depth cleared to 1.0, an untouched pixel passes (1.0 <= 1.0), while one where the scene
    // left 0.98 fails and keeps its colour. A plain less test would reject the sky everywhere.
    program.SetUniformFloat(MakeUniformKey("uExplicitDepth"), 1.0f);
    StateCopy overlay(drawState, StockStates::OpaqueBlend(), StockStates::DepthLequalNoWrite(),
                      StockStates::FillNoCullNoMultisample());
    DrawTexturedQuad(*m_overlayQuad, context, overlay.Get(), target, *texture, MakeUniformKey("sTexture"), program);
}

namespace {

// The shadow-quality index of a view: low 0 to ultra 3, -1 without one.
int32_t VolumetricShadowQuality(const ShaderEffectSet& effects)
{
    // Checked from low upwards and the first match wins: a set with both low and high gives 0.
    if (effects.Has(kEffectShadowsQualityLow))
        return 0;
    if (effects.Has(kEffectShadowsQualityMed))
        return 1;
    if (effects.Has(kEffectShadowsQualityHigh))
        return 2;
    if (effects.Has(kEffectShadowsQualityUltra))
        return 3;
    return -1;
}

// The z over w an inverse projection gives for a normalised depth.
float ViewDepthAt(const Matrix44& inverseProjection, float ndcDepth)
{
    // Multiplies the point (0, 0, ndcDepth, 1), so only the z and w rows' last two columns matter.
    // For a standard GL perspective with near 1 and far 3, m[10] is 0, m[14] is -1, m[11] is -1/3
    // and m[15] is 2/3: depth -1 gives -1 / 1 = -1 and depth 1 gives -1 / (1/3) = -3. A zero w
    // gives 0 instead of a division by zero.
    const float* m = inverseProjection.m;
    const float z = ndcDepth * m[10] + m[14];
    const float w = ndcDepth * m[11] + m[15];
    return w != 0.0f ? z / w : 0.0f;
}

// Makes `held` a target of `size` with the given attachments unless it is one already.
bool EnsureVolumetricTarget(RenderTargetSet& set, RenderTargetPtr& held, const char* name, uint32_t width,
                            uint32_t height, const TextureDesc* colour, const TextureDesc* depth)
{
    // The size alone decides whether a held target is kept; the descriptions are used only when
    // one is made.
    if (held && held->Width() == width && held->Height() == height)
        return true;
    // Handed back before the new one is asked for, so the effect does not hold the old and the new
    // size at once.
    if (held)
        set.Release(held);
    held.Reset();
    // The colour description gives the target its size even without a colour attachment; a
    // depth attachment the target does not have keeps an empty description.
    TextureDesc colourDesc = colour != nullptr ? *colour : TextureDesc {};
    // The descriptions passed in are copied from the full-size scene textures, so their size must
    // be overwritten here.
    colourDesc.width = width;
    colourDesc.height = height;
    TextureDesc depthDesc;
    if (depth != nullptr) {
        depthDesc = *depth;
        depthDesc.width = width;
        depthDesc.height = height;
    }
    held = set.Acquire(name, GL_TEXTURE_2D, colourDesc, colour != nullptr ? 1 : 0, depthDesc);
    // On failure `held` is left empty, which makes the next call try again.
    return bool(held);
}

// Clamping makes a lookup just past the border read the edge texel instead of wrapping round to
// the opposite side of the image.
void ClampNearest(GpuTexture* texture)
{
    if (texture == nullptr)
        return;
    SamplerState sampler;
    sampler.filter = 0;
    sampler.wrapS = sampler.wrapT = sampler.wrapR = SamplerState::kClampToEdge;
    texture->SetSamplerState(sampler, true);
}

// Gives null for no target and for a target without colour. DrawVolumetricQuad skips null
// textures, so the result can be put straight into its sampler list.
GpuTexture* FirstColourOf(FrameBuffer* target)
{
    return target != nullptr && !target->GetColourTextures().IsEmpty() ? target->GetColourTextures()[0] : nullptr;
}

} // namespace

// Draws one full-target quad with `program`. The target must not be null, and the program's own
// uniforms must already be set, since only the samplers and the three effects below are supplied
// here. If the quad's buffers cannot be made, nothing is drawn and the caller is not told.
void ForwardPass::DrawVolumetricQuad(Renderer& renderer, RenderContext& context, const DrawState& base, FrameBuffer* target,
                                     ShaderProgram& program, const DepthStencilState* depth,
                                     std::initializer_list<VolumetricSampler> samplers, const ShaderEffectSet& effects)
{
    if (!m_overlayQuad) {
        m_overlayQuad = std::make_unique<GpuBufferPair>();
        if (!m_overlayQuad->CreateBuffers()) {
            m_overlayQuad.reset();
            return;
        }
    }
    DrawState state;
    state.CopyFrom(base);
    TargetState& targetState = state.MutableTargetState();
    // The base state's viewport is the scene's, which would not fit the half-size targets, so it
    // is replaced with the target's own size.
    ViewportRect rect {0, 0, int32_t(target->Width()), int32_t(target->Height()), 0.0f, 1.0f};
    targetState.SetViewports(&rect, 1);
    targetState.SetFrameBuffer(context, target);
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.program = &program;
    pipeline.blend = StockStates::OpaqueBlend();
    pipeline.depthStencil = depth;
    pipeline.raster = StockStates::FillNoCullNoMultisample();
    // Units are numbered over the textures actually present: with a null first sampler, the second
    // one takes unit 0. Each is bound by its uniform's location, so the shift does not disturb the
    // program.
    int32_t unit = 0;
    for (const VolumetricSampler& sampler : samplers) {
        if (sampler.texture == nullptr)
            continue;
        pipeline.AddTexture(unit++, sampler.texture, program.GetUniformLocation(MakeUniformKey(sampler.name)), nullptr);
    }
    // The sun's direction and colours, and the shadow atlas with its cascades, reach the program
    // as they reach the scene's own programs.
    // These programs come from the source cache, not through a pass slot, so their blocks are
    // tied to the effects' binding points here.
    ShaderEffectRegistry& registry = renderer.Effects();
    EffectDraw draw {pipeline, program, effects};
    // The lookup scale is one of the three, so the size given to SetViewport before this call is
    // the one that this quad is drawn with.
    for (uint32_t id : {uint32_t(kEffectSunlightDirectLighting), uint32_t(kEffectSunlightShadows),
                        uint32_t(kEffectViewportlookupscale)}) {
        registry.BindUniformBlocks(id, program);
        (void)registry.Effect(id).Apply(draw);
    }
    // Assigned anew for each draw because the one quad serves several programs, whose attributes
    // can differ.
    m_overlayQuad->layout.Assign(&program.Attributes(), &m_overlayQuad->positionUv);
    state.SetVertexLayout(&m_overlayQuad->layout);
    context.ApplyDrawState(state);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    state.Release();
}

// Runs in stages: copy the scene, then either march straight into it, or downsample the depth,
// march at half size, blur if asked and composite. True only when the scattering was drawn; each
// failed check or allocation returns false before the first quad, so the scene is then left as it
// was.
bool ForwardPass::DrawVolumetrics(Renderer* renderer, RenderContext& context, const DrawState& drawState,
                                  const ShaderEffectSet& effects, const RenderView& view)
{
    FrameBuffer* scene = drawState.target ? drawState.target->frameBuffer : nullptr;
    if (renderer == nullptr || scene == nullptr || !effects.Has(kEffectVolumetricScattering)
        || (view.flags & RenderView::kNoEnvironment) != 0)
        return false;
    auto& effect = renderer->Effects().EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    if (!effect.IsComplete() || !effects.Has(kEffectSunlightDirectLighting) || !effects.Has(kEffectSunlightShadows))
        return false;
    // A copy taken before UpdateValues, and the sky term and the blur falloff below read it. MieG
    // and ScatteringParameters are asked after the update instead.
    const std::array<float, 8> current = effect.Values();
    if (current[0] == 0.0f || current[1] == 0.0f)
        return false;
    effect.UpdateValues(FrameClock::Global().NowMilliseconds(), renderer->Effects().Requested().Has(kEffectTransitions));

    // The targets: the scene resolved, and in half resolution the half-size depth and images.
    GpuTexture* sceneColour = FirstColourOf(scene);
    GpuTexture* sceneDepth = scene->GetDepthTexture();
    if (sceneColour == nullptr || sceneDepth == nullptr)
        return false;
    RenderTargetSet& targets = renderer->SharedTargets();
    const TextureDesc colourDesc = sceneColour->Desc();
    const TextureDesc depthDesc = sceneDepth->Desc();
    GpuTexture* resolvedDepth = effect.resolvedTarget ? effect.resolvedTarget->GetDepthTexture() : nullptr;
    // The sample count is compared as well as the size, so a scene going from 1 to 4 samples at
    // the same size still gets a new target.
    const bool remade = resolvedDepth == nullptr || resolvedDepth->Desc().width != depthDesc.width
                        || resolvedDepth->Desc().height != depthDesc.height
                        || resolvedDepth->Desc().samples != depthDesc.samples;
    if (remade) {
        if (effect.resolvedTarget)
            targets.Release(effect.resolvedTarget);
        effect.resolvedTarget = targets.Acquire("ResolvedRT", GL_TEXTURE_2D, colourDesc, 1, depthDesc);
        // The effect's pointer is empty at this point, so `remade` comes out true on the next call
        // and the target is asked for again.
        if (!effect.resolvedTarget)
            return false;
        ClampNearest(FirstColourOf(effect.resolvedTarget.Get()));
        ClampNearest(effect.resolvedTarget->GetDepthTexture());
    }
    FrameBuffer& resolved = *effect.resolvedTarget;
    // The division rounds down, 1921 giving 960, and the lower bound keeps a scene one pixel wide
    // or high from asking for a target of size 0.
    const uint32_t halfWidth = std::max(1u, scene->Width() / 2);
    const uint32_t halfHeight = std::max(1u, scene->Height() / 2);
    if (effect.halfResolution) {
        // The depth target has no colour attachment and the two images have no depth. The chain
        // stops at the first one that cannot be made.
        const bool made = EnsureVolumetricTarget(targets, effect.halfDepthTarget, "HalfResDepthRT", halfWidth, halfHeight,
                                                 nullptr, &depthDesc)
                          && EnsureVolumetricTarget(targets, effect.halfTarget1, "HalfResVolumetricsRT1", halfWidth,
                                                    halfHeight, &colourDesc, nullptr)
                          && EnsureVolumetricTarget(targets, effect.halfTarget2, "HalfResVolumetricsRT2", halfWidth,
                                                    halfHeight, &colourDesc, nullptr);
        if (!made)
            return false;
        ClampNearest(effect.halfDepthTarget->GetDepthTexture());
    } else {
        // Full resolution uses none of the half-size targets, so they go back to the shared set
        // instead of staying reserved.
        for (RenderTargetPtr* held : {&effect.halfDepthTarget, &effect.halfTarget1, &effect.halfTarget2}) {
            if (*held)
                targets.Release(*held);
            held->Reset();
        }
    }
    const bool multisampled = resolved.GetDepthTexture() != nullptr && resolved.GetDepthTexture()->Desc().samples > 1;
    const int32_t quality = VolumetricShadowQuality(effects);
    // The programs are rebuilt when the sample kind, the shadow quality or the resolution mode
    // differs from what the effect records.
    if (multisampled != effect.multisampledSource || quality != effect.shadowQuality
        || effect.halfResolution != effect.rayMarchScatteringOnly) {
        // Written before the build, which is passed only the dither size.
        effect.multisampledSource = multisampled;
        effect.shadowQuality = quality;
        if (!renderer->BuildVolumetricPrograms(effect.DitherSize()) || !effect.IsComplete())
            return false;
        // Counts only builds that succeeded and left the effect complete.
        ++m_volumetricProgramBuilds;
    }

    // What the programs read of the view.
    effect.viewMatrix = view.camera.view;
    // Inverse works in place, so the member holds the plain view-projection only until the next
    // statement.
    effect.inverseViewProjection = view.camera.viewProjection;
    (void)Matrix44::Inverse(effect.inverseViewProjection);
    effect.cameraPosition = Vector3f {view.camera.eye.x, view.camera.eye.y, view.camera.eye.z};
    Matrix44 inverseProjection = view.camera.projection;
    (void)Matrix44::Inverse(inverseProjection);
    // GL's normalised depth runs from -1 at the near plane to 1 at the far plane.
    const float nearDepth = ViewDepthAt(inverseProjection, -1.0f);
    const float farDepth = ViewDepthAt(inverseProjection, 1.0f);
    // Holds near * far, near - far, far and 1 / far. With the depths -1 and -3 of a standard
    // perspective with planes 1 and 3 that is {3, 2, -3, -0.333}. The last term falls back to 0
    // when far is 0.
    effect.zBufferParams = {nearDepth * farDepth, nearDepth - farDepth, farDepth, farDepth != 0.0f ? 1.0f / farDepth : 0.0f};

    // The scene resolved to single-sampled colour and depth the programs can read.
    context.SetFrameBuffer(scene);
    // The later quads that write to the scene read this copy, because sampling a texture that is
    // being rendered into is undefined in GL. It must therefore come before the first of them.
    context.CopyFrameBuffer(&resolved, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    auto& lookupScale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    const float sceneWidth = float(scene->Width());
    const float sceneHeight = float(scene->Height());
    GpuTexture* resolvedColour = FirstColourOf(&resolved);
    GpuTexture* resolvedDepthTexture = resolved.GetDepthTexture();
    GpuTexture* halfDepth = effect.halfResolution ? effect.halfDepthTarget->GetDepthTexture() : nullptr;
    // The lookup scale follows the stages: scene size for the depth downsample, half size for the
    // march and the blurs, scene size again for the composite. For a 1920 by 1080 scene the half
    // size is 960 by 540.
    if (effect.halfResolution) {
        lookupScale.SetViewport(sceneWidth, sceneHeight);
        // The always-pass test lets each fragment replace the depth left from an earlier frame.
        // Turning the test off would not do, since GL then writes no depth at all.
        DrawVolumetricQuad(*renderer, context, drawState, effect.halfDepthTarget.Get(), *effect.depthDownsampleProgram,
                           StockStates::DepthAlways(), {{"sDepthTex", resolvedDepthTexture}}, effects);
        lookupScale.SetViewport(float(halfWidth), float(halfHeight));
    }

    ShaderProgram& march = *effect.rayMarchProgram;
    const std::array<float, 4> mieG = effect.MieG();
    const float skyG = current[6];
    // Terms of g worked out once here instead of per pixel: g = 0.5 gives 0.75, 1.25 and 1.0,
    // followed by the fixed fourth value.
    const std::array<float, 4> mieSky {1.0f - skyG * skyG, 1.0f + skyG * skyG, 2.0f * skyG, 0.7853982f};
    const std::array<float, 4> scattering = effect.ScatteringParameters();
    march.SetUniformMat4ByName(MakeUniformKey("uViewMatrix"), effect.viewMatrix.m, false);
    march.SetUniformMat4ByName(MakeUniformKey("uInvViewProjMatrix"), effect.inverseViewProjection.m, false);
    march.SetUniformVec3(MakeUniformKey("uCameraPosition"), &effect.cameraPosition.x);
    march.SetUniformVec4(MakeUniformKey("uZBufferParams"), effect.zBufferParams.data());
    march.SetUniformInt(MakeUniformKey("uSampleCount"), effect.stepCount);
    march.SetUniformVec4(MakeUniformKey("uMieGSky"), mieSky.data());
    march.SetUniformVec4(MakeUniformKey("uMieG"), mieG.data());
    march.SetUniformVec4(MakeUniformKey("uVolumetricScatteringParameters"), scattering.data());
    march.SetUniformVec3(MakeUniformKey("uVolumetricLitFogColour"), effect.parameters.litFogColour.data());
    march.SetUniformVec3(MakeUniformKey("uVolumetricUnlitFogColour"), effect.parameters.unlitFogColour.data());
    // At half size the march fills its own image and gets no scene colour. At full size it writes
    // over the scene with opaque blending, so it also needs the copied colour to combine its
    // result with.
    if (effect.halfResolution)
        DrawVolumetricQuad(*renderer, context, drawState, effect.halfTarget1.Get(), march, StockStates::DepthOff(),
                           {{"sDepthTex", halfDepth}, {"sDitherTex", effect.ditherTexture.Get()}}, effects);
    else
        DrawVolumetricQuad(*renderer, context, drawState, scene, march, StockStates::DepthOff(),
                           {{"sSourceTex", resolvedColour}, {"sDepthTex", resolvedDepthTexture},
                            {"sDitherTex", effect.ditherTexture.Get()}},
                           effects);

    if (effect.halfResolution) {
        if (effect.blur) {
            ShaderProgram& blur = *effect.blurProgram;
            const UniformKey direction = MakeUniformKey("uBilateralBlurDirectionAndDepthFalloff");
            // Horizontal step from image 1 into image 2, one texel at a time: 1 / 960 for a half
            // width of 960. The vertical step then goes from image 2 back into image 1, so the
            // composite reads image 1 whether or not the blur ran.
            blur.SetUniformFloat4(direction, 1.0f / float(halfWidth), 0.0f, current[7], 0.0f);
            DrawVolumetricQuad(*renderer, context, drawState, effect.halfTarget2.Get(), blur, StockStates::DepthOff(),
                               {{"sSourceTex", FirstColourOf(effect.halfTarget1.Get())}, {"sDepthTex", halfDepth}}, effects);
            // The same program serves both directions, so this may be set only after the
            // horizontal quad has been drawn.
            blur.SetUniformFloat4(direction, 0.0f, 1.0f / float(halfHeight), current[7], 0.0f);
            DrawVolumetricQuad(*renderer, context, drawState, effect.halfTarget1.Get(), blur, StockStates::DepthOff(),
                               {{"sSourceTex", FirstColourOf(effect.halfTarget2.Get())}, {"sDepthTex", halfDepth}}, effects);
        }
        lookupScale.SetViewport(sceneWidth, sceneHeight);
        ShaderProgram& composite = *effect.compositeProgram;
        composite.SetUniformVec4(MakeUniformKey("uZBufferParams"), effect.zBufferParams.data());
        composite.SetUniformVec3(MakeUniformKey("uVolumetricLitFogColour"), effect.parameters.litFogColour.data());
        composite.SetUniformVec3(MakeUniformKey("uVolumetricUnlitFogColour"), effect.parameters.unlitFogColour.data());
        // Opaque blending replaces the scene's pixels, so the copied scene colour is passed in
        // along with the half-size image.
        DrawVolumetricQuad(*renderer, context, drawState, scene, composite, StockStates::DepthOff(),
                           {{"sSourceTex", resolvedColour},
                            {"sDepthTex", resolvedDepthTexture},
                            {"sHalfResSourceTex", FirstColourOf(effect.halfTarget1.Get())},
                            {"sHalfResDepthTex", halfDepth}},
                           effects);
    }
    // Reached on both paths, so what is drawn next finds the scene's size in the lookup scale.
    lookupScale.SetViewport(sceneWidth, sceneHeight);
    ++m_volumetricDraws;
    return true;
}

void ForwardPass::DrawRefractionImage(Renderer* renderer, RenderContext& context, FrameBuffer& refraction,
                                      const DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
                                      RenderItemLists& lists, bool occlusion, const VisibilityPredicate& visible)
{
    // While the image is drawn the view's lookups address the refraction target, and water
    // drawn into it (there is none in these buckets, but its programs read the flags) leaves its
    // reflection and refraction terms out.
    ViewportLookupScaleEffect* lookupScale = nullptr;
    // These starting values are never put back: without a renderer there is no scale to restore.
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
        // Copied from `into`, not from drawState, to keep the refraction target and its viewport.
        StateCopy blendedInto(into.Get(), StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, blendedInto.Get(), effects, view, lists, 2, occlusion, visible);
    }
    // Must be set back before Draw goes on to bucket 5, or the water in the scene itself would
    // lose its reflection and refraction.
    WaterFeatureFlags() = kSceneWaterFlags;
    if (lookupScale != nullptr)
        lookupScale->SetViewport(previousWidth, previousHeight);

    // Comes last because the layers are derived from layer 0, which has to be finished by then.
    if (effects.Has(kEffectTransblurency))
        BlurRefractionLayers(renderer, context, refraction);
}

void ForwardPass::BlurRefractionLayers(Renderer* renderer, RenderContext& context, FrameBuffer& refraction)
{
    // Each layer is the one before it blurred further, so that materials can pick how blurred
    // the scene behind them looks by the layer they read.
    GpuTexture* colour = refraction.GetColourTextures().IsEmpty() ? nullptr : refraction.GetColourTextures()[0];
    PostProcessStage* stage = renderer != nullptr ? renderer->PostProcessing() : nullptr;
    // Only a 2D array texture has layers to blur into; with any other kind the refraction image
    // stays sharp.
    if (colour == nullptr || colour->Target() != GL_TEXTURE_2D_ARRAY || stage == nullptr)
        return;
    GaussianBlur& blur = stage->Chain().Gaussian();
    const int32_t layers = int32_t(colour->Desc().depth);
    // Starts at 1, since layer 0 is the sharp image. With four layers, layer 1 reads 0 with 2.0,
    // layer 2 reads 1 with 4.0 and layer 3 reads 2 with 6.0, so the order cannot be reversed.
    for (int32_t layer = 1; layer < layers; ++layer) {
        refraction.SelectLevelLayer(0, 0, layer);
        blur.Run(context, &refraction, *colour, 1, layer - 1, 2.0f * float(layer));
    }
    // Attaches the sharp layer again, or the next copy into this target would land in the last
    // blurred one. A single layer never left 0.
    if (layers > 1)
        refraction.SelectLevelLayer(0, 0, 0);
}

// A missing device or context drops the steps that need one (overlay, scattering, refraction,
// final copy), while the buckets are still drawn.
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
        // Unlike the other buckets this one ignores occlusion, and it is sorted by plain key
        // because the result of alpha blending depends on the order of drawing.
        StateCopy blended(drawState, StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        std::vector<RenderItemEntry>& entries = lists.Bucket(Id(), 3).entries;
        SortByKey(entries);
        DrawAll(entries, renderer, blended.Get(), view, Id(), effects);
    }

    if (context != nullptr) {
        // The scattering follows the sky so that it also covers the sky's pixels, and both come
        // before the refraction copy so that water shows them too.
        DrawSkyOverlay(renderer, *context, drawState, effects);
        DrawVolumetrics(renderer, *context, drawState, effects, view);
    }

    // The scene behind the water, before the water draws over it.
    FrameBuffer* target = drawState.target ? drawState.target->frameBuffer : nullptr;
    FrameBuffer* refraction = RefractionFrameBuffer(renderer, effects);
    if (refraction != nullptr && context != nullptr) {
        // The copy reads from the framebuffer that is current, so the scene's is set first.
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

        // Water is drawn only after its refraction image is complete, since it samples it.
        SortAndDraw(*this, renderer, opaque.Get(), effects, view, lists, 5, occlusion, visible);
    }
    {
        // Last of the buckets, so these surfaces blend over the water as well.
        StateCopy blended(drawState, StockStates::AlphaBlend(), StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, blended.Get(), effects, view, lists, 2, occlusion, visible);
    }

    // Taken after the last bucket, so the water and the translucent surfaces are already drawn by
    // then.
    if (copyTexture != nullptr && context != nullptr && target != nullptr)
        context->CopyFramebufferToTexture(copyTexture, 0, 0, 0, int32_t(target->Width()),
                                          int32_t(target->Height()));
}

} // namespace hvn
