/*
 * Files entity models into a submission's draw target and holds world icons back until they can be
 * drawn. BeginView stores the camera and size, empties both lists and opens the main view. Resolve
 * and Submit then apply the same test, an open view and the forward pass bit, to recognise it.
 */
#include "app/AppWorldEntityViews.h"

#include "renderer/passes/RendererPasses.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"

#include <algorithm>

namespace hvn {

void DeferredIconCanvas::Begin(int32_t windowWidth, int32_t windowHeight)
{
    m_width = windowWidth;
    m_height = windowHeight;
    m_clip = Clip {};
    m_draws.clear();
}

void DeferredIconCanvas::WindowSize(int32_t& width, int32_t& height) const
{
    width = m_width;
    height = m_height;
}

void DeferredIconCanvas::DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour)
{
    if (icon.IsValid())
        m_draws.push_back({icon, x1, y1, x2, y2, colour});
}

// `canvas` must not be this object, or drawing would append to the list being walked. A second
// call draws nothing.
void DeferredIconCanvas::Replay(WorldIconCanvas& canvas)
{
    for (const Draw& draw : m_draws)
        DrawIconInWindow(canvas, draw.icon, draw.x1, draw.y1, draw.x2, draw.y2, draw.colour);
    m_draws.clear();
}

// Only this resets the filed models; EndView leaves them and the icons in place, so both can still
// be used after closing.
void AppWorldEntityViews::BeginView(const CameraMatrices& camera, int32_t width, int32_t height)
{
    m_camera = camera;
    m_width = width;
    m_height = height;
    m_open = true;
    m_filed.clear();
    m_icons.Begin(width, height);
}

bool AppWorldEntityViews::Resolve(const RenderSubmission& submission, WorldViewInfo& view) const
{
    if (submission.target == nullptr)
        return false;
    view = WorldViewInfo {};
    view.flags = submission.flags & (WorldViewInfo::kFlagSecondary | WorldViewInfo::kFlagShadow);
    // Once the view is closed, even a forward-pass submission counts as secondary.
    const bool mainView = m_open && (submission.passMask & (uint32_t(1) << PassId::kForward)) != 0;
    view.flags |= mainView ? WorldViewInfo::kFlagOverlay : WorldViewInfo::kFlagSecondary;
    view.view = m_camera.view;
    view.projection = m_camera.projection;
    view.viewProjection = m_camera.viewProjection;
    view.viewportWidth = m_width;
    view.viewportHeight = m_height;
    return true;
}

void AppWorldEntityViews::Submit(Model& model, RenderSubmission& submission)
{
    if (submission.target == nullptr)
        return;
    submission.target->DrawModel(model);
    // Only the address is kept, without ownership; a model submitted twice is listed twice.
    if (m_open && (submission.passMask & (uint32_t(1) << PassId::kForward)) != 0)
        m_filed.push_back(&model);
}

bool AppWorldEntityViews::WasFiled(const Model* model) const
{
    return model != nullptr && std::find(m_filed.begin(), m_filed.end(), model) != m_filed.end();
}

} // namespace hvn
