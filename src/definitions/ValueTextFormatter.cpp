/*
 * Turns a value into display text, trying a name first and the decimal number second. The call
 * operator asks NameOf, which picks a lookup by the group the kind belongs to. An empty name,
 * whatever the reason for it, leads to the number.
 */
#include "definitions/ValueTextFormatter.h"

#include "core/NumberBuffer.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

bool Contains(const std::vector<int32_t>& kinds, int32_t kind)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

} // namespace

ValueTextFormatter::ValueTextFormatter(Lookups lookups, std::vector<int32_t> objectKinds,
                                       std::vector<int32_t> definitionKinds)
    : m_lookups(std::move(lookups))
    , m_objectKinds(std::move(objectKinds))
    , m_definitionKinds(std::move(definitionKinds))
{
}

String ValueTextFormatter::NameOf(const ValueKind& kind, const std::vector<int32_t>& words, int32_t value) const
{
    // Calling an empty std::function throws, so each lookup is tested first; a missing ready check
    // counts as not ready.
    const bool ready = m_lookups.ready && m_lookups.ready();
    if (Contains(m_objectKinds, kind.id)) {
        // Without a first word, or before the registry is ready, the definition is the empty one.
        if (!ready || words.empty() || !m_lookups.nameForValue)
            return String();
        return m_lookups.nameForValue(kind.id, words[0], value);
    }
    // Reached only by kinds outside the object group, so a kind listed in both is treated as an
    // object kind.
    if (Contains(m_definitionKinds, kind.id)) {
        if (!ready || !m_lookups.definitionName)
            return String();
        return m_lookups.definitionName(kind.id, value);
    }
    return String();
}

String ValueTextFormatter::operator()(const ValueKind& kind, const std::vector<int32_t>& words, uint32_t value) const
{
    // Shown as signed: 4294967295 prints as -1.
    const int32_t number = int32_t(value);
    String name = NameOf(kind, words, number);
    if (name.Length() != 0)
        return name;
    NumberBuffer buffer;
    return String(buffer.FormatInt(number));
}

} // namespace hvn
