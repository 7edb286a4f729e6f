/*
 * Holds a character's server variables as a vector sorted by key with one entry per key, and
 * numbers customisation records. Lookups and stores find their place by binary search, so an
 * insertion out of order would break both. ReplaceVariables rebuilds the list in place.
 */
#include "scene/NonPlayerCharacterServerState.h"

#include <algorithm>
#include <cstddef>

namespace hvn {

uint64_t ServerModelCustomisation::NextSerial(Kind kind)
{
    static uint32_t counters[2] = {0, 0};
    const uint32_t counter = ++counters[kind == Kind::Primary ? 0 : 1];
    // The first serial of either kind is 0x1FFFFFFFF and the next 0x2FFFFFFFF, so serials are
    // distinct within a kind, not across both.
    return uint64_t(counter) << 32 | 0xFFFFFFFFull;
}

const CharacterVariable* NonPlayerCharacterServerState::FindVariable(uint16_t key) const
{
    auto it = std::lower_bound(variables.begin(), variables.end(), key,
                               [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
    return it != variables.end() && it->key == key ? &*it : nullptr;
}

void NonPlayerCharacterServerState::StoreVariable(const CharacterVariable& variable)
{
    auto it = std::lower_bound(variables.begin(), variables.end(), variable.key,
                               [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
    if (it != variables.end() && it->key == variable.key)
        *it = variable;
    else
        variables.insert(it, variable);
}

void NonPlayerCharacterServerState::ReplaceVariables(const std::vector<CharacterVariable>& list)
{
    // The first `used` entries are the new list so far, sorted by key; the entries behind them
    // are old ones whose storage the next new key takes over.
    size_t used = 0;
    for (const CharacterVariable& variable : list) {
        const auto end = variables.begin() + std::ptrdiff_t(used);
        auto it = std::lower_bound(variables.begin(), end, variable.key,
                                   [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
        if (it == end || it->key != variable.key) {
            // Kept as an index because emplace_back may move the storage and invalidate the
            // iterator.
            const std::ptrdiff_t at = it - variables.begin();
            if (used == variables.size())
                variables.emplace_back();
            it = variables.begin() + at;
            // Moves the first old entry to the insertion point: keys 3, 9 and an old entry X,
            // given key 5, become 3, X, 9, and X is then overwritten.
            std::rotate(it, variables.begin() + std::ptrdiff_t(used), variables.begin() + std::ptrdiff_t(used) + 1);
            ++used;
        }
        *it = variable;
    }
    variables.erase(variables.begin() + std::ptrdiff_t(used), variables.end());
}

} // namespace hvn
