/*
 * Forwards scale settings to the renderer's render resolution and keeps the canvas in step when
 * the viewport margins change. The forwarding methods each fetch the object through Target and
 * test it for null before use.
 */
#include "app/AppRenderResolution.h"

#include "app/Subsystems.h"
#include "renderer/RenderResolution.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"

namespace hvn {

RenderResolution* AppRenderResolution::Target() const
{
    return m_subsystems.renderer ? &m_subsystems.renderer->Resolution() : nullptr;
}

float AppRenderResolution::Scale() const
{
    // Reads back the requested scale, the counterpart of what SetScale hands over.
    const RenderResolution* resolution = Target();
    return resolution != nullptr ? resolution->RequestedScale() : 1.0f;
}

void AppRenderResolution::SetScale(float scale)
{
    if (RenderResolution* resolution = Target())
        resolution->SetRequestedScale(scale);
}

void AppRenderResolution::Update()
{
    if (RenderResolution* resolution = Target())
        resolution->Update();
}

void AppRenderResolution::SetTarget(int32_t target, bool divideByFactor)
{
    // Only a positive target names a height; the renderer would read anything else as a request
    // for its automatic height.
    if (target <= 0)
        return;
    if (RenderResolution* resolution = Target())
        resolution->SetScaleSetting(target, divideByFactor);
}

ScriptRenderResolution::Margins AppRenderResolution::WindowMarginsToCanvas() const
{
    const RenderResolution* resolution = Target();
    if (resolution == nullptr)
        return {};
    Margins edges;
    // This Scale() is the render resolution's own object, not the float returned by the method
    // above; it writes the insets into `edges`.
    resolution->Scale().WindowInsetsToCanvas(edges);
    return edges;
}

void AppRenderResolution::SetViewportMargins(const Margins& resolution, const Margins& canvas)
{
    RenderResolution* target = Target();
    if (target == nullptr)
        return;
    target->SetViewport({ resolution.left, resolution.top, resolution.right, resolution.bottom });
    // A non-null target already proves that the renderer exists. The size update comes last, once
    // both sets of margins are in place.
    Canvas2D& canvas2d = m_subsystems.renderer->Canvas();
    canvas2d.SetFixedCanvas({ canvas.left, canvas.top, canvas.right, canvas.bottom });
    canvas2d.UpdateViewportSize(true);
}

} // namespace hvn
