/*
 * Lends the sun cascade code the renderer's atlas, effects, clock and scene drawing for one
 * render. Bind stores borrowed pointers to the context, root and effects, and the later calls work
 * on them until the next Bind. A cascade takes two steps that must agree on the view index: the
 * walk stamps the nodes it reaches, then the draw renders the nodes carrying that stamp into the
 * shared atlas. The finished shadow data goes to the blocks of the sunlight shadows effect.
 */
#include "renderer/sceneview/RendererSunShadowHost.h"

#include "core/FrameClock.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "scene/RenderSubmission.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShadowEffects.h"

namespace hvn {

RendererSunShadowHost::RendererSunShadowHost(Renderer& renderer) : m_renderer(renderer) {}

bool RendererSunShadowHost::Bind(SceneRenderState& context, SceneNode* root, const ShaderEffectSet& effects,
                                 int32_t frameStamp)
{
    // These are stored before the atlas check, so even a false return leaves the host bound to
    // this render.
    m_context = &context;
    m_root = root;
    m_effects = &effects;
    m_frameStamp = frameStamp;
    ShadowMapAtlas* atlas = m_renderer.ShadowAtlas();
    if (!atlas || !atlas->Target())
        return false;
    const float strength = atlas->Settings().shadowStrength;
    // Both value slots get the same strength, so a setting of 0.5 reads 0.5 at either end of the
    // ramp.
    m_strength = ValueRamp<1> {0, {strength}, 0, {strength}};
    return true;
}

ShadowMapAtlas& RendererSunShadowHost::Atlas()
{
    // Dereferenced without a check: call this only when the renderer has an atlas, as after a Bind
    // that returned true.
    return *m_renderer.ShadowAtlas();
}

bool RendererSunShadowHost::SupportsDepthStencilTextures() const
{
    return m_renderer.Capabilities().depthTextures;
}

bool RendererSunShadowHost::TransitionsOn() const
{
    return m_effects && m_effects->Has(kEffectTransitions);
}

uint64_t RendererSunShadowHost::FrameTimeMs() const
{
    return FrameClock::Global().NowMilliseconds();
}

const Vec3Ramp& RendererSunShadowHost::SunDirectionTransition() const
{
    return m_renderer.Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting).State().sunDirection;
}

bool RendererSunShadowHost::CascadesDisabled() const
{
    const ShadowMapAtlas* atlas = m_renderer.ShadowAtlas();
    // Asks the renderer afresh rather than keeping Bind's answer, so an atlas target lost since
    // then is noticed.
    return !atlas || !atlas->Target();
}

void RendererSunShadowHost::ClearAtlas(bool colour)
{
    ShadowMapAtlas& atlas = Atlas();
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!context || !atlas.Target())
        return;
    // The cleared area is the whole atlas, not one cascade's tile: a size of 2048 gives the
    // rectangle 0, 0, 2048, 2048.
    const int32_t side = int32_t(atlas.AtlasSize());
    ClearShadowTile(*context, atlas.Target().Get(), ViewportRect {0, 0, side, side, 0.0f, 1.0f}, colour);
}

void RendererSunShadowHost::WalkCascade(const Frustum& cascadeFrustum, int32_t viewIndex,
                                        const SceneVisibilityTest& test, const Frustum& mainFrustum,
                                        std::vector<SceneDrawRecord>& records)
{
    if (!m_root)
        return;
    // DrawCascade looks for stamps under SunCasterTest::kFirstViewIndex plus the cascade's index,
    // so the walk must be given that same number.
    const SceneWalk walk(records, m_frameStamp, cascadeFrustum, viewIndex, viewIndex, test, &mainFrustum);
    walk.Enter(*m_root);
}

// The record list is ignored, because the drawing finds its nodes through the stamps left by
// WalkCascade.
void RendererSunShadowHost::DrawCascade(ShadowCascadePass& cascade, const std::vector<SceneDrawRecord>&)
{
    if (!m_context || !m_effects)
        return;
    ShadowMapAtlas& atlas = Atlas();
    hvn::RenderView view;
    view.target = atlas.Target();
    // No clear here: the viewport spans the atlas that the cascades share, so clearing would wipe
    // tiles already drawn. ClearAtlas does that separately.
    view.clearFlags = 0;
    const int32_t side = int32_t(atlas.AtlasSize());
    view.AddViewport({0, 0, side, side, 0.0f, 1.0f});
    view.camera = cascade.Fitted().viewTransforms;
    Frustum::Copy(view.frustum, cascade.Fitted().frustum);
    view.occlusionAllowed = 1;
    view.submissionFlags = RenderSubmission::kFlagShadow;
    view.AddPass(&cascade);
    {
        // The collection files the nodes this cascade's walk stamped.
        const SecondaryWalkScope walk(*m_context, m_frameStamp,
                                      SunCasterTest::kFirstViewIndex + cascade.CascadeIndex());
        m_context->secondaryRenderer.RenderView(m_context, view, m_root, *m_effects, 0);
    }
    view.RemoveLastPass();
}

void RendererSunShadowHost::UploadBlocks(const SunlightShadowsBlock& shadows, const Matrix44& sunlightView)
{
    auto& effect = m_renderer.Effects().EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows);
    effect.ShadowsBlock().UpdateIfChanged(shadows.words.data());
    effect.ViewTransformBlock().UpdateIfChanged(sunlightView.m);
}

} // namespace hvn
