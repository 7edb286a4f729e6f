/*
 * Hosts the interface manager inside the application: it builds the store, draw services, world
 * view, minimap and world map around the manager and answers its questions about window, pointer,
 * cursor, scripts and menu. The parts are wired with callbacks that look subsystems up when
 * called, so one that is made later or replaced is found without wiring again. Each tick runs in a
 * fixed order, from window changes and variable changes through the manager and the option menu to
 * the turnover of input. The destructor takes the links back from the manager while the linked
 * parts still exist.
 */
#include "app/AppInterfaces.h"
#include "app/AppCursor.h"
#include "app/AppEntityOverlay.h"
#include "app/AppMiniMenu.h"
#include "app/AppMinimap.h"
#include "app/AppMinimapSources.h"
#include "app/AppWorldMap.h"
#include "app/AppWorldView.h"
#include "app/Subsystems.h"

#include "app/KilnApp.h"
#include "app/LoadingScreen.h"
#include "app/StartupHolders.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "core/DisplayScale.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerRecords.h"
#include "scene/Character.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"
#include "core/ThreadPool.h"
#include "settings/GraphicsSettings.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/RegistryItemLabels.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "ui/WorldMapState.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"

#include <SDL.h>

#include <cmath>

namespace hvn {

namespace {

// Stands in for the record table when the definitions have no file table 3. It has static
// lifetime, so the store may refer to it for as long as it likes.
const InterfaceStore::RegistryRecords kNoRecords;

} // namespace

// Joins a pointer and a move into the contact form the manager takes. An absent pointer gives a
// default contact, whatever the move says.
ContactPoint AppInterfaces::ContactOf(const PointerEntry& pointer, const PointerMove& move)
{
    ContactPoint contact;
    if (pointer.id == kNoPointer)
        return contact;
    // Only the low 31 bits of the id are kept, so the result is never negative: 0x80000005 becomes
    // 5.
    contact.id = int32_t(pointer.id & 0x7fffffff);
    contact.x = pointer.x;
    contact.y = pointer.y;
    // A move that belongs to another pointer is ignored and the offsets keep their defaults.
    if (move.id == pointer.id) {
        contact.offsetX = move.dx;
        contact.offsetY = move.dy;
    }
    return contact;
}

// The colour cursor on the window and the surface it was made from; SDL keeps pointing at the
// surface's pixels, so both live until the next cursor replaces them.
struct AppInterfaces::CursorState {
    SDL_Cursor* cursor = nullptr;
    SDL_Surface* surface = nullptr;
    std::vector<uint32_t> pixels;

    // Can be called repeatedly, since the pointers are emptied afterwards; the destructor relies
    // on that. The pixel buffer is left alone, so it is still there while the surface that points
    // into it is being freed.
    void Release()
    {
        if (cursor != nullptr)
            SDL_FreeCursor(cursor);
        if (surface != nullptr)
            SDL_FreeSurface(surface);
        cursor = nullptr;
        surface = nullptr;
    }
    ~CursorState() { Release(); }
};

AppInterfaces::AppInterfaces(KilnApp& app, ConfigDefinitions& definitions)
    : m_app(app),
      m_definitions(definitions),
      m_store(definitions.FileTableOf(3) != nullptr ? definitions.FileTableOf(3) : &kNoRecords, MakeRecordComponent),
      m_manager(*this, m_store, *this),
      m_itemLabels(std::make_unique<RegistryItemLabels>(definitions)),
      m_drawServices(app.SubsystemObjects(), m_manager, *m_itemLabels),
      m_cursor(std::make_unique<CursorState>())
{
    // Input is bound once, here, and only if the variable store already exists. The store has to
    // outlive this object, because the destructor goes back to its tracker to remove the listener.
    if (VarStore* vars = app.GetVarStore()) {
        m_manager.SetInput(&vars->keyboard, &vars->mouse, &vars->controller);
        m_contactListener = [this](const PointerGestureRecord& record) {
            m_manager.OnContactPair(ContactOf(record.pointerA, record.moveA), ContactOf(record.pointerB, record.moveB));
            // Other listeners still see the change.
            return false;
        };
        // The tracker is given the address of the member, and the tracker's own address is kept so
        // that the destructor removes the listener from the same one.
        m_contactTracker = &vars->twoPointerTracker;
        m_contactTracker->AddListener(&m_contactListener);
    }
    m_manager.SetChangeLog(&m_log);
    m_store.SetSkins(&m_skins);
    m_manager.SetDrawServices(&m_drawServices);
    // Taking the shape now keeps the first tick from announcing a change when nothing has changed
    // since construction.
    m_windowShape = CurrentWindowShape();
    MakeWorldView();
    MakeMinimap();
    m_worldMap = std::make_unique<AppWorldMap>(m_app, m_definitions, m_manager);
    m_manager.SetMapLink(&m_worldMap->Link());
}

// Fills two sets of callbacks, one for the view itself and one for picking what lies under the
// pointer, and hands both to the new world view. The callbacks hold references to the application,
// its subsystems and this object, so all three must outlive the view. The pick ground, compass
// files and overlay are made before the callbacks that capture their plain pointers.
void AppInterfaces::MakeWorldView()
{
    KilnApp& app = m_app;
    const Subsystems& s = app.SubsystemObjects();
    m_pickGround = std::make_unique<ScenePickGround>();
    AppWorldView::Sources sources;
    sources.world = [&s]() -> WorldState* { return s.handlerContext ? &s.handlerContext->world : nullptr; };
    sources.menu = [&app]() -> MiniMenu* {
        AppMiniMenu* menu = app.GetMiniMenu();
        return menu != nullptr ? &menu->Menu() : nullptr;
    };
    sources.interfaces = [this] { return &m_manager; };
    sources.definitions = [this]() -> const ConfigDefinitions* { return &m_definitions; };
    sources.scale = [&app] { return &app.GetDisplayScale(); };
    sources.hasScene = [&app] {
        const SceneManager* scenes = app.GetSceneManager();
        return scenes != nullptr && bool(scenes->GetCurrentScene());
    };
    sources.renderWorld = [&app](const WorldRenderRect& rect) { app.RenderWorldInto(rect); };
    sources.context = [] { return RenderDevice::CurrentMainContext(); };
    sources.canvas = [&s]() -> Canvas2D* { return s.renderer ? &s.renderer->Canvas() : nullptr; };
    // Gives false and leaves x and y untouched when there is no store or the raw x is negative; y
    // is not tested by itself.
    sources.tickPointer = [&app](float& x, float& y) {
        const VarStore* vars = app.GetVarStore();
        if (vars == nullptr || vars->mouse.rawX < 0.0f)
            return false;
        x = vars->mouse.rawX;
        y = vars->mouse.rawY;
        return true;
    };
    // Only the Game mode counts as loaded, so a lost connection or a reconnect does not.
    sources.worldLoaded = [&app] { return app.Mode() == AppMode::Game; };
    m_compassFiles = std::make_unique<AppMinimapSpriteSource>(
        [&s]() -> TextureGroupSource* { return s.spriteGroups.get(); },
        [&s]() -> SpriteAtlas* { return s.spriteAtlas.get(); });
    // Without a sprite cache the id is -1.
    sources.compassSpriteId = [&s] { return s.spriteCache ? s.spriteCache->CompassSprite() : -1; };
    sources.spriteFiles = [files = m_compassFiles.get()]() -> MapSpriteSource* { return files; };
    AppEntityOverlay::Sources overlay;
    // A negative font id is turned away before the cache is asked.
    overlay.font = [](int32_t fontId) -> Font* {
        FontCache* cache = FontCache::Instance();
        return cache != nullptr && fontId >= 0 ? cache->GetFont(fontId).Get() : nullptr;
    };
    overlay.canvas = [&s]() -> Canvas2D* { return s.renderer ? &s.renderer->Canvas() : nullptr; };
    overlay.world = sources.world;
    overlay.npcs = [&s] { return s.npcTable.get(); };
    overlay.players = [&s] { return s.playerTable.get(); };
    // The overlay counts by this object's own counter, which goes back to 0 when the startup
    // presentation is left.
    overlay.tick = [this] { return uint32_t(m_tickCounter); };
    overlay.sprites = [&s] { return s.spriteCache.get(); };
    m_overlay = std::make_unique<AppEntityOverlay>(std::move(overlay));
    sources.overlay = [overlayHost = m_overlay.get()] { return overlayHost; };

    AppWorldPickHost::Sources pick;
    // Copied from the view's set, so this has to come before that set is moved into the world view
    // below.
    pick.world = sources.world;
    pick.npcs = [&s] { return s.npcTable.get(); };
    pick.players = [&s] { return s.playerTable.get(); };
    pick.localPlayer = [&s]() -> const LocalPlayerInfo* {
        return s.playerRecords ? s.playerRecords->player.get() : nullptr;
    };
    pick.ground = [&app, &s, ground = m_pickGround.get()]() -> const PickGround* {
        const SceneManager* scenes = app.GetSceneManager();
        const Scene* scene = scenes != nullptr ? scenes->GetCurrentScene().Get() : nullptr;
        if (scene == nullptr)
            return nullptr;
        const SceneEntity* self = nullptr;
        const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
        if (local != nullptr && s.playerTable)
            self = s.playerTable->Slot(local->playerIndex).Get();
        // The same ground object is returned on each call, set anew to the current scene and the
        // local player's entity. That entity is null while the player's record or the player table
        // is absent. A pointer kept from an earlier call therefore shows the newer scene.
        ground->Set(scene, self);
        return ground;
    };
    pick.pool = [] { return &ThreadPool::Instance(); };
    pick.itemStacks = [&app]() -> const TileEntityRegistry* { return app.GetTileEntityRegistry(); };
    pick.scene = [&app]() -> Scene* {
        const SceneManager* scenes = app.GetSceneManager();
        return scenes != nullptr ? scenes->GetCurrentScene().Get() : nullptr;
    };
    pick.itemDefinition = [this](int32_t itemId) -> SharedPtr<ItemDefinition> {
        constexpr uint32_t kItemType = 10;
        return *m_definitions.GetForTypeIndex<ItemDefinition>(kItemType, itemId);
    };
    m_worldView = std::make_unique<AppWorldView>(std::move(sources), std::move(pick));
    m_manager.SetWorldViewLink(m_worldView.get());
}

// Wires the minimap in the same way as the world view, with callbacks that answer null, -1 or
// NotFound while a subsystem is absent. The minimap can therefore be made before the world, the
// renderer or the player exists.
void AppInterfaces::MakeMinimap()
{
    KilnApp& app = m_app;
    const Subsystems& s = app.SubsystemObjects();
    AppMinimap::Sources sources;
    sources.world = [&s]() -> WorldState* { return s.handlerContext ? &s.handlerContext->world : nullptr; };
    sources.menu = [&app]() -> MiniMenu* {
        AppMiniMenu* menu = app.GetMiniMenu();
        return menu != nullptr ? &menu->Menu() : nullptr;
    };
    sources.interfaces = [this] { return &m_manager; };
    sources.definitions = [this]() -> const ConfigDefinitions* { return &m_definitions; };
    sources.scene = [&app]() -> Scene* {
        const SceneManager* scenes = app.GetSceneManager();
        return scenes != nullptr ? scenes->GetCurrentScene().Get() : nullptr;
    };
    // The local player is found by its index in the player table, so both the player's record and
    // the table are needed.
    sources.player = [&s]() -> SceneEntity* {
        const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
        if (local == nullptr || !s.playerTable)
            return nullptr;
        return s.playerTable->Slot(local->playerIndex).Get();
    };
    sources.renderer = [&s]() -> Renderer* { return s.renderer.get(); };
    sources.canvas = [&s]() -> Canvas2D* { return s.renderer ? &s.renderer->Canvas() : nullptr; };
    sources.targets = [&s]() -> RenderTargetSet* { return s.renderer ? &s.renderer->SharedTargets() : nullptr; };
    // This is the application's total tick count, not the counter kept here, so leaving the
    // startup presentation does not set it back through this object.
    sources.ticks = [&app] { return uint32_t(app.TotalTicks()); };
    sources.state = [&s]() -> MinimapState* { return s.handlerContext ? &s.handlerContext->minimap : nullptr; };
    sources.changes = [&s]() -> ComponentIndex* { return s.componentIndex.get(); };
    sources.sprites = [&s]() -> SpriteCache* { return s.spriteCache.get(); };
    sources.spriteGroups = [&s]() -> TextureGroupSource* { return s.spriteGroups.get(); };
    sources.atlas = [&s]() -> SpriteAtlas* { return s.spriteAtlas.get(); };
    sources.clientVars = [&app]() -> VarDomain* {
        VarStore* vars = app.GetVarStore();
        return vars != nullptr ? &vars->clientVars : nullptr;
    };
    sources.stacks = [&app]() -> const TileEntityRegistry* { return app.GetTileEntityRegistry(); };
    sources.npcs = [&s]() -> const EntityHashTable* { return s.npcTable.get(); };
    sources.players = [&s]() -> const EntityTable* { return s.playerTable.get(); };
    sources.localIndex = [&s]() -> int32_t {
        const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
        return local != nullptr ? local->playerIndex : -1;
    };
    sources.names = [&s]() -> const PlayerNameList* { return s.playerNameList.get(); };
    sources.markers = [&s]() -> const MarkerIconSet* {
        return s.handlerContext ? &s.handlerContext->markerIcons : nullptr;
    };
    sources.worldMapAreas = [&app] { return app.GetWorldMapAreas(); };
    // Needs both the tile archive's handle and the archive store; if either is absent the answer
    // is NotFound and the output is left alone.
    sources.areaElementFile = [&s](const WorldMapArea& area, std::vector<uint8_t>& out) {
        ArchiveHandle* tiles = s.archiveHandles ? s.archiveHandles->Find(uint32_t(WorldMapState::kTileArchive)) : nullptr;
        if (tiles == nullptr || !s.archiveStore)
            return ArchiveStatus::NotFound;
        return AppMinimapAreas::FetchElementFile(*s.archiveStore, *tiles, area, out);
    };
    m_minimap = std::make_unique<AppMinimap>(std::move(sources));
    m_manager.SetMinimapLink(m_minimap.get());
}

// The manager was given plain pointers to parts owned here, so they are taken back first, whatever
// order the members are then destroyed in. The contact tracker and the application's mode
// listeners belong to others and would otherwise keep pointers to a dead object.
AppInterfaces::~AppInterfaces()
{
    m_manager.SetMinimapLink(nullptr);
    m_manager.SetMapLink(nullptr);
    if (m_contactTracker != nullptr)
        m_contactTracker->RemoveListener(&m_contactListener);
    m_manager.SetDrawServices(nullptr);
    m_manager.SetWorldViewLink(nullptr);
    m_app.RemoveModeListener(this);
}

// The order matters. Changes to the window and variables are recorded before the manager ticks, so
// it works with this tick's values. The minimap zoom and the option menu follow because they
// depend on what the manager's tick did, and input is turned over last.
void AppInterfaces::Tick()
{
    ++m_tickCounter;
    const WindowShape shape = CurrentWindowShape();
    if (!(shape == m_windowShape)) {
        // Stored before the notice goes out, so the same change is announced once even if the
        // callback takes a while to act on it.
        m_windowShape = shape;
        NotifyWindowChanged();
    }
    VarStore* vars = m_app.GetVarStore();
    if (m_app.Mode() == AppMode::Game) {
        if (PlayerVarDomain* playerVars = m_app.GetPlayerVars()) {
            // Drains the due changes until -1 marks the end. Outside the game nothing is popped
            // here.
            for (int32_t id = playerVars->PopDueChange(); id != -1; id = playerVars->PopDueChange())
                m_log.LogId(ChangeLog::kClientVarRing, id);
        }
        // The log's serial follows the tick counter only in the game; in other modes this leaves
        // it at its last value.
        m_log.serial = uint32_t(m_tickCounter);
    }
    m_manager.Tick(0);
    // The wheel's zoom of this tick is what the next frames draw.
    m_minimap->CommitZoom();
    // The option menu reads the tick's press once the interfaces have added their options.
    m_app.UpdateMiniMenu();
    // This must stay after the manager and the option menu, which both work from the tick's input;
    // taking the press any earlier would hide it from them.
    if (vars != nullptr) {
        // Each tick sees at most one press; the click report later in the tick still reads it.
        (void)vars->mouse.TakeTickPress();
        vars->keyboard.CopyForTick();
    }
}

// The roots are set before the manager hears of the new mode, so that it can open the right one.
// Without the defaults record the manager keeps the roots it had.
void AppInterfaces::OnModeChanged(hvn::AppMode current, hvn::AppMode next)
{
    // The login-screen and lobby roots are the client defaults of archive 28, group 1.
    if (const GlobalRecord1* defaults = m_definitions.Globals().record1.get())
        m_manager.SetModeRoots(defaults->first, defaults->second);
    m_manager.OnAppModeChange(int32_t(current), int32_t(next));
    // Entering a world anew (not coming back from a lost connection) starts the minimap over.
    if (next == AppMode::Game && current != AppMode::ConnectionLost && current != AppMode::Reconnected && m_minimap)
        m_minimap->Reset();
}

int32_t AppInterfaces::CurrentMode() const { return int32_t(m_app.Mode()); }

SharedPtr<ServerConnection> AppInterfaces::ActiveConnection() const
{
    ServerConnectionManager* connections = m_app.GetConnections();
    return connections != nullptr ? connections->ActiveConnection() : SharedPtr<ServerConnection>();
}

bool AppInterfaces::DefinitionsReady() const { return m_definitions.IsFullyLoaded(); }

void AppInterfaces::LeaveStartupPresentation()
{
    // Once the application is no longer tick-only this does nothing, so the counter is not set
    // back in the middle of normal running.
    if (!m_app.IsTickOnly())
        return;
    // The overlay's tick and the change log's serial are both taken from this counter, so they
    // start over with it.
    m_tickCounter = 0;
    m_app.LeaveStartupPresentation();
}

// A fixed canvas is used as it is, with no scaling. Otherwise the size is the draw surface times
// the display scale.
void AppInterfaces::CanvasSize(int32_t& width, int32_t& height) const
{
    const DisplayScale& scale = m_app.GetDisplayScale();
    if (scale.HasFixedCanvas()) {
        width = scale.FixedCanvas().width;
        height = scale.FixedCanvas().height;
        return;
    }
    // The surface drawn into, not the window object's size: without an SDL window that is 0 x 0,
    // and a canvas of no area clips every component out of the interface tick, so no per-tick
    // hook would ever run (the lobby would never ask for its world list).
    int32_t surfaceWidth = 0;
    int32_t surfaceHeight = 0;
    m_app.DrawSurfaceSize(surfaceWidth, surfaceHeight);
    // Rounds to the nearest whole pixel, halves upwards: a width of 1365 at scale 0.5 is 682.5 and
    // gives 683.
    width = int32_t(std::lround(float(surfaceWidth) * scale.Scale()));
    height = int32_t(std::lround(float(surfaceHeight) * scale.Scale()));
}

// Without a variable store both coordinates are -1.
void AppInterfaces::PointerOnCanvas(float& x, float& y) const
{
    const VarStore* vars = m_app.GetVarStore();
    x = vars != nullptr ? vars->mouse.scaledX : -1.0f;
    y = vars != nullptr ? vars->mouse.scaledY : -1.0f;
}

int32_t AppInterfaces::HeldPointerCount() const
{
    const VarStore* vars = m_app.GetVarStore();
    return vars != nullptr ? vars->twoPointerFeed.FingersDown() : 0;
}

// A sprite source set on this object goes before the application's own, which is looked up at each
// call and may still be null when passed on.
ArchiveStatus AppInterfaces::CursorImageOf(int32_t cursorId, CursorImage& out)
{
    TextureGroupSource* sprites = m_cursorSprites;
    if (sprites == nullptr)
        sprites = m_app.SubsystemObjects().spriteGroups.get();
    return LoadCursorImage(m_definitions.GetCursorDefinition(cursorId), sprites, out);
}

// Makes the new cursor completely before touching the old one, so each early return leaves the
// current cursor and its state as they were.
bool AppInterfaces::SetColourCursor(const CursorImage& image)
{
    // SDL does not copy the pixels into the surface, so it needs a buffer that this object can
    // keep after the caller's image is gone.
    std::vector<uint32_t> pixels = image.pixels;
    // SDL reads width times height pixels from the buffer, so a shorter one would be read past its
    // end. A 32 x 32 cursor needs 1024 entries.
    if (pixels.size() < size_t(image.width) * size_t(image.height))
        return false;
    // Each pixel is 32 bits, hence the row length of width * 4 bytes. The masks put red in the
    // lowest byte and alpha in the highest, so 0xff0000ff is opaque red.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(pixels.data(), image.width, image.height, 32, image.width * 4,
                                                    0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000);
    if (surface == nullptr)
        return false;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hotX, image.hotY);
    if (cursor == nullptr) {
        SDL_FreeSurface(surface);
        return false;
    }
    // The new cursor is put on before the old one is freed; freeing the one in use would make SDL
    // fall back to its default cursor in between.
    SDL_SetCursor(cursor);
    m_cursor->Release();
    m_cursor->cursor = cursor;
    m_cursor->surface = surface;
    // Moving the vector hands over its buffer without relocating it, so the surface's pointer to
    // the pixels stays valid.
    m_cursor->pixels = std::move(pixels);
    return true;
}

void AppInterfaces::SetSystemArrow()
{
    // If SDL cannot make the arrow, the release below still frees the colour cursor, SDL returns
    // to its default cursor, and the stored cursor ends up null.
    SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (arrow != nullptr)
        SDL_SetCursor(arrow);
    // The arrow replaces the colour cursor, which is freed; the arrow itself is kept as the
    // current cursor so that it is freed with the next change.
    m_cursor->Release();
    m_cursor->cursor = arrow;
}

SharedPtr<FontFace> AppInterfaces::FaceOfFont(int32_t fontId)
{
    // Find gives a null pointer for an unknown font, which becomes an empty SharedPtr here.
    const SharedRef<FontFace>* face = m_definitions.Fonts().Find(fontId);
    return face != nullptr ? *face : SharedPtr<FontFace>();
}

void AppInterfaces::SetWindowChangeCallback(std::function<void()> callback) { m_windowChange = std::move(callback); }

void AppInterfaces::NotifyWindowChanged()
{
    // A copy, so that a callback that replaces or empties the stored one finishes safely.
    std::function<void()> callback = m_windowChange;
    if (callback)
        callback();
}

// Gathers the values whose change counts as a window change. The scales are included, so a new
// scale is noticed even when a fixed canvas keeps its width and height.
AppInterfaces::WindowShape AppInterfaces::CurrentWindowShape() const
{
    WindowShape shape;
    CanvasSize(shape.canvasWidth, shape.canvasHeight);
    const DisplayScale& scale = m_app.GetDisplayScale();
    shape.scale = scale.Scale();
    shape.fitScale = scale.FitScale();
    return shape;
}

// With no script engine the hook is counted and dropped; it is not kept for later.
void AppInterfaces::RunHook(const HookRequest& request, uint32_t limit)
{
    if (ScriptEngine* scripts = m_app.GetScripts())
        scripts->Runner().RunHook(request, limit);
    else
        ++m_droppedHooks;
}

// Shares the dropped count with RunHook, and adds one for the interface however many load hooks it
// has.
void AppInterfaces::RunInterfaceLoadHooks(int32_t interfaceId)
{
    if (ScriptEngine* scripts = m_app.GetScripts())
        scripts->Runner().RunInterfaceLoadHooks(interfaceId);
    else
        ++m_droppedHooks;
}

bool AppInterfaces::LoadingStageHolds() const
{
    const LoadingScreen* loading = m_app.GetLoadingScreen();
    return loading != nullptr && loading->IsActive();
}

bool AppInterfaces::CustomCursorsEnabled() const
{
    // Custom cursors count as enabled until there are settings that say otherwise.
    GraphicsSettings* settings = m_app.GetGraphicsSettings();
    return settings == nullptr || settings->CustomCursors().GetValue() != 0;
}

int32_t AppInterfaces::VSyncSetting() const
{
    // Without settings the answer is 1.
    GraphicsSettings* settings = m_app.GetGraphicsSettings();
    return settings != nullptr ? int32_t(settings->VSync().GetValue()) : 1;
}

void AppInterfaces::SetSwapInterval(int32_t interval)
{
    // Works on the main context directly and does nothing while there is no device or no context.
    // The interval is not remembered here, so a call made too early has no later effect.
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* context = device != nullptr ? device->MainContext() : nullptr)
        context->SetSwapInterval(interval);
}

bool AppInterfaces::MenuShown() const
{
    const AppMiniMenu* menu = m_app.GetMiniMenu();
    return menu != nullptr && menu->Menu().IsOpen();
}

bool AppInterfaces::MenuBlocksInterfaces() const
{
    // An open list takes no options, unless scripts draw it.
    const AppMiniMenu* menu = m_app.GetMiniMenu();
    // Differs from MenuShown only for a menu driven by scripts: that one is shown but leaves the
    // interfaces working.
    return menu != nullptr && menu->Menu().IsOpen() && !menu->Menu().ScriptDriven();
}

void AppInterfaces::MenuRunPendingClick(float x, float y)
{
    if (AppMiniMenu* menu = m_app.GetMiniMenu())
        menu->Menu().HandlePendingClick(x, y);
}

int32_t AppInterfaces::MenuEntryCursor() const
{
    // Without a menu the answer is -1.
    AppMiniMenu* menu = m_app.GetMiniMenu();
    return menu != nullptr ? menu->EntryCursorUnderPointer() : -1;
}

// Draws only an open menu, with the pointer's canvas position passed along. Without a variable
// store that position is -1, -1.
void AppInterfaces::DrawMenu(Canvas2D& canvas)
{
    AppMiniMenu* menu = m_app.GetMiniMenu();
    if (menu == nullptr || !menu->Menu().IsOpen())
        return;
    float x = 0.0f;
    float y = 0.0f;
    PointerOnCanvas(x, y);
    menu->Menu().Draw(canvas, m_drawServices, x, y);
}

// Lets the packet handlers' context reach the change log, manager and store owned by the
// interfaces. The pointers are plain ones, so the interfaces must live as long as the context uses
// them. Passing null does not detach anything: the function returns and the context keeps what it
// had.
void HandInterfacesToHandlers(AppInterfaces* interfaces, HandlerContext* context)
{
    if (interfaces == nullptr || context == nullptr)
        return;
    // The world's targets are not found until the world owns characters, players, tile stacks
    // and placed objects: targeted interfaces close on the manager's first walk of them.
    context->changeLog = &interfaces->Log();
    context->interfaces = &interfaces->Manager();
    context->interfaceStore = &interfaces->Store();
    // The interfaces object is itself the hook runner, so hooks started from the context pass
    // through RunHook and are counted as dropped while no script engine exists.
    context->hookRunner = interfaces;
}

} // namespace hvn
