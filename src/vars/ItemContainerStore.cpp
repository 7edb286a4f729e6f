/*
 * Holds item containers in one vector sorted by key, so finding, creating and removing each start
 * from the same binary search and then check whether the position found really holds the key. The
 * vector owns its containers through pointers, so a container keeps its address when others are
 * inserted or removed around it.
 */
#include "vars/ItemContainerStore.h"

#include "vars/VarValue.h"

#include <algorithm>

namespace hvn {

void ItemContainer::Grow(size_t size, bool variables)
{
    // A smaller size leaves the slots alone, so growing never drops items.
    if (size > slots.size())
        slots.resize(size);
    if (variables)
        while (slotVariables.size() < size)
            slotVariables.push_back(std::make_unique<VarDomain>());
}

bool ItemContainer::SlotVariable(size_t slot, int32_t variableId, int32_t& out) const
{
    // The variable tables may be fewer than the slots, so the bound is theirs; out is left
    // untouched on failure.
    if (slot >= slotVariables.size())
        return false;
    bool found = false;
    slotVariables[slot]->ForEach([&](int32_t id, const TypedValue& value) {
        if (id == variableId && KindOf(value.baseType) == VarKind::Int) {
            out = IntOf(value);
            found = true;
        }
    });
    return found;
}

size_t ItemContainerStore::LowerBound(int64_t key) const
{
    auto it = std::lower_bound(m_containers.begin(), m_containers.end(), key,
                               [](const std::unique_ptr<ItemContainer>& c, int64_t k) { return c->key < k; });
    return size_t(it - m_containers.begin());
}

ItemContainer* ItemContainerStore::Find(int32_t id, bool secondary)
{
    const int64_t key = KeyOf(id, secondary);
    const size_t at = LowerBound(key);
    // LowerBound may answer the end or a neighbour: with keys 10 and 14, looking for 12 gives
    // index 1, whose key 14 is rejected here.
    return at < m_containers.size() && m_containers[at]->key == key ? m_containers[at].get() : nullptr;
}

const ItemContainer* ItemContainerStore::Find(int32_t id, bool secondary) const
{
    return const_cast<ItemContainerStore*>(this)->Find(id, secondary);
}

ItemContainer& ItemContainerStore::Create(int32_t id, bool secondary)
{
    const int64_t key = KeyOf(id, secondary);
    const size_t at = LowerBound(key);
    if (at < m_containers.size() && m_containers[at]->key == key) {
        ItemContainer& c = *m_containers[at];
        // Emptied in place, so pointers to the container stay valid, but those into its slots or
        // tables do not.
        c.slots.clear();
        c.slotVariables.clear();
        return c;
    }
    auto made = std::make_unique<ItemContainer>();
    made->key = key;
    made->id = id;
    return **m_containers.insert(m_containers.begin() + ptrdiff_t(at), std::move(made));
}

bool ItemContainerStore::Remove(int32_t id, bool secondary)
{
    const int64_t key = KeyOf(id, secondary);
    const size_t at = LowerBound(key);
    if (at >= m_containers.size() || m_containers[at]->key != key)
        return false;
    m_containers.erase(m_containers.begin() + ptrdiff_t(at));
    return true;
}

} // namespace hvn
