/*
 * Draws a whole world map area shrunk into one component and moves the map's centre to the pointer
 * while the button is held. Draw and Update fetch the shared WorldMapState through the link on
 * each call and use its geometry only after ReadyState accepts it. Fit places the picture for
 * Draw, and TargetOf turns pointer fractions back into area tiles for Update. Area z grows
 * northwards while screen y grows downwards, so both paths flip the vertical axis.
 */
#include "ui/WorldMapOverviewComponent.h"

#include "renderer/canvas/Canvas2D.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"
#include "ui/WorldMapComponent.h"

#include <algorithm>

namespace hvn {

namespace {

// Null unless loading has finished and both area sides are positive, so callers can divide by the
// area size without testing it again.
WorldMapState* ReadyState(WorldMapLink* link)
{
    WorldMapState* state = link != nullptr ? link->State() : nullptr;
    if (state == nullptr || state->loadStage != WorldMapState::kReadyStage || state->areaWidth <= 0
        || state->areaHeight <= 0)
        return nullptr;
    return state;
}

} // namespace

WorldMapOverviewComponent::WorldMapOverviewComponent(InterfaceStore* store, uint16_t contentKind)
    : ContainerComponent(store, contentKind)
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    m_link = services != nullptr ? services->MapLink() : nullptr;
}

WorldMapOverviewFit WorldMapOverviewComponent::Fit(int32_t areaWidth, int32_t areaHeight, int32_t width,
                                                   int32_t height)
{
    WorldMapOverviewFit fit;
    if (areaWidth <= 0 || areaHeight <= 0)
        return fit;
    // A wider area fills the component's width and is centred vertically: 128 x 64 tiles in 100 x
    // 100 pixels give 100 x 50 at y = 25. A square area takes the other branch.
    const float e = float(areaHeight) / float(areaWidth);
    if (e < 1.0f) {
        fit.width = width;
        fit.height = int32_t(e * float(width));
        fit.y = (height - fit.height) >> 1;
    } else {
        fit.height = height;
        fit.width = int32_t(float(height) / e);
        fit.x = (width - fit.width) >> 1;
    }
    return fit;
}

void WorldMapOverviewComponent::TargetOf(const WorldMapState& state, float fx, float fy, int32_t& x, int32_t& z)
{
    const auto w = float(state.areaWidth);
    const auto h = float(state.areaHeight);
    const float a = w / h;
    if (a > 1.0f) {
        x = int32_t(w * fx);
        // Stretches the distance from the middle by the area's aspect, which undoes the
        // letterboxing in a square component. For a 128 x 64 area, fy = 0.625 gives g = 0.25 and z
        // = 16; a pointer in the bars ends at the nearer edge.
        const float g = (fy - 0.5f) * a;
        z = g > 0.5f ? 0 : int32_t((1.0f - std::max(g + 0.5f, 0.0f)) * h);
    } else if (a < 1.0f) {
        z = int32_t((1.0f - fy) * h);
        const float g = (fx - 0.5f) * (1.0f / a);
        x = g > 0.5f ? state.areaWidth : int32_t(w * std::max(g + 0.5f, 0.0f));
    } else {
        x = int32_t(w * fx);
        z = int32_t((1.0f - fy) * h);
    }
    x = std::clamp(x, 0, state.areaWidth);
    z = std::clamp(z, 0, state.areaHeight);
}

void WorldMapOverviewComponent::Update(int32_t absoluteX, int32_t absoluteY, bool, bool pressed, bool, uint8_t)
{
    WorldMapState* state = ReadyState(m_link);
    if (!pressed || state == nullptr || computedWidth <= 0 || computedHeight <= 0)
        return;
    int32_t px = 0, py = 0;
    state->Services().PointerPosition(px, py);
    const float fx = float(px - absoluteX) / float(computedWidth);
    const float fy = float(py - absoluteY) / float(computedHeight);
    int32_t x = 0, z = 0;
    TargetOf(*state, fx, fy, x, z);
    // Centre and target move together; with only the target set, AnimateView would glide there
    // over several calls.
    state->centreX = state->targetCentreX = x;
    state->centreZ = state->targetCentreZ = z;
}

void WorldMapOverviewComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    // The black background needs only a state, so it is drawn while the area is still loading.
    WorldMapState* any = m_link != nullptr ? m_link->State() : nullptr;
    if (any == nullptr)
        return;
    Canvas2D& canvas = pass.canvas;
    canvas.FlushIfPending();
    canvas.FillRect(x, y, computedWidth, computedHeight, 0x000000ff);
    WorldMapState* state = ReadyState(m_link);
    if (state == nullptr || computedWidth <= 0 || computedHeight <= 0)
        return;
    const WorldMapOverviewFit fit = Fit(state->areaWidth, state->areaHeight, computedWidth, computedHeight);
    const int32_t ix = x + fit.x;
    const int32_t iy = y + fit.y;
    const auto aw = float(state->areaWidth);
    const auto ah = float(state->areaHeight);

    // The whole area; the overview picture's rows grow northwards, so v = 1 is its top.
    if (!state->overview)
        (void)state->LoadOverviewTexture();
    if (GpuTexture* texture = state->overview ? state->overview->Texture() : nullptr)
        canvas.DrawTexturedRect(ix, iy, ix + fit.width, iy + fit.height, 0xffffffff, 0.0f, 1.0f, 1.0f, 0.0f, texture,
                                true);

    // The world map's view window.
    const float fx = (float(state->centreX) - float(state->visibleTilesX2) * 0.5f) / aw;
    // The window's top edge is its north side, so z is measured down from the area's north edge
    // before half the window is taken off.
    const float fy = (ah - float(state->centreZ) - float(state->visibleTilesZ2) * 0.5f) / ah;
    const float fw = float(state->visibleTilesX2) / aw;
    const float fh = float(state->visibleTilesZ2) / ah;
    const int32_t vx = ix + int32_t(fx * float(fit.width));
    const int32_t vy = iy + int32_t(fy * float(fit.height));
    const int32_t vw = int32_t(fw * float(fit.width));
    const int32_t vh = int32_t(fh * float(fit.height));
    canvas.FillRectWithBlend(vx, vy, vw, vh, kViewWindowColour, false);
    canvas.DrawRectOutline(vx, vy, vw, vh, 1, kViewWindowColour, false);

    if (!state->objects.empty())
        return;
    for (const WorldMapElement& e : state->elements) {
        // An empty slot means RefreshElements has not accepted this element, so it does not flash
        // either.
        if (size_t(e.elementId) >= state->elementCache.size() || !state->elementCache[size_t(e.elementId)])
            continue;
        // A flash on the element itself wins over one on its category.
        const WorldMapFlash* flash = WorldMapFlashes::Find(state->flashElements, e.elementId);
        if (flash == nullptr)
            flash = WorldMapFlashes::Find(state->flashCategories, state->elementCache[size_t(e.elementId)]->category);
        if (flash == nullptr)
            continue;
        const auto alpha = uint32_t(WorldMapFlashes::Alpha(flash->countdown, state->flashPeriod));
        // Taking 2 off centres the 4 x 4 marker on the tile's point.
        const int32_t ex = ix + int32_t(float(e.tileX) / aw * float(fit.width)) - 2;
        const int32_t ey = iy + int32_t(float(fit.height) * (1.0f - float(e.tileZ) / ah)) - 2;
        canvas.FillRectWithBlend(ex, ey, 4, 4, 0xffff0000 | alpha, false);
    }
}

} // namespace hvn
