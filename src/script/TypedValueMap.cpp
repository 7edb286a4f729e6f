/*
 * Forwards to the hash table; the pointers handed out reach the stored value itself, so writing
 * through them changes the map.
 */
#include "script/TypedValueMap.h"

namespace hvn {

TypedValueMap::Result TypedValueMap::FindOrInsert(const TypedValue& key)
{
    Table::InsertResult result = m_table.FindOrInsert(key);
    return { &result.iterator->value, result.inserted };
}

TypedValue* TypedValueMap::Find(const TypedValue& key) const
{
    return m_table.FindValue(key);
}

} // namespace hvn
