#include "scene/NonPlayerCharacterServerState.h"

#include <algorithm>

namespace hvn {

uint64_t ServerModelCustomisation::NextSerial(Kind kind)
{
    static uint32_t counters[2] = {0, 0};
    const uint32_t counter = ++counters[kind == Kind::Primary ? 0 : 1];
    return uint64_t(counter) << 32 | 0xFFFFFFFFull;
}

const CharacterVariable* NonPlayerCharacterServerState::FindVariable(uint16_t key) const
{
    auto it = std::lower_bound(variables.begin(), variables.end(), key,
                               [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
    return it != variables.end() && it->key == key ? &*it : nullptr;
}

void NonPlayerCharacterServerState::StoreVariable(CharacterVariable variable)
{
    auto it = std::lower_bound(variables.begin(), variables.end(), variable.key,
                               [](const CharacterVariable& v, uint16_t k) { return v.key < k; });
    if (it != variables.end() && it->key == variable.key)
        *it = std::move(variable);
    else
        variables.insert(it, std::move(variable));
}

} // namespace hvn
