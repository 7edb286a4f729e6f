/*
 * Keeps a component's values in one vector sorted by key and finds them by binary search. Both
 * setters go through Slot, which returns the key's existing entry or inserts an empty one at its
 * sorted place, so a key never has two entries.
 */
#include "ui/ComponentParameters.h"

#include "ui/SortedVector.h"

#include <utility>

namespace hvn {

namespace {

int32_t KeyOf(const ComponentParameters::Value& value) { return value.key; }

} // namespace

ComponentParameters::Value& ComponentParameters::Slot(int32_t key)
{
    size_t at = VectorLowerBound(m_values, key, KeyOf);
    if (at == m_values.Size() || m_values[at].key != key) {
        Value fresh;
        fresh.key = key;
        VectorInsertAt(m_values, at, std::move(fresh));
    }
    return m_values[at];
}

void ComponentParameters::SetNumber(int32_t key, int32_t number)
{
    // The entry may have held the other kind before, so the text is dropped as well as the flag
    // being switched.
    Value& slot = Slot(key);
    slot.isText = false;
    slot.number = number;
    slot.text.Clear();
}

void ComponentParameters::SetText(int32_t key, String&& text)
{
    Value& slot = Slot(key);
    slot.isText = true;
    slot.number = 0;
    slot.text = std::move(text);
}

void ComponentParameters::Remove(int32_t key)
{
    size_t at = VectorLowerBound(m_values, key, KeyOf);
    if (at < m_values.Size() && m_values[at].key == key)
        VectorEraseAt(m_values, at);
}

const ComponentParameters::Value* ComponentParameters::Find(int32_t key) const
{
    size_t at = VectorLowerBound(m_values, key, KeyOf);
    return at < m_values.Size() && m_values[at].key == key ? &m_values[at] : nullptr;
}

} // namespace hvn
