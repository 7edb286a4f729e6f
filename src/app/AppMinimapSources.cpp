#include "app/AppMinimapSources.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "scene/BuiltMapSquare.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/square/SceneLookups.h"

#include <utility>

namespace hvn {

AppMinimapDefinitions::AppMinimapDefinitions(std::function<const ConfigDefinitions*()> registry)
    : m_registry(std::move(registry))
{
}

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
    out = MapObjectTraits {};
    // An id without a definition draws as a plain object: waiting for it would hold its square
    // back for good.
    if (status != ArchiveStatus::Ready || !definition)
        return true;
    out.sizeX = definition->sizeX;
    out.sizeZ = definition->sizeY;
    return true;
}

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

AppMinimapAreas::AppMinimapAreas(std::function<Scene*()> scene)
    : m_scene(std::move(scene))
{
}

MapElementAreas::SquareKind AppMinimapAreas::Square(int32_t squareX, int32_t squareZ, int32_t, ZoneTable&)
{
    Scene* scene = m_scene ? m_scene() : nullptr;
    MapSquareCell* cell = scene != nullptr ? scene->FindMapSquareCell(squareX, squareZ) : nullptr;
    if (cell == nullptr || cell->status == ArchiveStatus::NotFound)
        return SquareKind::None;
    return BuiltMapSquare(scene, squareX, squareZ) != nullptr ? SquareKind::Plain : SquareKind::Loading;
}

} // namespace hvn
