/*
 * Handles the pointer on the world map and keeps its state moving. Update runs the hover triggers
 * first, then treats the frame as a press, a held drag or neither; frames with a press or a drag
 * return before the view is animated or loaded and before a click is sent. The link outlives the
 * component and holds the drag and click state, while the press point is kept in the component.
 */
#include "ui/WorldMapComponent.h"

#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"

#include <algorithm>
#include <cmath>

namespace hvn {

// References to the earlier state are dangling after this call, so callers must fetch the state
// again.
WorldMapState& WorldMapLink::InstallNewState()
{
    // The previous state goes first: only one may be registered with the device at a time.
    m_state.reset();
    m_state = std::make_unique<WorldMapState>(m_services, m_deviceSource != nullptr ? m_deviceSource() : m_device);
    return *m_state;
}

namespace {

WorldMapLink* LinkOf(InterfaceStore* store)
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    return services != nullptr ? services->MapLink() : nullptr;
}

// Both edges count as inside, so an element of width 0 and height 0 is still hit exactly at its
// anchor. The sums are made in 64 bits so that a large coordinate cannot overflow.
bool Inside(const WorldMapElement& e, int32_t mx, int32_t my)
{
    return e.x <= mx && int64_t(mx) <= int64_t(e.x) + e.width && e.y <= my && int64_t(my) <= int64_t(e.y) + e.height;
}

} // namespace

WorldMapComponent::WorldMapComponent(InterfaceStore* store, uint16_t contentKind)
    : ContainerComponent(store, contentKind)
    , m_link(LinkOf(store))
{
    if (m_link != nullptr)
        (void)m_link->InstallNewState();
}

WorldMapComponent::~WorldMapComponent()
{
    if (m_link != nullptr)
        m_link->DestroyState();
}

// Works on the rectangles that drawing stored in the elements. Elements under the pointer offer
// their options and get an enter trigger once; the hover trigger goes to the last one hit, which
// is also the one drawn last.
void WorldMapComponent::HoverPass(WorldMapState& state, int32_t mx, int32_t my)
{
    WorldMapServices& services = state.Services();
    const WorldMapElement* last = nullptr;
    int32_t lastCategory = -1;
    for (WorldMapElement& e : state.elements) {
        if (e.notHoverable != 0)
            continue;
        WorldMapElementInfo info;
        if (!services.DefinitionsReady() || services.Element(e.elementId, info) != ArchiveStatus::Ready)
            info = {};
        if (!Inside(e, mx, my)) {
            if (e.hovered != 0) {
                e.hovered = 0;
                services.RunTrigger(kLeaveTrigger, e.elementId, info.category, mx, my);
            }
            continue;
        }
        // Options go in from the fifth to the first, so that the first ends on top.
        for (size_t k = WorldMapElementInfo::kOptionCount; k-- > 0;)
            if (!info.options[k].IsEmpty())
                services.OfferOption(info.options[k], info.name, int32_t(k + 1), e.elementId, info.category);
        if (e.hovered == 0) {
            e.hovered = 1;
            services.RunTrigger(kEnterTrigger, e.elementId, info.category, mx, my);
        }
        if (e.hovered != 0) {
            last = &e;
            lastCategory = info.category;
        }
    }
    if (last != nullptr)
        services.RunTrigger(kHoverTrigger, last->elementId, lastCategory, mx, my);
}

void WorldMapComponent::Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                               uint8_t)
{
    if (m_link == nullptr || m_link->State() == nullptr)
        return;
    WorldMapState& state = *m_link->State();
    WorldMapServices& services = state.Services();
    int32_t mx = 0, my = 0;
    services.PointerPosition(mx, my);

    HoverPass(state, mx, my);
    if (inside)
        m_link->hovered = true;

    if (pressInside) {
        WorldMapPosition world;
        if (state.MouseToPosition(absoluteX, absoluteY, computedWidth, computedHeight, mx, my, world)) {
            clickedPosition = world;
            if ((services.ModifierFlags() & kTeleportModifier) != 0 && services.RightsLevel() > 0) {
                services.Teleport(world.level, world.x, world.z);
                return;
            }
            m_link->clickPending = true;
        }
        m_link->dragState = 1;
        m_moved = false;
        m_pressX = mx;
        m_pressY = my;
        return;
    }

    if (pressed && m_link->dragState > 0) {
        if (m_link->dragState == 1) {
            if (mx == m_pressX && my == m_pressY)
                return;
            // The drag is measured from the press point and the centre at that time, not from
            // frame to frame, so rounding does not add up.
            state.dragMouseX = m_pressX;
            state.dragMouseY = m_pressY;
            state.dragCentreX = state.centreX;
            state.dragCentreZ = state.centreZ;
            m_link->dragState = 2;
        }
        if (m_link->dragState == 2) {
            m_moved = true;
            // A tile is an eighth of a cell. At scale 1 a cell is 4 pixels and a tile half a
            // pixel, so moving the pointer 10 pixels left moves the centre 20 tiles east. Z is
            // subtracted because screen y grows downwards and z northwards.
            const auto cell = double(std::ceil(4.0f * state.scale));
            const auto dx = int32_t(std::floor(double(state.dragMouseX - mx) / (cell * 0.125)));
            const auto dz = int32_t(std::floor(double(state.dragMouseY - my) / (cell * 0.125)));
            state.centreX = std::clamp(state.dragCentreX + dx, 0, std::max(state.areaWidth - 1, 0));
            state.centreZ = std::clamp(state.dragCentreZ - dz, 0, std::max(state.areaHeight - 1, 0));
            state.targetCentreX = state.centreX;
            state.targetCentreZ = state.centreZ;
        }
        return;
    }

    if (!pressed && m_link->dragState > 0 && !m_moved && services.MenuHasOptions())
        services.RunPendingMenuAction(float(m_pressX), float(m_pressY));

    m_link->dragState = 0;
    WorldMapPosition player;
    if (services.RightsLevel() < 0 || !services.LocalPlayerTile(player))
        return;

    if (state.loadStage == WorldMapState::kReadyStage) {
        state.AnimateView();
        state.RefreshElements(services.NowMilliseconds());
    } else if (state.Area() != nullptr) {
        state.LoadStep();
    }

    if (m_link->clickPending) {
        // Level 1, x 3200, z 3200 packs to 0x13200c80 and is sent low byte first as 80 0c 20 13. X
        // and z must stay below 16384 or they would run into the field above.
        const uint32_t packed = uint32_t(clickedPosition.level) << 28 | uint32_t(clickedPosition.x) << 14
                                | uint32_t(clickedPosition.z);
        const uint8_t body[4] = { uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16),
                                  uint8_t(packed >> 24) };
        // A message that was not sent leaves the click pending for a later frame.
        if (services.SendMessage(kClickMessage, body))
            m_link->clickPending = false;
    }
}

} // namespace hvn
