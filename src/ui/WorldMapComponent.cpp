#include "ui/WorldMapComponent.h"

#include "renderer/canvas/Canvas2D.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"

#include <algorithm>
#include <cmath>

namespace hvn {

WorldMapState& WorldMapLink::InstallNewState()
{
    // The previous state goes first: only one may be registered with the device at a time.
    m_state.reset();
    m_state = std::make_unique<WorldMapState>(m_services, m_device);
    return *m_state;
}

namespace {

WorldMapLink* LinkOf(InterfaceStore* store)
{
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    return services != nullptr ? services->MapLink() : nullptr;
}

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
            state.dragMouseX = m_pressX;
            state.dragMouseY = m_pressY;
            state.dragCentreX = state.centreX;
            state.dragCentreZ = state.centreZ;
            m_link->dragState = 2;
        }
        if (m_link->dragState == 2) {
            m_moved = true;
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
        const uint32_t packed = uint32_t(clickedPosition.level) << 28 | uint32_t(clickedPosition.x) << 14
                                | uint32_t(clickedPosition.z);
        const uint8_t body[4] = { uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16),
                                  uint8_t(packed >> 24) };
        if (services.SendMessage(kClickMessage, body))
            m_link->clickPending = false;
    }
}

void WorldMapComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    WorldMapState* state = m_link != nullptr ? m_link->State() : nullptr;
    if (state == nullptr)
        return;
    Canvas2D& canvas = pass.canvas;
    canvas.FlushIfPending();
    const int32_t w = computedWidth;
    const int32_t h = computedHeight;
    if (state->scale > 0.0f) {
        state->visibleTilesX2 = int32_t(2.0f * float(w) / state->scale);
        state->visibleTilesZ2 = int32_t(2.0f * float(h) / state->scale);
    }
    if (state->loadStage < WorldMapState::kReadyStage) {
        if (state->Area() == nullptr || state->cellGrid.empty())
            return;
        canvas.FillRect(x, y, w, h, 0x000000ff);
        const int32_t cx = (x * 2 + w) / 2;
        const int32_t cy = (y * 2 + h) / 2;
        constexpr uint32_t kBar = 0x8c1111ff;
        canvas.DrawRectOutline(cx - 152, cy - 17, 304, 34, 2, kBar, true);
        canvas.FillRect(cx - 150, cy - 15, int32_t(float(state->Progress()) * 3.0f), 31, kBar);
        return;
    }

    const WorldMapArea* area = state->Area();
    canvas.FillRect(x, y, w, h, area != nullptr ? area->colour : 0x000000ff);
    const auto cell = int32_t(std::ceil(4.0f * state->scale));
    const int32_t left = x + int32_t(double(w) * 0.5 - double(state->centreX) * 0.125 * cell);
    const int32_t bottom = y + int32_t((double(state->centreZ) + 0.5) * 0.125 * cell + double(h) * 0.5);
    const int32_t square = cell * 8;

    // Squares overlapping the component that hold at least one mapped cell keep their textures.
    std::vector<std::pair<int32_t, int32_t>> squares;
    if (square > 0) {
        const int32_t across = state->areaWidth / 64;
        const int32_t down = state->areaHeight / 64;
        for (int32_t sz = 0; sz < down; ++sz) {
            const int32_t top = bottom - (sz + 1) * square;
            if (top >= y + h || top + square <= y)
                continue;
            for (int32_t sx = 0; sx < across; ++sx) {
                const int32_t sl = left + sx * square;
                if (sl >= x + w || sl + square <= x)
                    continue;
                bool mapped = false;
                for (int32_t cz = sz * 8; cz < sz * 8 + 8 && !mapped; ++cz)
                    for (int32_t cxi = sx * 8; cxi < sx * 8 + 8 && !mapped; ++cxi)
                        mapped = state->cellGrid[size_t(cz) * size_t(state->cellsX) + size_t(cxi)] != 0;
                if (mapped)
                    squares.emplace_back(sx, sz);
            }
        }
    }
    state->UpdateSquareCache(squares, state->Services().NowMilliseconds());

    if (!state->hideWalls && cell > 0) {
        for (int32_t cz = 0; cz < state->cellsZ; ++cz) {
            for (int32_t cxi = 0; cxi < state->cellsX; ++cxi) {
                const auto index = size_t(cz) * size_t(state->cellsX) + size_t(cxi);
                if (state->cellGrid[index] == 0)
                    continue;
                const int32_t cellX = left + cxi * cell;
                const int32_t cellBottom = bottom - cz * cell;
                if (cellX >= x + w || cellX + cell <= x || cellBottom - cell >= y + h || cellBottom <= y)
                    continue;
                for (const WorldMapWallLine& line : state->LineCell(int32_t(index)))
                    canvas.DrawLine(line.colour, true, true, float(cellX) + line.x0 * float(cell),
                                    float(cellBottom) - line.y0 * float(cell), float(cellX) + line.x1 * float(cell),
                                    float(cellBottom) - line.y1 * float(cell), 1.0f);
            }
        }
        canvas.FlushIfPending();
    }

    // Elements: their anchors give the hover rectangles until icons and labels are drawn.
    if (!state->hideIcons && state->objects.empty()) {
        for (WorldMapElement& e : state->elements) {
            const bool cached = size_t(e.elementId) < state->elementCache.size() && state->elementCache[size_t(e.elementId)];
            e.notHoverable = cached ? 0 : 1;
            if (!cached)
                continue;
            e.x = left + int32_t(uint32_t(e.tileX * cell) / 8);
            e.y = bottom - int32_t(uint32_t(e.tileZ * cell) / 8);
            e.width = 0;
            e.height = 0;
        }
    }
    canvas.FlushIfPending();
}

} // namespace hvn
