/*
 * Lends the renderer to the point-light shadow code for one scene view render. Bind stores plain
 * pointers to the render's context, root and effect set, so these must live for as long as faces
 * are walked and drawn. WalkFace marks and collects what a face can see, and DrawFace later has
 * the context's secondary renderer draw it through the light's own pass for that face. The two
 * meet through the frame stamp and the walk index, which must be the same in both.
 */
#include "renderer/sceneview/RendererPointLightShadowHost.h"

#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneNode.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShadowEffects.h"

#include <algorithm>
#include <iterator>

namespace hvn {

RendererPointLightShadowHost::RendererPointLightShadowHost(Renderer& renderer) : m_renderer(renderer) {}

bool RendererPointLightShadowHost::Bind(SceneRenderState& context, SceneNode* root, ShaderEffectSet& effects,
                                        int32_t frameStamp)
{
    // Stored before the atlas is looked at, so a false result still leaves the new render bound.
    m_context = &context;
    m_root = root;
    m_effects = &effects;
    m_frameStamp = frameStamp;
    const PointLightShadowAtlas* atlas = m_renderer.PointLightAtlas();
    // An atlas with a target but no grid is refused as well.
    return atlas != nullptr && atlas->Target() && atlas->Grid() != nullptr;
}

void RendererPointLightShadowHost::ClearAtlas(uint32_t side)
{
    PointLightShadowAtlas* atlas = m_renderer.PointLightAtlas();
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!context || !atlas || !atlas->Target())
        return;
    ClearShadowTile(*context, atlas->Target().Get(), ViewportRect {0, 0, int32_t(side), int32_t(side), 0.0f, 1.0f},
                    false);
}

void RendererPointLightShadowHost::SetFacePassEffect(bool on)
{
    // Works on the bound view's own effect set, the one DrawFace passes to the secondary renderer,
    // so a change here reaches the faces drawn after it.
    if (!m_effects)
        return;
    if (on)
        m_effects->Set(kEffectPointLightShadowsPass);
    else
        m_effects->Clear(kEffectPointLightShadowsPass);
}

bool RendererPointLightShadowHost::SceneHasContent() const
{
    // A cheap test of the root alone: an owner or one child is enough, and what the children hold
    // is not looked at.
    return m_root != nullptr && (m_root->owner != nullptr || !m_root->Children().empty());
}

void RendererPointLightShadowHost::WalkFace(const Frustum& faceFrustum, const SceneVisibilityTest& test,
                                            std::vector<SceneDrawRecord>& records)
{
    if (!m_root)
        return;
    const SceneWalk walk(records, m_frameStamp, faceFrustum, PointLightShadows::kFaceWalkIndex,
                         PointLightShadows::kFaceWalkIndex, test);
    walk.Enter(*m_root);
}

void RendererPointLightShadowHost::DrawFace(const PointLightFaceDraw& face)
{
    PointLightShadowAtlas* atlas = m_renderer.PointLightAtlas();
    // The face number must be checked before it indexes the light's passes: 0 to 5 are the six
    // sides of the cube.
    if (!m_context || !m_effects || !atlas || !atlas->Target() || face.allocation == nullptr || face.face >= 6)
        return;
    PointLightShadowFacePass* pass = face.allocation->facePasses[face.face].get();
    if (pass == nullptr)
        return;
    // What the pass fits and draws the face with; it lives through the run below.
    PointLightFaceView faceView;
    faceView.view = face.camera.view;
    faceView.nearDepth = 0.1f;
    faceView.farDepth = face.range;
    std::copy(std::begin(face.camera.viewProjection.m), std::end(face.camera.viewProjection.m),
              faceView.transform.begin());
    faceView.position = face.position;
    faceView.tile = face.rectangle;
    faceView.target = atlas->Target();
    pass->SetFaceView(&faceView);

    hvn::RenderView view;
    view.camera = face.camera;
    Frustum::FromMatrices(view.frustum, face.camera.view, face.camera.projection);
    view.AddViewport(face.rectangle);
    view.target = atlas->Target();
    // Turns off the colour clear that a new view starts with, because the target is the whole
    // atlas and other faces' squares lie in it too.
    view.clearFlags = 0;
    view.submissionFlags = RenderSubmission::kFlagShadow;
    view.AddPass(pass);
    {
        // Every face of this render walked under the same index before any was drawn, so the
        // collection files the nodes any face's walk accepted; what lies outside this face is
        // clipped by its camera.
        const SecondaryWalkScope walk(*m_context, m_frameStamp, PointLightShadows::kFaceWalkIndex);
        m_context->secondaryRenderer.RenderView(m_context, view, m_root, *m_effects, 0);
    }
    view.RemoveLastPass();
    // The face view is a local, so the pass must drop its address before this method returns.
    pass->SetFaceView(nullptr);
}

bool RendererPointLightShadowHost::SupportsUniformBuffers() const
{
    return m_renderer.Capabilities().uniformBuffers;
}

void RendererPointLightShadowHost::UploadBlock(const PointLightShadowsBlock& block)
{
    auto& effect = m_renderer.Effects().EffectAs<PointLightShadowsEffect>(kEffectPointLightShadows);
    effect.Block().UpdateIfChanged(block.words.data());
}

} // namespace hvn
