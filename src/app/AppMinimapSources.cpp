/*
 * Feeds the map renderer from the client's archives and definitions: map-scene sprites, object and
 * element traits, the element lists of world map areas, and the state of each map square. Most
 * lookups never wait: they report that data is pending, or just fail, and the map asks again
 * later. AppMinimapSpriteSource supplies sprite bytes and atlas space to the sprite cache inside
 * AppMinimapDefinitions, which joins definitions to placed sprites. AppMinimapAreas finds the area
 * around a tile, keeps its decoded element list per slot, and tells ordinary squares from those
 * assembled out of copied zones. What matters throughout is the difference between pending and
 * absent, because treating one as the other either stalls a square or leaves it incomplete.
 */
#include "app/AppMinimapSources.h"

#include "app/AppMinimapOverlay.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStore.h"
#include "archive/NameHash.h"
#include "core/PacketBuffer.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TypedDefinitionManager.h"
#include "scene/BuiltMapSquare.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/square/SceneLookups.h"

#include <utility>

namespace hvn {

namespace {

constexpr uint32_t kMapSceneType = 34;
// Area element lists are asked for in the map's own request class, as the world map's files.
constexpr uint8_t kAreaRequestClass = 1;

// Null until the registry is ready, and also when the manager registered under this type holds
// another definition class, since the cast is checked.
const TypedDefinitionManager<Type34Definition>* MinimapSceneManager(const ConfigDefinitions* registry)
{
    if (registry == nullptr || !registry->IsReady())
        return nullptr;
    return dynamic_cast<const TypedDefinitionManager<Type34Definition>*>(registry->Manager(kMapSceneType));
}

} // namespace

AppMinimapSpriteSource::AppMinimapSpriteSource(std::function<TextureGroupSource*()> groups,
                                               std::function<SpriteAtlas*()> atlas)
    : m_groups(std::move(groups))
    , m_atlas(std::move(atlas))
{
}

// No source yet counts as pending rather than missing, so the sprite is not given up before the
// archives exist. A ready answer without a block counts as not found.
MapSpriteSource::Status AppMinimapSpriteSource::FetchGroup(int32_t spriteId, PacketBuffer& out)
{
    TextureGroupSource* groups = m_groups ? m_groups() : nullptr;
    if (groups == nullptr)
        return Status::Pending;
    DataBlockRef file;
    const ArchiveStatus status = groups->FetchGroup(file, TextureArchive::Sprite, spriteId);
    if (status == ArchiveStatus::Pending)
        return Status::Pending;
    if (status != ArchiveStatus::Ready || !file)
        return Status::NotFound;
    // The cache decodes the bytes after the block is let go: they are copied.
    out = PacketBuffer::FromBytes(file->Data(), file->Size());
    return Status::Ready;
}

// Without an atlas the result is an empty reference, which GetSprite below treats as no sprite.
SpriteRefPtr AppMinimapSpriteSource::AddToAtlas(const DecodedImage& image)
{
    SpriteAtlas* atlas = m_atlas ? m_atlas() : nullptr;
    return atlas != nullptr ? atlas->AddImage(image, 0, nullptr) : SpriteRefPtr();
}

AppMinimapDefinitions::AppMinimapDefinitions(std::function<const ConfigDefinitions*()> registry,
                                             std::function<SpriteCache*()> sprites,
                                             std::function<VarDomain*()> clientVars, MapSpriteSource& sceneSprites)
    : m_registry(std::move(registry))
    , m_sprites(std::move(sprites))
    , m_clientVars(std::move(clientVars))
    , m_sceneSprites(sceneSprites, kSceneSpriteCapacity)
{
}

// False means either not loaded yet or not defined; the two are not told apart, and out is written
// only on success.
bool AppMinimapDefinitions::FindMapScene(int32_t mapSceneId, MapSceneTraits& out)
{
    const TypedDefinitionManager<Type34Definition>* manager = MinimapSceneManager(m_registry ? m_registry() : nullptr);
    if (manager == nullptr)
        return false;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<Type34Definition>& found = *manager->Get(mapSceneId, &status);
    if (status != ArchiveStatus::Ready || !found)
        return false;
    out.spriteId = found->id1;
    // Keeps the lower 24 bits as the colour: 0xFF336699 becomes 0x336699.
    out.colour = uint32_t(found->value2) & 0xFFFFFFu;
    out.drawModels = found->flag3;
    return true;
}

// Goes from the map scene to its sprite id, then to the cached sprite, then to its atlas slot.
// Here the size is the slot's rectangle, because there is no sprite frame to take it from as
// MapSpriteOf does.
bool AppMinimapDefinitions::GetSprite(int32_t mapSceneId, MapSceneSprite& out)
{
    MapSceneTraits traits;
    // A sprite id of -1 means the map scene has no sprite, so the cache is not asked.
    if (!FindMapScene(mapSceneId, traits) || traits.spriteId == -1)
        return false;
    const SpriteRefPtr sprite = m_sceneSprites.GetSprite(traits.spriteId);
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size()
        || !sprite->page->texture)
        return false;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    out.texture = sprite->page->texture.Get();
    out.s1 = slot.uvLeft;
    out.t1 = slot.uvTop;
    out.s2 = slot.uvLeft + slot.uvWidth;
    out.t2 = slot.uvTop + slot.uvHeight;
    out.width = slot.rect.width;
    out.height = slot.rect.height;
    return true;
}

VariableReader* AppMinimapDefinitions::Variables()
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return nullptr;
    // The reader is bound to one registry, so a different registry address makes a new one. That
    // replaces the old reader in place: a pointer from an earlier call should not be kept.
    if (!m_variables || m_variablesOf != registry) {
        // The hook is copied into the lambda so the reader does not depend on this object's
        // member. It is called at each read, so a replaced variable domain is picked up without a
        // new reader.
        std::function<VarDomain*()> domain = m_clientVars;
        m_variables.emplace(*registry, [domain]() -> VarDomain* { return domain ? domain() : nullptr; });
        m_variablesOf = registry;
    }
    return &*m_variables;
}

// A result that is not ready comes back empty, whatever the element handed over. The reader passed
// in is null when there is no registry.
SharedRef<MapElementDefinition> AppMinimapDefinitions::ResolveTransform(const MapElementDefinition& element)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    SharedRef<MapElementDefinition> resolved = element.ResolveTransform(Variables(), &status);
    return status == ArchiveStatus::Ready ? resolved : SharedRef<MapElementDefinition>();
}

bool AppMinimapDefinitions::GetElementSprite(const MapElementDefinition& element, MapSceneSprite& out)
{
    SpriteCache* sprites = m_sprites ? m_sprites() : nullptr;
    if (sprites == nullptr || element.firstSpriteId == -1)
        return false;
    const SharedPtr<SharedSprite> sprite = sprites->Load(element.firstSpriteId, true);
    // Only the first frame is drawn on the map, so a sprite without frames counts as not
    // available.
    if (!sprite || sprite->frames.empty())
        return false;
    return AppMinimapOverlay::MapSpriteOf(sprite->frames[0], out);
}

// False means ask again later, and is returned only without a registry or while the definition is
// pending. The second parameter is not used.
bool AppMinimapDefinitions::FindObject(int32_t objectId, int32_t, MapObjectTraits& out)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return false;
    ConfigSceneryDefinitions lookup(*registry);
    SharedPtr<SceneryDefinition> definition;
    const ArchiveStatus status = lookup.Find(objectId, definition);
    if (status == ArchiveStatus::Pending)
        return false;
    // Cleared before the check below, so an object without a definition gets default traits and
    // not whatever the caller's struct held before.
    out = MapObjectTraits {};
    // An id without a definition draws as a plain object: waiting for it would hold its square
    // back for good.
    if (status != ArchiveStatus::Ready || !definition)
        return true;
    // The definition's second dimension, sizeY, runs along the map's z axis. The remaining values
    // are copied unchanged.
    out.sizeX = definition->sizeX;
    out.sizeZ = definition->sizeY;
    out.mapIconId = definition->value107;
    out.mapSceneId = definition->value102;
    out.wallColour = definition->interactionMode;
    return true;
}

// Reached both by the map views and, through the hook set up in AppMinimap, by the overlay. Empty
// stands for not ready and not found alike.
SharedRef<MapElementDefinition> AppMinimapDefinitions::FindElement(int32_t elementId)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr || !registry->IsReady())
        return {};
    const auto* manager = dynamic_cast<const TypedDefinitionManager<MapElementDefinition>*>(
        registry->Manager(ConfigDefinitions::kMapElementType));
    if (manager == nullptr)
        return {};
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<MapElementDefinition>& found = *manager->Get(elementId, &status);
    return status == ArchiveStatus::Ready ? found : SharedRef<MapElementDefinition>();
}

AppMinimapAreas::AppMinimapAreas(std::function<Scene*()> scene, std::function<const WorldMapAreaList*()> areas,
                                 ElementFile elementFile)
    : m_scene(std::move(scene))
    , m_areas(std::move(areas))
    , m_elementFile(std::move(elementFile))
{
}

// Works in three steps: the archive's index, the group whose name hash matches the area's name,
// then the elements file in that group. A step that is not ready ends the call with its status,
// and out changes only when the file is ready.
ArchiveStatus AppMinimapAreas::FetchElementFile(ArchiveStore& store, ArchiveHandle& tileArchive,
                                               const WorldMapArea& area, std::vector<uint8_t>& out)
{
    // Group names can be looked up only once the index is there; its own status is returned so
    // that pending is not mistaken for a missing area.
    const ArchiveStatus index = store.RequireIndex(tileArchive);
    if (index != ArchiveStatus::Ready)
        return index;
    const ArchiveIndex* groups = store.Index(tileArchive.archiveId);
    uint32_t group = 0;
    if (groups == nullptr
        || groups->FindGroupByNameHash(NameHash(std::string_view(area.name.CStr(), area.name.Length())), group)
               != ArchiveStatus::Ready)
        return ArchiveStatus::NotFound;
    DataBlockRef file;
    const ArchiveStatus status =
        store.FetchFile(file, tileArchive, group, kWorldMapAreaElementsFile, kAreaRequestClass, FetchUrgent);
    if (status == ArchiveStatus::Ready) {
        // Ready without a block means an empty file, so bytes left in out from before are removed.
        if (file)
            out.assign(file->Data(), file->Data() + file->Size());
        else
            out.clear();
    }
    return status;
}

// Returns the first shown area with a matching box, so slot order decides where areas overlap. The
// box's y axis is the tile's z axis.
int32_t AppMinimapAreas::AreaAt(const WorldMapAreaList& areas, int32_t tileX, int32_t tileZ)
{
    for (size_t slot = 0; slot < areas.SlotCount(); ++slot) {
        const SharedPtr<WorldMapArea>& area = areas.Slot(slot);
        if (!area || !area->shown)
            continue;
        for (const WorldMapArea::ChunkMapping& mapping : area->mappings) {
            // The far edges in 64 bits: they come from the area file.
            const WorldMapBox& box = mapping.first;
            // Both edges count as inside: x 3200 with width 63 takes tiles 3200 to 3263. With x
            // 2147483000 and width 1000 the sum would overflow 32 bits, hence the widening.
            if (box.x <= tileX && int64_t(tileX) <= int64_t(box.x) + box.width && box.y <= tileZ
                && int64_t(tileZ) <= int64_t(box.y) + box.height)
                return int32_t(slot);
        }
    }
    return -1;
}

// False only while the area's file is pending; true with an empty span means there is nothing to
// place. The span points into the slot's cached list, so it must not be kept across a reload of
// that area.
bool AppMinimapAreas::AreaElements(int32_t tileX, int32_t tileZ, std::span<const MapAreaElement>& out)
{
    out = {};
    const WorldMapAreaList* areas = m_areas ? m_areas() : nullptr;
    const int32_t slot = areas != nullptr ? AreaAt(*areas, tileX, tileZ) : -1;
    // Outside every area stands the fallback area, which places nothing.
    if (slot == -1)
        return true;
    // The cache runs parallel to the area list by slot number and only grows, so slots already
    // loaded keep their place.
    if (m_loaded.size() < areas->SlotCount())
        m_loaded.resize(areas->SlotCount());
    LoadedArea& loaded = m_loaded[size_t(slot)];
    const SharedPtr<WorldMapArea>& area = areas->Slot(size_t(slot));
    // The area object itself is the cache key: when the list holds a different object in this
    // slot, the elements are fetched again.
    if (loaded.area.Get() != area.Get()) {
        std::vector<uint8_t> file;
        const ArchiveStatus status = m_elementFile ? m_elementFile(*area, file) : ArchiveStatus::NotFound;
        // Returning before the cache entry is touched leaves the area unrecorded, so the next call
        // tries the fetch again.
        if (status == ArchiveStatus::Pending)
            return false;
        loaded.elements.clear();
        std::vector<WorldMapAreaElement> decoded;
        if (status == ArchiveStatus::Ready && DecodeWorldMapAreaElements(file, decoded)) {
            loaded.elements.reserve(decoded.size());
            for (const WorldMapAreaElement& element : decoded)
                loaded.elements.push_back(
                    MapAreaElement {element.world.level, element.world.x, element.world.z, element.elementId});
        }
        // Recorded even when the file is missing or cannot be decoded. Such an area then counts as
        // loaded with no elements and is not fetched on every call.
        loaded.area = area;
    }
    out = loaded.elements;
    return true;
}

// Sorts a square into one of four kinds; zones is filled only for a copied square and is left
// alone for the other three.
MapElementAreas::SquareKind AppMinimapAreas::Square(int32_t squareX, int32_t squareZ, int32_t level, ZoneTable& zones)
{
    Scene* scene = m_scene ? m_scene() : nullptr;
    MapSquareCell* cell = scene != nullptr ? scene->FindMapSquareCell(squareX, squareZ) : nullptr;
    // A square that does not exist must be told apart from one still being built: the first is
    // None for good, while the second is Loading and worth asking for again.
    if (cell == nullptr || cell->status == ArchiveStatus::NotFound)
        return SquareKind::None;
    const MapSquare* square = BuiltMapSquare(scene, squareX, squareZ);
    if (square == nullptr)
        return SquareKind::Loading;
    // Only squares put together from zones of other places carry a zone map; without one the
    // square's own tiles are used.
    if (!square->zoneMap)
        return SquareKind::Plain;
    CopiedZones(*square->zoneMap, level, zones);
    return SquareKind::Copied;
}

void AppMinimapAreas::CopiedZones(const ZoneSourceMap& map, int32_t level, ZoneTable& zones)
{
    // The whole table is reset first, so zones without a source, or a level out of range, do not
    // keep entries from an earlier square.
    zones.fill(MapCopiedZone {});
    if (level < 0 || level >= ZoneSourceMap::kLevels)
        return;
    for (int32_t column = 0; column < 8; ++column) {
        for (int32_t row = 0; row < 8; ++row) {
            // The map's indices are one higher than the table's, so the 8 by 8 zones sit at 1 to 8
            // in the source map. A source level of -1 means nothing was copied there.
            const ZoneSourceMap::ZoneSource& source = map.At(level, column + 1, row + 1);
            if (source.level == -1)
                continue;
            // The table is stored column by column: column 2, row 5 goes to entry 21 and is read
            // from 3, 6 in the map. The rotation is cut to 0 to 3 quarter turns.
            zones[size_t(column * 8 + row)] =
                MapCopiedZone {source.level, source.zoneX, source.zoneZ, int32_t(source.rotation & 3)};
        }
    }
}

} // namespace hvn
