/*
 * Creates the process's single index on first use and answers an empty pointer for a list that is
 * not kept.
 */
#include "definitions/DefinitionGroupIndex.h"

namespace hvn {

DefinitionGroupIndex& DefinitionGroupIndex::Instance()
{
    static DefinitionGroupIndex index;
    return index;
}

DefinitionGroupIndex::List DefinitionGroupIndex::Cached(uint32_t type, int32_t key) const
{
    auto it = m_lists.find({type, key});
    return it == m_lists.end() ? List() : it->second;
}

} // namespace hvn
