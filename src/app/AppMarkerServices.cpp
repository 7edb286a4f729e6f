/*
 * Answers what markers ask of the client, mostly by passing the call on. Time comes from the
 * global frame clock, views, model submission and the icon canvas from the shared world views, and
 * the scene and model loading from optional hooks, which have a fallback when unset.
 */
#include "app/AppMarkerServices.h"

#include "app/AppWorldEntityViews.h"
#include "core/FrameClock.h"

namespace hvn {

namespace {

constexpr uint64_t kMarkerTickMs = 20;

} // namespace

uint64_t AppMarkerServices::NowMilliseconds() const
{
    return FrameClock::Global().NowMilliseconds();
}

int32_t AppMarkerServices::TickCount() const
{
    // Whole 20 ms steps, so 1050 ms gives tick 52; the mask keeps the low 31 bits, so the count
    // wraps to 0 instead of going negative.
    return int32_t((NowMilliseconds() / kMarkerTickMs) & 0x7FFFFFFF);
}

bool AppMarkerServices::ResolveView(RenderSubmission& submission, WorldViewInfo& view)
{
    return m_views.Resolve(submission, view);
}

void AppMarkerServices::SubmitModel(Model& model, RenderSubmission& submission)
{
    m_views.Submit(model, submission);
}

WorldIconCanvas* AppMarkerServices::IconCanvas()
{
    return m_views.IconCanvas();
}

SceneRef AppMarkerServices::CurrentScene()
{
    return m_hooks.currentScene ? m_hooks.currentScene() : SceneRef();
}

ArchiveStatus AppMarkerServices::LoadModelData(Model& model)
{
    return m_hooks.loadModel ? m_hooks.loadModel(model) : ArchiveStatus::NotFound;
}

} // namespace hvn
