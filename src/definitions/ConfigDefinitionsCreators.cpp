// The managers the registry makes for the record classes of this library.

#include "definitions/ConfigDefinitions.h"
#include "definitions/CoordMapDefinition.h"
#include "definitions/ItemDefinitionManager.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/ParamDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TaskDefinition.h"
#include "definitions/TransformableDefinition.h"

namespace hvn {

// Defined at the end of this file.
void AddRecordClassCreators(ConfigDefinitions::CreatorTable& table);

namespace {

template <typename T>
std::unique_ptr<DefinitionTypeManager> MakePlain(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                 ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                 uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<T>>(kind, registry.Source(), archive, descriptor, capacity,
                                                        registry.Language());
}

std::unique_ptr<DefinitionTypeManager> MakeItems(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                 ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                 uint32_t capacity)
{
    auto* params = dynamic_cast<TypedDefinitionManager<ParamDefinition>*>(registry.Manager(11));
    return std::make_unique<ItemDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                   registry.Language(), params);
}

std::unique_ptr<DefinitionTypeManager> MakeSequences(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                     ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                     uint32_t capacity)
{
    auto* flagSets = dynamic_cast<TypedDefinitionManager<FlagSetDefinition>*>(registry.Manager(77));
    return std::make_unique<SequenceDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                       flagSets);
}

std::unique_ptr<DefinitionTypeManager> MakeTransformables(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                          ArchiveHandle* archive,
                                                          const DefinitionTypeDescriptor* descriptor,
                                                          uint32_t capacity)
{
    // FIXME: the game id comes from the client configuration once the registry is wired into start-up.
    return std::make_unique<TransformableDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                            registry.Language(), 0);
}

} // namespace

ConfigDefinitions::CreatorTable ConfigDefinitions::DefaultCreators()
{
    CreatorTable table {};
    table[1] = MakePlain<Type1Definition>;
    table[3] = MakePlain<ModelSetDefinition>;
    table[9] = MakeTransformables;
    table[10] = MakeItems;
    table[11] = MakePlain<ParamDefinition>;
    table[12] = MakeSequences;
    table[13] = MakePlain<ScaledModelDefinition>;
    table[26] = MakePlain<ParamSetDefinition>;
    table[29] = MakePlain<Type29Definition>;
    table[33] = MakePlain<Type33Definition>;
    table[34] = MakePlain<Type34Definition>;
    table[35] = MakePlain<TaskDefinition>;
    table[46] = MakePlain<Type46Definition>;
    table[72] = MakePlain<Type72Definition>;
    table[76] = MakePlain<Type76Definition>;
    table[77] = MakePlain<FlagSetDefinition>;
    table[83] = MakePlain<CoordMapDefinition>;
    AddRecordClassCreators(table);
    return table;
}

} // namespace hvn

// The record classes of goals, data tables, animation sets, surfaces, containers, scalar settings,
// key maps, map elements and scenery.
#include "definitions/AnimationSetDefinition.h"
#include "definitions/ContainerDefinition.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/GoalDefinition.h"
#include "definitions/KeyMapDefinition.h"
#include "definitions/MapElementDefinition.h"
#include "definitions/ScalarSettingsDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SurfaceDefinition.h"

namespace hvn {

namespace {

template <typename T>
std::unique_ptr<DefinitionTypeManager> MakeRecordClass(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                       ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                       uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<T>>(kind, registry.Source(), archive, descriptor, capacity,
                                                        registry.Language());
}

std::unique_ptr<DefinitionTypeManager> MakeScenery(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                   ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                   uint32_t capacity)
{
    return std::make_unique<SceneryDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                      registry.Language());
}

} // namespace

void AddRecordClassCreators(ConfigDefinitions::CreatorTable& table)
{
    table[4] = MakeRecordClass<SurfaceDefinition>;
    table[5] = MakeRecordClass<ContainerDefinition>;
    table[6] = MakeScenery;
    table[8] = MakeRecordClass<KeyMapDefinition>;
    table[31] = MakeRecordClass<ScalarSettingsDefinition>;
    table[32] = MakeRecordClass<AnimationSetDefinition>;
    table[36] = MakeRecordClass<MapElementDefinition>;
    table[40] = MakeRecordClass<DataTableDefinition>;
    table[41] = MakeRecordClass<DataRowDefinition>;
    table[85] = MakeRecordClass<GoalDefinition>;
}

} // namespace hvn
