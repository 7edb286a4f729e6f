/*
 * Feeds the world map from the application's archives, definition registry, area list, scripts,
 * menu and connection. Archive reads all run through a few status-returning calls: a request
 * starts a file loading and drops the answer, and a later fetch for the same group and file
 * collects the bytes. Definition lookups copy what the map needs into plain info structs,
 * following variable-driven transforms through one shared client variable reader. Pending means
 * ask again later, and output is only meant to be used on Ready. What the player does on the map
 * goes the other way, into script triggers, menu options, teleports and messages.
 */
#include "app/AppWorldMap.h"
#include "app/AppMinimapSources.h"

#include "app/AppMiniMenu.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStore.h"
#include "archive/DataBlock.h"
#include "console/ClientConsole.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TypedDefinitionManager.h"
#include "gl/RenderDevice.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "script/ScriptEngine.h"
#include "scene/square/SceneLookups.h"
#include "script/ScriptRunner.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceMessages.h"
#include "ui/MiniMenu.h"
#include "ui/WorldMapTexture.h"
#include "vars/ClientVariableReader.h"
#include "vars/VarStore.h"
#include "vars/WorldMapAreaList.h"

namespace hvn {

namespace {

// Held unsigned because FetchFile takes its archive number that way.
constexpr uint32_t kTileArchive = uint32_t(WorldMapState::kTileArchive);
constexpr uint32_t kImageArchive = uint32_t(WorldMapState::kImageArchive);
// The request class the map's files are asked with (ordinary, not prefetch).
constexpr uint8_t kMapRequestClass = 1;
constexpr uint32_t kWorldMapSceneType = 34;
// An RGBA colour of -1: the element has no hovered text colour of its own.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

// Null covers two cases alike: a registry that is not ready yet, and a manager that is absent or
// of another type, for which the dynamic_cast gives null. Element turns both into NotFound, not
// Pending, so a caller that wants to wait has to ask DefinitionsReady first.
const TypedDefinitionManager<MapElementDefinition>* ElementManager(const ConfigDefinitions& definitions)
{
    if (!definitions.IsReady())
        return nullptr;
    return dynamic_cast<const TypedDefinitionManager<MapElementDefinition>*>(
        definitions.Manager(ConfigDefinitions::kMapElementType));
}

// Guards readiness in the same way as ElementManager. RequestMapScene does nothing on null, and
// MapScene answers NotFound.
const TypedDefinitionManager<Type34Definition>* MapSceneManager(const ConfigDefinitions& definitions)
{
    if (!definitions.IsReady())
        return nullptr;
    return dynamic_cast<const TypedDefinitionManager<Type34Definition>*>(definitions.Manager(kWorldMapSceneType));
}

} // namespace

// The variable reader gets a function that looks the store up on each call, so a store made later
// or remade is picked up, and null means there is none now. The link takes this object as its
// services while it is still being built; as the last member it is constructed after the
// references and the reader those services use.
AppWorldMap::AppWorldMap(KilnApp& app, ConfigDefinitions& definitions, InterfaceManager& interfaces)
    : m_app(app)
    , m_definitions(definitions)
    , m_interfaces(interfaces)
    , m_variables(std::make_unique<ClientVariableReader>(definitions, [&app]() -> VarDomain* {
        VarStore* vars = app.GetVarStore();
        return vars != nullptr ? &vars->clientVars : nullptr;
    }))
    , m_link(*this, nullptr)
{
    // The getter itself is handed over, not its result, so no render device is asked for at this
    // point.
    m_link.SetDeviceSource(&RenderDevice::Get);
}

// The body runs before any member is destroyed, so the variable reader is still there if tearing
// the state down calls back into these services.
AppWorldMap::~AppWorldMap() { m_link.DestroyState(); }

// The one route for reading a map file. With a null out it only starts or checks the load, which
// is how the Request methods use it. With a vector, the contents change on Ready alone; for any
// other status the caller's old bytes stay.
ArchiveStatus AppWorldMap::FetchFile(uint32_t archive, int32_t group, int32_t file, std::vector<uint8_t>* out)
{
    const Subsystems& s = m_app.SubsystemObjects();
    ArchiveHandle* handle = s.archiveHandles ? s.archiveHandles->Find(archive) : nullptr;
    // The signs are tested before the casts below: a group of -1 would otherwise be asked for as
    // 4294967295.
    if (handle == nullptr || !s.archiveStore || group < 0 || file < 0)
        return ArchiveStatus::NotFound;
    DataBlockRef data;
    const ArchiveStatus status
        = s.archiveStore->FetchFile(data, *handle, uint32_t(group), uint32_t(file), kMapRequestClass, FetchUrgent);
    // Ready without a data block is an empty file, so the vector is cleared and cannot pass on
    // bytes from an earlier fetch.
    if (status == ArchiveStatus::Ready && out != nullptr) {
        if (data)
            out->assign(data->Data(), data->Data() + data->Size());
        else
            out->clear();
    }
    return status;
}

// Lets the map wait for the tile archive's index before it resolves names: the store's own status
// is passed through, while a missing handle or store is NotFound.
ArchiveStatus AppWorldMap::RequireTileIndex()
{
    const Subsystems& s = m_app.SubsystemObjects();
    ArchiveHandle* handle = s.archiveHandles ? s.archiveHandles->Find(kTileArchive) : nullptr;
    if (handle == nullptr || !s.archiveStore)
        return ArchiveStatus::NotFound;
    return s.archiveStore->RequireIndex(*handle);
}

// False stands both for a name the index lacks and for an index that is not there yet;
// RequireTileIndex is the call that tells these apart. On false, group keeps its old value.
bool AppWorldMap::TileGroupByNameHash(int32_t hash, int32_t& group)
{
    const Subsystems& s = m_app.SubsystemObjects();
    const ArchiveIndex* index = s.archiveStore ? s.archiveStore->Index(kTileArchive) : nullptr;
    uint32_t found = 0;
    if (index == nullptr || index->FindGroupByNameHash(hash, found) != ArchiveStatus::Ready)
        return false;
    group = int32_t(found);
    return true;
}

// The status is dropped on purpose: this only gets the load going. It must name the same file,
// number 0, that FetchTileData reads afterwards.
void AppWorldMap::RequestTileGroup(int32_t group) { (void)FetchFile(kTileArchive, group, 0, nullptr); }

// Starts the load that FetchImage collects later with the same group and file.
void AppWorldMap::RequestImage(int32_t group, int32_t file) { (void)FetchFile(kImageArchive, group, file, nullptr); }

ArchiveStatus AppWorldMap::FetchTileData(int32_t group, std::vector<uint8_t>& out)
{
    return FetchFile(kTileArchive, group, 0, &out);
}

ArchiveStatus AppWorldMap::FetchImage(int32_t group, int32_t file, std::vector<uint8_t>& out)
{
    return FetchFile(kImageArchive, group, file, &out);
}

// Pending is the only status besides Ready that gets out. Every other outcome, from a missing
// archive handle to a file that does not decode, ends as Ready with an empty list, so an area
// without elements does not stop the map. The list is emptied first, so it is empty on Pending
// too.
ArchiveStatus AppWorldMap::StaticElements(const WorldMapArea& area, std::vector<WorldMapStaticElement>& out)
{
    out.clear();
    const Subsystems& s = m_app.SubsystemObjects();
    ArchiveHandle* handle = s.archiveHandles ? s.archiveHandles->Find(kTileArchive) : nullptr;
    if (handle == nullptr || !s.archiveStore)
        return ArchiveStatus::Ready;
    std::vector<uint8_t> file;
    const ArchiveStatus status = AppMinimapAreas::FetchElementFile(*s.archiveStore, *handle, area, file);
    if (status == ArchiveStatus::Pending)
        return status;
    std::vector<WorldMapAreaElement> decoded;
    // Elements are copied only after the whole file has decoded, so a decoder that gives up
    // halfway leaves nothing half-filled in out.
    if (status == ArchiveStatus::Ready && DecodeWorldMapAreaElements(file, decoded)) {
        out.reserve(decoded.size());
        for (const WorldMapAreaElement& element : decoded)
            out.push_back(WorldMapStaticElement {element.world, element.elementId, element.restricted});
    }
    return ArchiveStatus::Ready;
}

bool AppWorldMap::DefinitionsReady() { return m_definitions.IsReady(); }

// Answers -1 while the count cannot be known, which keeps that case apart from a ready manager
// with 0 entries. The untyped manager is enough here because no definition is read.
int32_t AppWorldMap::ElementDefinitionCount()
{
    const DefinitionTypeManager* manager
        = m_definitions.IsReady() ? m_definitions.Manager(ConfigDefinitions::kMapElementType) : nullptr;
    return manager != nullptr ? int32_t(manager->EntryCount()) : -1;
}

// Fills the drawing values of a tile object. The output is written before the transform is
// resolved, so after a Pending answer it may already hold this object's values and must not be
// used; the next call resets and fills it again.
ArchiveStatus AppWorldMap::Location(int32_t id, WorldMapLocationInfo& out)
{
    ConfigSceneryDefinitions lookup(m_definitions);
    SharedPtr<SceneryDefinition> found;
    const ArchiveStatus status = lookup.Find(id, found);
    if (status != ArchiveStatus::Ready)
        return status;
    const SceneryDefinition& d = *found;
    out = WorldMapLocationInfo {};
    // Objects that can be used (interaction mode 1) have red walls.
    out.wallColourKind = d.interactionMode;
    out.mapSceneId = d.value102;
    out.rotate = d.flag97;
    out.rotationOffset = d.value101;
    out.flip = d.flag105;
    out.sizeX = d.sizeX;
    // The definition's second size is named Y, while the map calls the same ground axis Z.
    out.sizeZ = d.sizeY;
    // The map element is the one of the definition the object stands for now; none while the
    // variables choose no object.
    out.mapElementId = d.value107;
    // Only the map element comes from the object shown now. The wall kind, map scene, rotation,
    // flip and sizes above stay those of the object asked for.
    if (!d.transformTable.IsEmpty()) {
        SharedRef<SceneryDefinition> shown;
        const ArchiveStatus resolved = d.ResolveTransform(shown, m_variables.get());
        // Passed on so that the caller asks again; falling through would report -1, no element,
        // for an object whose choice is merely still loading.
        if (resolved == ArchiveStatus::Pending)
            return resolved;
        out.mapElementId = resolved == ArchiveStatus::Ready && shown ? shown->value107 : -1;
    }
    return ArchiveStatus::Ready;
}

// Gathers all the map shows of one element: the definition is looked up, swapped for the one its
// transform table selects, and then flattened into out. Statuses are narrowed on the way, so
// callers see only Ready, Pending or NotFound. Unlike Location, nothing is written to out before
// the last point that can fail.
ArchiveStatus AppWorldMap::Element(int32_t id, WorldMapElementInfo& out)
{
    const TypedDefinitionManager<MapElementDefinition>* manager = ElementManager(m_definitions);
    if (manager == nullptr)
        return ArchiveStatus::NotFound;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<MapElementDefinition>& found = *manager->Get(id, &status);
    // A failed load and a Ready answer with nothing behind it both become NotFound; only Pending
    // survives, because only that one is worth another try.
    if (status != ArchiveStatus::Ready || !found)
        return status == ArchiveStatus::Pending ? status : ArchiveStatus::NotFound;
    // An element with a transform table stands for the one the client variables choose.
    SharedRef<MapElementDefinition> shown = found;
    if (!found->transformTable.IsEmpty()) {
        ArchiveStatus resolved = ArchiveStatus::NotFound;
        shown = found->ResolveTransform(m_variables.get(), &resolved);
        if (resolved == ArchiveStatus::Pending)
            return resolved;
        if (!shown)
            return ArchiveStatus::NotFound;
    }
    const MapElementDefinition& d = *shown;
    out = WorldMapElementInfo {};
    // This is the shown definition's id, not necessarily the one passed in: if asking for 20
    // transforms to 35, out.id is 35, and so are the texts and sprites.
    out.id = d.Id();
    out.enabled = d.onWorldMap != 0;
    out.listed = d.flagC != 0;
    bool visible = true;
    // A condition that is still pending or fails counts as hidden, yet Element itself still
    // answers Ready. The comparison comes first because the call is what writes the flag read
    // after it.
    out.visible = d.IsVisible(m_variables.get(), visible) == ArchiveStatus::Ready && visible;
    out.category = d.numberD;
    out.name = d.secondText;
    out.labelText = d.labelText;
    out.labelSizeClass = d.labelSizeCode;
    out.labelColour = d.labelColour;
    // The colour is copied below even when it is the "none" value, so hasHoverColour has to be
    // looked at before hoverColour.
    out.hasHoverColour = d.secondColour != kNoColour;
    out.hoverColour = d.secondColour;
    out.labelBackground = d.thirdColour;
    out.labelOutline = d.fourthColour;
    out.spriteId = d.firstSpriteId;
    out.hoveredSpriteId = d.secondSpriteId;
    out.flashSpriteId = d.thirdSpriteId;
    out.horizontalAlign = d.horizontalAnchor;
    out.verticalAlign = d.verticalAnchor;
    // Both limits matter: surplus texts in the definition are dropped, and options the definition
    // lacks keep the value the reset above gave them.
    for (size_t k = 0; k < WorldMapElementInfo::kOptionCount && k < d.optionTexts.Size(); ++k)
        out.options[k] = d.optionTexts[k];
    if (d.polygon) {
        const MapElementPolygon& polygon = *d.polygon;
        WorldMapElementInfo::Outline& outline = out.outline;
        for (size_t i = 0; i < polygon.points.Size(); ++i)
            outline.points.emplace_back(polygon.points[i].x, polygon.points[i].y);
        for (size_t i = 0; i < polygon.triangles.Size(); ++i)
            outline.triangles.push_back(polygon.triangles[i]);
        // Each edge's colour through its index into the palette; an index outside it draws
        // the edge transparent.
        for (size_t i = 0; i < polygon.points.Size(); ++i) {
            // One colour is pushed for each point, so the two lists stay the same length. With 4
            // points, indexes {0, 1, 5} and a palette of 2, the edges get palette colours 0 and 1,
            // then 0 for the index outside the palette, then 0 for the point that has no index and
            // so takes -1.
            const int32_t index = i < polygon.edgeColourIndexes.Size() ? polygon.edgeColourIndexes[i] : -1;
            outline.edgeColours.push_back(index >= 0 && size_t(index) < polygon.edgeColours.Size()
                                              ? polygon.edgeColours[size_t(index)]
                                              : 0u);
        }
        outline.fillColour = polygon.fillColour;
        // Without points there is no extent to give, and the outline keeps its default bounds.
        if (!outline.points.empty()) {
            outline.minX = polygon.minX;
            outline.minY = polygon.minY;
            outline.maxX = polygon.maxX;
            outline.maxY = polygon.maxY;
        }
    }
    return ArchiveStatus::Ready;
}

void AppWorldMap::RequestMapScene(int32_t id)
{
    // The map scene's cache decodes its record on the first lookup.
    if (const TypedDefinitionManager<Type34Definition>* manager = MapSceneManager(m_definitions))
        (void)manager->Get(id, nullptr);
}

// Narrows the statuses as Element does, and leaves out untouched unless it answers Ready.
ArchiveStatus AppWorldMap::MapScene(int32_t id, WorldMapSceneInfo& out)
{
    const TypedDefinitionManager<Type34Definition>* manager = MapSceneManager(m_definitions);
    if (manager == nullptr)
        return ArchiveStatus::NotFound;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<Type34Definition>& found = *manager->Get(id, &status);
    if (status != ArchiveStatus::Ready || !found)
        return status == ArchiveStatus::Pending ? status : ArchiveStatus::NotFound;
    out = WorldMapSceneInfo {};
    out.spriteId = found->id1;
    out.sizeByLocation = found->flag5;
    return ArchiveStatus::Ready;
}

WorldMapSettingsInfo AppWorldMap::Settings()
{
    // Without the record: no main area, and every label font slot the "no font" id.
    WorldMapSettingsInfo settings;
    // Has to come before the early return below, which hands the settings out as they stand.
    // RequestFont answers true at once for -1, so an unset slot does not hold loading up.
    for (auto& row : settings.labelFonts)
        row.fill(-1);
    const GlobalRecord10* record = m_definitions.Globals().record10.get();
    if (record == nullptr)
        return settings;
    settings.mainAreaId = record->scalars[0];
    settings.maskFillColour = uint32_t(record->scalars[1]);
    settings.maskBorderColour = uint32_t(record->scalars[2]);
    settings.labelShadowColour = uint32_t(record->scalars[6]);
    // The record's columns are the label size classes, its rows the zoom bands.
    for (size_t sizeClass = 0; sizeClass < settings.labelFonts.size(); ++sizeClass)
        for (size_t band = 0; band < settings.labelFonts[sizeClass].size(); ++band)
            settings.labelFonts[sizeClass][band] = record->grid[sizeClass][band];
    return settings;
}

// True means there is nothing to wait for, not that the font exists: it covers -1, a font that is
// loaded, and a font the ready registry does not have. False asks the caller to try again.
bool AppWorldMap::RequestFont(int32_t fontId)
{
    if (fontId == -1 || m_interfaces.FaceOfFont(fontId) != nullptr)
        return true;
    // The registry loads every font before it is ready: a font it does not have by then never
    // comes, and waiting for it would hold the map's loading for good. Its labels are left out.
    return m_definitions.IsReady();
}

SharedPtr<WorldMapArea> AppWorldMap::FindArea(int32_t id)
{
    const WorldMapAreaList* areas = m_app.GetWorldMapAreas();
    // A negative id is turned away here because the cast to size_t below would make it a huge slot
    // number.
    if (areas == nullptr || id < 0)
        return {};
    return areas->Slot(size_t(id));
}

SharedPtr<WorldMapArea> AppWorldMap::DefaultArea()
{
    // The first area of the list stands for the default one.
    const WorldMapAreaList* areas = m_app.GetWorldMapAreas();
    if (areas == nullptr)
        return {};
    // Slots can be empty, so the first filled one is taken: with slots 0 and 1 empty and 2 filled,
    // the answer is slot 2. A list with only empty slots gives null.
    for (size_t i = 0; i < areas->SlotCount(); ++i)
        if (areas->Slot(i))
            return areas->Slot(i);
    return {};
}

// Counts slots, including empty ones, so AreaAt may return null for an index below this count.
size_t AppWorldMap::AreaCount()
{
    const WorldMapAreaList* areas = m_app.GetWorldMapAreas();
    return areas != nullptr ? areas->SlotCount() : 0;
}

SharedPtr<WorldMapArea> AppWorldMap::AreaAt(size_t index)
{
    const WorldMapAreaList* areas = m_app.GetWorldMapAreas();
    return areas != nullptr ? areas->Slot(index) : SharedPtr<WorldMapArea>();
}

std::unique_ptr<WorldMapImage> AppWorldMap::MakeTexture(const uint8_t* rgba, int32_t w, int32_t h)
{
    // Textures only exist with the renderer (and its context on this thread).
    if (!m_app.SubsystemObjects().renderer)
        return nullptr;
    return WorldMapTexture::Create(rgba, w, h);
}

// Goes from the player record to its index, and from there to the character in the player table.
// If any step is missing the answer is false and out is left alone, so it must not be read then.
bool AppWorldMap::LocalPlayerTile(WorldMapPosition& out)
{
    const Subsystems& s = m_app.SubsystemObjects();
    const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    if (local == nullptr || !s.playerTable)
        return false;
    const Character* character = s.playerTable->Slot(local->playerIndex).Get();
    if (character == nullptr)
        return false;
    const TileCoordinates tile = character->GetTileCoordinates(true);
    out = { tile.level, tile.x, tile.z };
    return true;
}

// The -1 for no local player is distinct from a player whose rights are 0.
int32_t AppWorldMap::RightsLevel()
{
    const Subsystems& s = m_app.SubsystemObjects();
    const LocalPlayerInfo* local = s.playerRecords ? s.playerRecords->player.get() : nullptr;
    return local != nullptr ? local->rights : -1;
}

void AppWorldMap::PointerPosition(int32_t& x, int32_t& y) { m_interfaces.PointerPosition(x, y); }

uint32_t AppWorldMap::ModifierFlags()
{
    const VarStore* vars = m_app.GetVarStore();
    return vars != nullptr ? vars->keyboard.modifiers : 0;
}

// Without a script engine the trigger is dropped, not queued for later.
void AppWorldMap::RunTrigger(int32_t slot, int32_t elementId, int32_t category, int32_t x, int32_t y)
{
    const Subsystems& s = m_app.SubsystemObjects();
    if (s.scripts)
        s.scripts->Runner().RunTriggerWithArgs(slot, elementId, category, x, y);
}

// Options 1..5 of an element are the menu's map element actions 1008..1012, which run triggers
// 10..14 for the element id and category they carry.
void AppWorldMap::OfferOption(const String& text, const String& target, int32_t option, int32_t elementId,
                              int32_t category)
{
    constexpr int32_t kFirstElementAction = 1008;
    constexpr int32_t kNoCursor = -1;
    constexpr int32_t kClassifiedByVerb = 3;
    AppMiniMenu* menu = m_app.GetMiniMenu();
    // Options count from 1. Number 0 would become action 1007, outside the range, and a number
    // past the last option would likewise run into an unrelated action.
    if (menu == nullptr || option < 1 || option > int32_t(WorldMapElementInfo::kOptionCount))
        return;
    menu->Menu().AddEntityOption(text.CStr(), target.CStr(), kNoCursor, kFirstElementAction + option - 1, {},
                                 elementId, category, 0, elementId, false, nullptr, false, kClassifiedByVerb);
}

bool AppWorldMap::MenuHasOptions()
{
    const AppMiniMenu* menu = m_app.GetMiniMenu();
    return menu != nullptr && menu->Menu().Entries().Size() > 0;
}

void AppWorldMap::RunPendingMenuAction(float x, float y)
{
    if (AppMiniMenu* menu = m_app.GetMiniMenu())
        menu->Menu().RunPendingClick(x, y);
}

void AppWorldMap::Teleport(int32_t level, int32_t x, int32_t z)
{
    if (ClientConsole* console = m_app.GetConsole())
        console->ExecuteTeleport(level, x, z);
}

bool AppWorldMap::SendMessage(uint16_t opcode, std::span<const uint8_t> body)
{
    const ServerConnectionManager* connections = m_app.GetConnections();
    // The shared pointer is held for the whole call, so the connection cannot be destroyed while
    // the message is being written.
    const SharedPtr<ServerConnection> connection
        = connections != nullptr ? connections->ActiveConnection() : SharedPtr<ServerConnection>();
    if (!connection)
        return false;
    // The writer captures nothing and reaches the bytes through the context pointer, which is the
    // address of the span parameter. That span lives only until this method returns, so the
    // pointer must not be kept beyond the call.
    return SendInterfaceMessageBody(
        *connection, opcode,
        [](PacketBuffer& out, const void* context) {
            const auto* bytes = static_cast<const std::span<const uint8_t>*>(context);
            for (uint8_t b : *bytes)
                out.WriteU8(b);
        },
        &body);
}

} // namespace hvn
