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
#include "definitions/VariableDefinition.h"

namespace hvn {

// Defined at the end of this file.
void AddRecordClassCreators(ConfigDefinitions::CreatorTable& table);

namespace {

// Builds the manager for a record class that needs nothing beyond the common arguments. It takes
// the same parameters as the other creators, so one table can hold them all; the record class is
// fixed by the template argument at the table entry.
template <typename T>
std::unique_ptr<DefinitionTypeManager> MakePlain(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                 ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                 uint32_t capacity)
{
    // Source and language are asked of the registry when the manager is made, not when the table
    // is filled, so the registry must have both set by then.
    return std::make_unique<TypedDefinitionManager<T>>(kind, registry.Source(), archive, descriptor, capacity,
                                                        registry.Language());
}

// Items get their own manager class because it also takes the manager of type 11, the one this
// table builds for ParamDefinition.
std::unique_ptr<DefinitionTypeManager> MakeItems(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                 ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                 uint32_t capacity)
{
    // The registry hands back the base class, so the cast recovers the typed manager. The result
    // is null when there is no type 11 manager or it holds another record class, and that null is
    // passed on as it is.
    auto* params = dynamic_cast<TypedDefinitionManager<ParamDefinition>*>(registry.Manager(11));
    return std::make_unique<ItemDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                   registry.Language(), params);
}

// The same pattern as MakeItems, with the type 77 manager of FlagSetDefinition as the extra
// argument. The number must agree with the slot that DefaultCreators fills for that class, or the
// cast gives null.
std::unique_ptr<DefinitionTypeManager> MakeSequences(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                     ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                     uint32_t capacity)
{
    auto* flagSets = dynamic_cast<TypedDefinitionManager<FlagSetDefinition>*>(registry.Manager(77));
    // This constructor takes no language, unlike the one for items.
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

// Coordinate maps are indexed by their key as they load: the world area load finds its map so.
std::unique_ptr<DefinitionTypeManager> MakeCoordMaps(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                     ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                     uint32_t capacity)
{
    // A plain typed manager would decode the same records but lack the OnLoaded override that
    // fills the index, so FindByKey needs this class.
    return std::make_unique<CoordMapDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                       registry.Language());
}

// The variable kind whose records a variable type holds.
template <int32_t Type>
std::unique_ptr<DefinitionTypeManager> MakeVariables(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                     ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                     uint32_t capacity)
{
    // Stays null when no entry of kVariableKinds has this type number, and the manager is then
    // made with a null kind.
    const VariableKind* variableKind = nullptr;
    // The loop binds by reference, so the pointer kept is to the table element itself and stays
    // valid after the loop. There is no early exit: if two entries shared a type number, the later
    // one would be used.
    for (const VariableKind& entry : kVariableKinds)
        if (entry.typeNumber == Type)
            variableKind = &entry;
    return std::make_unique<VariableDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                       variableKind);
}

// Variable bits reach the variable they name through the registry's manager of its kind; a
// variable still on its way leaves the bits Pending, to be decoded again later.
class RegistryVariableResolver final : public VariableResolver {
public:
    // Keeps a reference only, so the registry must outlive the resolver and therefore the variable
    // bit manager that owns it.
    explicit RegistryVariableResolver(ConfigDefinitions& registry)
        : m_registry(registry)
    {
    }
    // Gives an empty reference in every case but one: the kind has a manager of the expected class
    // and the variable is ready.
    SharedRef<VariableDefinition> FindVariable(const VariableKind& kind, int32_t id) override
    {
        // The manager is looked up on each call instead of being held, so the variable managers
        // need not exist yet when the variable bit manager is made. A kind with type number 60
        // leads to the manager that MakeVariables<60> built.
        auto* variables =
            dynamic_cast<TypedDefinitionManager<VariableDefinition>*>(m_registry.Manager(uint32_t(kind.typeNumber)));
        if (variables == nullptr)
            return {};
        // Starts as a failure, so a lookup that left the status untouched would not pass for a
        // ready one.
        ArchiveStatus status = ArchiveStatus::NotFound;
        const SharedRef<VariableDefinition>* found = variables->Get(id, &status);
        // The reference is returned by value, so the caller holds its own and does not depend on a
        // pointer into the manager.
        return status == ArchiveStatus::Ready && found != nullptr ? *found : SharedRef<VariableDefinition>();
    }

private:
    ConfigDefinitions& m_registry;
};

// The new manager takes ownership of a resolver bound to this registry. That is how decoding a
// variable bit can reach variables of another type without the manager knowing the registry.
std::unique_ptr<DefinitionTypeManager> MakeVariableBits(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                        ArchiveHandle* archive,
                                                        const DefinitionTypeDescriptor* descriptor, uint32_t capacity)
{
    return std::make_unique<VariableBitDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                          std::make_unique<RegistryVariableResolver>(registry));
}

} // namespace

// Fills the table that maps a type number to the function making its manager. Nothing is created
// here: the creators only run when they are called with a registry, so the order of the
// assignments does not matter, even where one manager needs another.
ConfigDefinitions::CreatorTable ConfigDefinitions::DefaultCreators()
{
    // The braces value-initialise the table, so slots that get no creator start out empty and not
    // indeterminate.
    CreatorTable table {};
    table[1] = MakePlain<Type1Definition>;
    table[3] = MakePlain<ModelSetDefinition>;
    table[9] = MakeTransformables;
    table[10] = MakeItems;
    table[11] = MakePlain<ParamDefinition>;
    table[12] = MakeSequences;
    table[13] = MakePlain<DirectModelDefinition>;
    table[26] = MakePlain<ParamSetDefinition>;
    table[29] = MakePlain<SimpleModelDefinition>;
    table[33] = MakePlain<Type33Definition>;
    table[34] = MakePlain<Type34Definition>;
    table[35] = MakePlain<TaskDefinition>;
    table[46] = MakePlain<Type46Definition>;
    table[72] = MakePlain<Type72Definition>;
    table[76] = MakePlain<Type76Definition>;
    table[77] = MakePlain<FlagSetDefinition>;
    table[83] = MakeCoordMaps;
    // Slot and template argument must be the same number. The creator signature carries no type
    // number, so the argument alone selects the variable kind; MakeVariables<60> in slot 61 would
    // pair the records of one type with the kind of another.
    table[60] = MakeVariables<60>;
    table[61] = MakeVariables<61>;
    table[62] = MakeVariables<62>;
    table[65] = MakeVariables<65>;
    table[66] = MakeVariables<66>;
    table[67] = MakeVariables<67>;
    table[80] = MakeVariables<80>;
    table[69] = MakeVariableBits;
    // Runs last and writes by index, so a slot filled in both places would end up with the creator
    // set there. At present the two lists share no index.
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

// Works as MakePlain does. This unnamed namespace is the same one as above, since both sit in hvn
// in one translation unit, so a second template called MakePlain with this signature would be a
// redefinition.
template <typename T>
std::unique_ptr<DefinitionTypeManager> MakeRecordClass(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                       ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                       uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<T>>(kind, registry.Source(), archive, descriptor, capacity,
                                                        registry.Language());
}

// Scenery has a manager class of its own, though it takes the same arguments as a plain one.
std::unique_ptr<DefinitionTypeManager> MakeScenery(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                   ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                   uint32_t capacity)
{
    return std::make_unique<SceneryDefinitionManager>(kind, registry.Source(), archive, descriptor, capacity,
                                                      registry.Language());
}

} // namespace

// Lies outside the unnamed namespace to match the declaration near the top, which DefaultCreators
// needs because it comes before this definition. It changes the caller's table in place and leaves
// the other slots alone.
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
