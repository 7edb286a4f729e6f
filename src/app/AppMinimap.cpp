/*
 * Connects the minimap component to the running client: it answers what the map should follow,
 * which mode it is in and what a click on a tile offers, and it builds the map view itself. Values
 * are pulled through the hooks in m_sources on each call, so a world, scene or session that comes
 * and goes needs no notice here. World changes and placement changes go the other way, pushed into
 * the view of the minimap held weakly in m_current. The definitions, scene squares, areas and
 * overlay are members built from the same hooks, and a map view draws with some of them, so it has
 * to be dropped before they are.
 */
#include "app/AppMinimap.h"

#include "camera/ControlledCamera.h"
#include "core/FrameClock.h"
#include "core/Vector3d.h"
#include "gl/RenderDevice.h"
#include "handlers/HandlerContext.h"
#include "renderer/map/MapCanvas2D.h"
#include "scene/Character.h"
#include "scene/PlacementRecord.h"
#include "scene/Scene.h"
#include "ui/InterfaceManager.h"
#include "ui/MinimapComponent.h"
#include "ui/InterfaceStore.h"
#include "ui/MiniMenu.h"
#include "world/WorldState.h"

#include <utility>

namespace hvn {

namespace {

// The element hook captures the definitions by reference, not through a source hook, so they must
// outlive the overlay. AppMinimap ensures this by declaring m_definitions before m_overlay.
AppMinimapOverlay::Sources OverlaySources(const AppMinimap::Sources& sources, AppMinimapDefinitions& definitions)
{
    AppMinimapOverlay::Sources out;
    out.definitions = sources.definitions;
    out.element = [&definitions](int32_t id) { return definitions.FindElement(id); };
    out.sprites = sources.sprites;
    out.stacks = sources.stacks;
    out.npcs = sources.npcs;
    out.players = sources.players;
    out.localIndex = sources.localIndex;
    out.names = sources.names;
    out.state = sources.state;
    out.markers = sources.markers;
    out.ticks = sources.ticks;
    out.changes = sources.changes;
    return out;
}

} // namespace

// The initialisers read m_sources, not the moved-from parameter, so m_sources has to stay the
// first member declared. m_definitions is given m_sceneSprites by reference and m_overlay is given
// m_definitions, which fixes their order in the header as well.
AppMinimap::AppMinimap(Sources sources)
    : m_sources(std::move(sources))
    , m_sceneSprites(m_sources.spriteGroups, m_sources.atlas)
    , m_definitions(m_sources.definitions, m_sources.sprites, m_sources.clientVars, m_sceneSprites)
    , m_scene(m_sources.scene, m_sources.renderer)
    , m_areas(m_sources.scene, m_sources.worldMapAreas, m_sources.areaElementFile)
    , m_overlay(OverlaySources(m_sources, m_definitions))
{
}

AppMinimap::~AppMinimap()
{
    // The map view draws through this object's adapters: it goes first.
    if (const SharedPtr<Component> current = m_current.Lock())
        static_cast<MinimapComponent&>(*current).DropMapView();
}

void AppMinimap::SetMode(int32_t mode)
{
    // The second modulo brings negative input into 0 to 2: -1 gives -1, then 2, and stays 2, while
    // 5 gives 2, then 5, then 2 again.
    m_mode = ((mode % 3) + 3) % 3;
    // The mode is written to both places, so Mode() still answers with it from m_mode when there
    // is no session state.
    if (MinimapState* state = State())
        state->mode = m_mode;
}

int32_t AppMinimap::Mode()
{
    const MinimapState* state = State();
    // The server's byte is kept modulo 3 by its handler; anything else set there counts as 0.
    if (state != nullptr)
        return state->mode >= 0 && state->mode <= 2 ? state->mode : 0;
    return m_mode;
}

void AppMinimap::Reset()
{
    m_mode = 0;
    if (MinimapState* state = State()) {
        state->mode = 0;
        // Destination() in the overlay takes -1 in destinationX as no flag. Both zoom stages are
        // left as they are.
        state->destinationX = -1;
        state->destinationZ = -1;
        state->destinationVariant = 0;
    }
    RebuildMapView();
}

void AppMinimap::RebuildMapView()
{
    if (const SharedPtr<Component> current = m_current.Lock()) {
        if (MapView* view = static_cast<MinimapComponent&>(*current).View())
            view->RebuildForZoom();
    }
}

MapPlacementChange AppMinimap::PlacementChangeOf(const PlacementRecord& record)
{
    // Only the low two bits of the rotation count, giving quarter turns 0 to 3: a stored 5 is
    // passed on as 1.
    return MapPlacementChange {record.position.level, record.position.tileX, record.position.tileZ,
                               int32_t(record.placement.rotation & 3), record.objectId};
}

void AppMinimap::OnPlacementChange(const PlacementRecord& record)
{
    if (const SharedPtr<Component> current = m_current.Lock()) {
        if (MapView* view = static_cast<MinimapComponent&>(*current).View())
            view->OnObjectChanged(PlacementChangeOf(record));
    }
}

bool AppMinimap::MenuAcceptsOptions()
{
    MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr;
    // An open menu takes options only while scripts drive it.
    return menu != nullptr && (!menu->IsOpen() || menu->ScriptDriven());
}

// Offers one option at most: the ground target while a target mode that includes the ground is
// active, otherwise a walk. A target mode without the ground bit still gets the walk option.
void AppMinimap::AddTileOption(int32_t tileX, int32_t tileZ)
{
    MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr;
    if (menu == nullptr)
        return;
    InterfaceManager* interfaces = m_sources.interfaces ? m_sources.interfaces() : nullptr;
    if (interfaces != nullptr && interfaces->TargetModeActive()
        && (interfaces->TargetModeMask() & kGroundTargetBit) != 0) {
        const InterfaceManager::TargetSource source = interfaces->TargetModeSource();
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ComponentPtr component = interfaces->Store().GetComponentOrChild(status, source.uid, source.childId);
        // While the component is pending, nothing is added and the target mode stays, so a later
        // call can succeed. The option also carries the tile packed into one number, x in the
        // upper half: tile 50, 20 becomes 50 * 65536 + 20 = 3276820.
        if (status == ArchiveStatus::Ready && component) {
            String verb;
            String name;
            (void)interfaces->TargetModeTexts(verb, name);
            // The same ground-target option as the world view's for the same tile.
            menu->AddEntityOption(verb.CStr(), " -> ", interfaces->TargetModeCursor(), 59, {}, 1, tileX, tileZ,
                                  tileZ | tileX << 16, true, nullptr, false, 3);
        } else if (status != ArchiveStatus::Pending) {
            // The component that started the target mode is gone.
            interfaces->CancelTargetMode();
        }
        return;
    }
    menu->AddWalkOption(tileX, tileZ, 1);
}

bool AppMinimap::CameraYaw(float& yaw)
{
    WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    if (world == nullptr)
        return false;
    return world->QueryControllerValue(yaw);
}

MinimapWorld AppMinimap::World()
{
    MinimapWorld out;
    Scene* scene = m_sources.scene ? m_sources.scene() : nullptr;
    out.hasScene = scene != nullptr;
    WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    ControlledCamera* camera = world != nullptr ? world->ActiveCamera() : nullptr;
    Vector3d focus;
    // The focus is used only if all three checks pass; otherwise the focus fields and
    // controllerActive keep their defaults.
    if (camera != nullptr && camera->IsReady() && camera->GetTargetPosition(focus)) {
        out.controllerActive = true;
        out.focusX = float(focus.x);
        out.focusY = float(focus.y);
        out.focusZ = float(focus.z);
    }
    SceneEntity* player = m_sources.player ? m_sources.player() : nullptr;
    if (player != nullptr) {
        out.hasPlayer = true;
        const Vector3f position = player->GetWorldPosition();
        out.playerX = position.x;
        out.playerY = position.y;
        out.playerZ = position.z;
        out.level = player->Level();
        if (const auto* character = dynamic_cast<const Character*>(player))
            out.playerSize = character->Size();
        // The map is ready once the player's own square is built.
        if (scene != nullptr && position.x >= 0.0f && position.z >= 0.0f) {
            // Positions are in fine units, 32768 to a map square, so the shift by 15 gives the
            // square: x 1650000 lies in square 50. Negative positions are kept out by the test
            // above.
            const MapSquareCell* cell =
                scene->FindMapSquareCell(int32_t(position.x) >> 15, int32_t(position.z) >> 15);
            out.sceneReady = cell != nullptr && bool(cell->square);
        }
    }
    return out;
}

// Answers 0 both without a scene and while the height is not ready, so a caller cannot tell these
// from ground at height 0.
float AppMinimap::GroundHeight(int32_t level, float x, float z)
{
    Scene* scene = m_sources.scene ? m_sources.scene() : nullptr;
    int32_t height = 0;
    if (scene == nullptr
        || scene->GetGroundHeight(height, level, int32_t(x), int32_t(z), 0, 0) != ArchiveStatus::Ready)
        return 0.0f;
    return float(height);
}

MinimapClock AppMinimap::Clock()
{
    MinimapClock clock;
    clock.ticks = m_sources.ticks ? m_sources.ticks() : 0;
    // Each call counts as a frame, starting at 1, so a second call within one frame would advance
    // the count twice.
    clock.frames = ++m_frames;
    clock.timeMs = FrameClock::Global().NowMilliseconds();
    return clock;
}

std::unique_ptr<MapView> AppMinimap::MakeMapView(int32_t width, int32_t height)
{
    Canvas2D* canvas = m_sources.canvas ? m_sources.canvas() : nullptr;
    RenderTargetSet* targets = m_sources.targets ? m_sources.targets() : nullptr;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    // Null here means not yet possible, and nothing has been stored, so the call can simply be
    // repeated later.
    if (canvas == nullptr || targets == nullptr || context == nullptr)
        return nullptr;
    // A map view keeps the adapter it was made with: adapters are kept for this object's life.
    // FIXME: a renderer made again gives a new canvas while map views made over the old one live
    // on; the minimap does not follow it yet.
    if (m_canvases.empty() || m_canvasOf != canvas) {
        // Adapters are held by pointer because views draw through a reference to them: growing the
        // vector moves the pointers, not the adapters.
        m_canvases.push_back(std::make_unique<MapCanvas2D>(*canvas, *context));
        m_canvasOf = canvas;
    }
    return std::make_unique<MapView>(targets, m_definitions, *m_canvases.back(), width, height,
                                     device->Caps().glMajor);
}

} // namespace hvn
