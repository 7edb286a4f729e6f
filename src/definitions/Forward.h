/*
 * Declares the definition classes, cache templates and one enumeration by name alone, so that a
 * header which only holds pointers or references to them need not include their definitions.
 */
#pragma once

#include <cstdint>

namespace hvn {

class Definition;
class DefinitionTypeManager;
class RecordSource;
class StoreRecordSource;
class DefinitionData;
struct DefinitionTypeDescriptor;
struct KeyedValue;
class KeyedValueList;
class AnimationSetDefinition;
class ContainerDefinition;
class DataRowDefinition;
class DataTableDefinition;
class GoalDefinition;
class GoalMemo;
class GoalPlayerState;
class KeyMapDefinition;
class MapElementDefinition;
class MapElementPolygon;
class RequirementSetTest;
class ScalarSettingsDefinition;
class SceneryDefinition;
class SceneryDefinitionManager;
class SurfaceDefinition;
class ValueTypeCatalog;
class VariableReader;

template <typename T>
class DefinitionCache;
template <typename T>
class TypedDefinitionManager;
template <typename T>
class LruDefinitionCache;
template <typename T>
class PreloadedDefinitionTable;
template <typename T>
class PagedDefinitionCache;
template <typename Value>
class OrderedLruCache;

// The stated underlying type lets the enumeration be stored or passed by value from here on; its
// definition must name int32_t too.
enum class DefinitionCacheKind : int32_t;

} // namespace hvn
