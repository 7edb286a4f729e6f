/*
 * Passes the water steps of a scene view on to WaterViews when the host has water; SetUpWater and
 * RenderWaterViews share the context's water state, so what the set-up leaves there reaches the
 * render.
 */
#include "renderer/sceneview/SceneView.h"

#include "core/Frustum.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/water/WaterViews.h"

namespace hvn {

void SceneView::SetUpWater(SceneViewHost& host, const SceneViewInput& input)
{
    WaterViewHost* water = host.Water(input);
    if (water == nullptr)
        return;
    Frustum frustum;
    Frustum::FromMatrices(frustum, input.camera.view, input.camera.projection);
    WaterViews::SetUp(*water, input.context->water, input.camera, frustum);
}

void SceneView::RenderWaterViews(SceneViewHost& host, const SceneViewInput& input)
{
    WaterViewHost* water = host.Water(input);
    if (water == nullptr)
        return;
    // The effect set is dereferenced unchecked, so input.effects must be set whenever the host has
    // water.
    WaterViews::Render(*water, input.context->water, *input.effects);
}

} // namespace hvn
