/*
 * Places the world view on each tick, decides whether that tick casts a pick ray or offers the
 * earlier picks again, and on each frame layers world, character overlays, black bars and children
 * in that order. Update stores the bar sizes that DrawWith paints and the pointer position that
 * later ticks compare with. Draw wraps the canvas in a painter for DrawWith, then lets the
 * container draw the children. Update and DrawWith reach the application through Services and do
 * nothing when it answers null.
 */
#include "ui/WorldViewComponent.h"

#include "ui/ComponentDraw.h"
#include "ui/ComponentServices.h"
#include "ui/EntityOverlay.h"
#include "ui/InterfaceStore.h"
#include "ui/OverheadIconPass.h"
#include "ui/OverlayPainter.h"
#include "ui/WorldViewServices.h"

#include <algorithm>

namespace hvn {

WorldViewComponent::WorldViewComponent(InterfaceStore* store, uint16_t contentKind)
    : ContainerComponent(store, contentKind)
{
}

WorldViewComponent::~WorldViewComponent() = default;

WorldViewServices* WorldViewComponent::Services() const
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    return services != nullptr ? services->WorldViewLink() : nullptr;
}

void WorldViewComponent::Update(int32_t absoluteX, int32_t absoluteY, bool, bool, bool inside, uint8_t frameFlag)
{
    WorldViewServices* services = Services();
    if (services == nullptr)
        return;
    const bool lastTick = frameFlag != 0;
    if (lastTick)
        services->SetCurrentWorldView(self.Lock());
    const int32_t w = computedWidth;
    const int32_t h = computedHeight;
    services->SetSceneViewRect({ absoluteX, absoluteY, w, h });
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    services->MaxViewSize(maxWidth, maxHeight);
    // Subtracted in 64 bits so that extreme sizes cannot overflow, then clamped: a width of 1000
    // against a largest view of 800 gives 200, a width of 600 gives 0.
    barWidth = int32_t(std::max<int64_t>(0, int64_t(w) - maxWidth));
    barHeight = int32_t(std::max<int64_t>(0, int64_t(h) - maxHeight));

    if (!inside)
        return;
    // The last tick is left out because it either picks afresh or, while the menu shows options,
    // only keeps the highlights.
    const bool gather = !lastTick && !services->MenuOpen();
    if (services->MenuShowsOptions()) {
        services->KeepSceneHighlights();
    } else {
        float px = lastPointerX;
        float py = lastPointerY;
        const bool queued = services->TickPointer(px, py);
        // A pick casts a ray into the scene: only for a moved pointer, or once a frame.
        if ((queued && (px != lastPointerX || py != lastPointerY)) || lastTick) {
            // Remembered before WindowToCanvas changes px and py in place, because later ticks
            // compare in window units.
            lastPointerX = px;
            lastPointerY = py;
            services->WindowToCanvas(px, py);
            services->PickInWorldView(int32_t(px) - absoluteX, int32_t(py) - absoluteY, w, h);
            return;
        }
    }
    if (gather)
        services->OfferPickOptions();
}

void WorldViewComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity)
{
    {
        Canvas2DOverlayPainter painter(pass.canvas);
        DrawWith(painter, x, y);
    }
    // A world view is a layer like any other: what it holds is drawn over the world.
    ContainerComponent::Draw(pass, x, y, opacity);
}

void WorldViewComponent::DrawWith(OverlayPainter& painter, int32_t x, int32_t y)
{
    WorldViewServices* services = Services();
    if (services == nullptr)
        return;
    // With the switch off not even the bars are painted. Clearing the scene's flag keeps a later
    // full-window frame from discarding queued drawing on the strength of an old world image.
    if (!services->WorldViewSwitch()) {
        if (services->HasScene())
            services->ClearSceneWorldDrawn();
        return;
    }
    if (!services->HasScene())
        return;
    const int32_t w = computedWidth;
    const int32_t h = computedHeight;
    ViewRect rect { x, y, w, h };
    services->CanvasRectToWindow(rect);

    const bool worldLoaded = services->WorldLoaded();
    if (worldLoaded) {
        int32_t windowWidth = 0;
        int32_t windowHeight = 0;
        services->WindowSizeInCanvas(windowWidth, windowHeight);
        // The world will cover what was queued before it: drawing it first would be wasted.
        if (x == 0 && y == 0 && w == windowWidth && h == windowHeight && services->SceneWorldDrawn())
            painter.DiscardPending();
        else
            painter.FlushIfPending();
        const float factor = services->RenderFactor();
        // Scaled after the move to window units and cut to whole numbers: at 0.5 an x of 101
        // becomes 50.
        if (factor != 1.0f) {
            rect.x = int32_t(float(rect.x) * factor);
            rect.y = int32_t(float(rect.y) * factor);
            rect.width = int32_t(float(rect.width) * factor);
            rect.height = int32_t(float(rect.height) * factor);
        }
        services->RenderWorld(rect);
    }
    painter.FlushIfPending();

    EntityOverlay* overlay = services->Overlay();
    if (worldLoaded && overlay != nullptr && overlay->enabled) {
        // -1 stands for a height not yet known; it is asked for again on each such frame until the
        // font answers.
        if (overlay->textHeight == -1) {
            int32_t height = 0;
            if (services->OverlayTextHeight(height))
                overlay->textHeight = height;
        }
        // The overlays draw in canvas units, so they take the unscaled component rectangle and not
        // rect.
        const ViewRect view { x, y, w, h };
        overlay->BeginFrame(painter, view);
        overlay->active = true;
        if (OverheadIconPass* pass = services->IconPass()) {
            pass->SetViewport(view);
            services->VisitCharacters(*pass);
            pass->DrawIconRecords(painter);
        }
        overlay->EndFrame();
    }

    if (barWidth > 0) {
        // With a width of 1000 and an excess of 200 the bars cover 0 to 99 and 900 to 999, counted
        // from x.
        const int32_t left = barWidth >> 1;
        const int32_t right = barWidth / 2;
        if (left > 0)
            painter.FillRectAlpha(x, y, left, h, kBarColour);
        if (right > 0)
            painter.FillRectAlpha(x + w - right, y, right, h, kBarColour);
    }
    if (barHeight > 0) {
        const int32_t top = barHeight >> 1;
        const int32_t bottom = barHeight / 2;
        if (top > 0)
            painter.FillRectAlpha(x, y, w, top, kBarColour);
        if (bottom > 0)
            painter.FillRectAlpha(x, y + h - bottom, w, bottom, kBarColour);
    }
    services->SetWorldViewDrawn();
}

} // namespace hvn
