/*
 * Feeds the sun's cascades from the scene view's input. UpdateSun and RenderSunCascades each ask
 * the host for its sun side and do nothing without one; both work on the sun-shadow state kept in
 * the context, so what the update leaves there is what the render gets.
 */
#include "renderer/sceneview/SceneView.h"

#include "core/Frustum.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/shadows/SunShadowViews.h"

namespace hvn {

namespace {

SunShadowViews::ViewInput SunViewInput(const SceneViewInput& input)
{
    SunShadowViews::ViewInput view;
    view.camera = input.camera;
    view.lastCamera = input.context->views[0].transforms;
    Frustum::FromMatrices(view.frustum, input.camera.view, input.camera.projection);
    // Without a scene root the input's split scale is ignored.
    view.splitScale = input.sceneRoot != nullptr ? input.shadowSplitScale : 1.0f;
    return view;
}

} // namespace

void SceneView::UpdateSun(SceneViewHost& host, const SceneViewInput& input)
{
    if (SunShadowHost* sun = host.SunShadows(input))
        SunShadowViews::Update(*sun, input.context->sunShadows, SunViewInput(input));
}

void SceneView::RenderSunCascades(SceneViewHost& host, const SceneViewInput& input)
{
    SunShadowHost* sun = host.SunShadows(input);
    if (!sun)
        return;
    SunShadowState& state = input.context->sunShadows;
    (void)SunShadowViews::Render(*sun, state, SunViewInput(input), state.block);
}

} // namespace hvn
