/*
 * Keeps a player's variables sorted by key, so a binary search finds either the entry to replace
 * or the place for a new one.
 */
#include "scene/PlayerCharacter.h"

#include <algorithm>
#include <utility>

namespace hvn {

void PlayerServerState::StoreVariable(CharacterVariable variable)
{
    auto it = std::lower_bound(variables.begin(), variables.end(), variable.key,
                               [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
    if (it != variables.end() && it->key == variable.key)
        *it = std::move(variable);
    else
        variables.insert(it, std::move(variable));
}

} // namespace hvn
