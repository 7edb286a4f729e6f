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

enum class DefinitionCacheKind : int32_t;

} // namespace hvn
