/*
 * Shows the map around the player and turns pointer input over it into zoom changes and tile
 * options. Update handles the pointer: a wheel step changes the pending zoom, and otherwise the
 * tile under the pointer goes to the menu. Draw wraps the canvas in a painter for DrawWith, which
 * creates the map view on demand, fills its frame inputs from the services and paints the composed
 * picture into the component's rectangle. Update needs that map view, so it does nothing until a
 * frame has been drawn.
 */
#include "ui/MinimapComponent.h"

#include "gl/FrameBuffer.h"
#include "renderer/map/MapView.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"
#include "ui/MinimapServices.h"
#include "ui/OverlayPainter.h"

#include <cmath>

namespace hvn {

MinimapComponent::MinimapComponent(InterfaceStore* store, uint16_t contentKind)
    : ContainerComponent(store, contentKind)
{
}

MinimapComponent::~MinimapComponent() = default;

void MinimapComponent::DropMapView()
{
    m_mapView.reset();
}

// A missing store, component services or minimap link all come back as null, so callers need a
// single check.
MinimapServices* MinimapComponent::Services() const
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    return services != nullptr ? services->MinimapLink() : nullptr;
}

void MinimapComponent::Update(int32_t absoluteX, int32_t absoluteY, bool, bool, bool, uint8_t)
{
    MinimapServices* services = Services();
    ComponentServices* interfaces = store != nullptr ? store->Services() : nullptr;
    if (services == nullptr || interfaces == nullptr || !m_mapView || services->Mode() != 0
        || !services->MenuAcceptsOptions())
        return;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    interfaces->PointerPosition(pointerX, pointerY);
    const int32_t dx = pointerX - absoluteX;
    const int32_t dy = pointerY - absoluteY;
    // Both edges count as inside.
    if (dx < 0 || dx > computedWidth || dy < 0 || dy > computedHeight)
        return;
    // A wheel step uses up this update, so no tile option is added. Stepping from the pending zoom
    // lets several steps add up before the zoom is applied.
    if (const int32_t wheel = interfaces->WheelNotches(); wheel != 0) {
        services->SetPendingZoom(MapView::WheelZoom(services->PendingZoom(), wheel));
        return;
    }
    float yaw = 0.0f;
    if (!services->CameraYaw(yaw))
        return;
    const MinimapWorld world = services->World();
    int32_t tileX = 0;
    int32_t tileZ = 0;
    if (world.hasPlayer)
        MapView::PointerTile(dx, dy, computedWidth, computedHeight, yaw, m_mapView->zoomCurrent, world.playerX,
                             world.playerZ, world.playerSize, tileX, tileZ);
    services->AddTileOption(tileX, tileZ);
}

void MinimapComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    Canvas2DOverlayPainter painter(pass.canvas);
    DrawWith(painter, x, y);
}

void MinimapComponent::DrawWith(OverlayPainter& painter, int32_t x, int32_t y)
{
    MinimapServices* services = Services();
    if (services == nullptr)
        return;
    const int32_t mode = services->Mode();
    // Leaves before the map view is made, so a component that has only been blanked holds none.
    if (mode == 2) {
        painter.FillRectAlpha(x, y, computedWidth, computedHeight, kBlankColour);
        return;
    }
    // The map view draws into its own targets: what the canvas holds for the screen goes first.
    painter.FlushIfPending();
    if (!m_mapView) {
        m_mapView = services->MakeMapView(computedWidth, computedHeight);
        if (!m_mapView)
            return;
        // The overlay is attached once, at creation; dropping the map view is what makes the next
        // frame ask for it again.
        m_mapView->overlay = services->Overlay();
        services->SetCurrentMinimap(self.Lock());
    }

    const MinimapWorld world = services->World();
    // Nothing is painted in this case, but the map view is kept for later frames.
    if (!world.hasScene || !world.controllerActive || !world.hasPlayer)
        return;
    MapView::FrameInputs in;
    in.componentWidth = computedWidth;
    in.componentHeight = computedHeight;
    in.level = world.level;
    // The test is per axis and strict: with the player at x 100000, a focus at 132768 is still
    // followed, while one at 132769 centres the map on the player. The player brings its own
    // height; a followed focus takes the ground's.
    if (std::fabs(world.playerX - world.focusX) > kFarFocus || std::fabs(world.playerZ - world.focusZ) > kFarFocus) {
        in.x = world.playerX;
        in.height = world.playerY;
        in.z = world.playerZ;
    } else {
        in.x = world.focusX;
        in.z = world.focusZ;
        in.height = services->GroundHeight(world.level, world.focusX, world.focusZ);
    }
    if (!services->CameraYaw(in.yaw))
        return;
    const MinimapClock clock = services->Clock();
    in.ticks = clock.ticks;
    in.frames = clock.frames;
    in.timeMs = clock.timeMs;
    // Drawing reads the applied zoom, so a wheel step shows only once it has been committed.
    in.zoomValue = services->AppliedZoom();
    in.displayState = mode;
    in.mapReady = world.sceneReady;
    (void)m_mapView->Update(in, services->SceneSource(), services->ElementAreas());

    // The centre of "mc", upright; the previous picture when nothing new was composed.
    const MapView::ShowTexCoords show =
        MapView::ShowRect(m_mapView->ComposeSize(), computedWidth, computedHeight);
    OverlaySprite picture;
    picture.loaded = true;
    picture.width = m_mapView->ComposeSize();
    picture.height = m_mapView->ComposeSize();
    if (const SharedPtr<FrameBuffer>& target = m_mapView->ComposeTarget()) {
        const FrameBuffer::TextureList& colours = target->GetColourTextures();
        picture.texture = colours.IsEmpty() ? nullptr : colours[0];
    }
    picture.s1 = show.u1;
    picture.t1 = show.v1;
    picture.s2 = show.u2;
    picture.t2 = show.v2;
    painter.DrawTexturedRect(x, y, x + computedWidth, y + computedHeight, 0xffffffffu, picture);
}

} // namespace hvn
