/*
 * Keeps computed square lighting in a multi-value hash table and finds it again by environment
 * content and square. Find and Store derive the key the same way, walk the nodes that share it and
 * let Matches decide, because equal keys do not prove equal entries. Store adds a node only when
 * no entry matches, which keeps at most one entry for each square and environment.
 */
#include "scene/SquareLightingCache.h"

#include "scene/EnvironmentRecord.h"

#include <utility>

namespace hvn {

namespace {

uint64_t CombineLightingKey(uint64_t seed, uint64_t value)
{
    // With seed 0 and value 0 the result is 0x9e3779b9, so a zero coordinate still changes the
    // seed. The shifted seed makes the order of the mixed values count.
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

} // namespace

uint64_t SquareLightingKey(const EnvironmentRecord* environment, uint8_t squareX, uint8_t squareZ)
{
    uint64_t seed = 0;
    if (environment != nullptr)
        seed = CombineLightingKey(seed, EnvironmentRecord::Hash(*environment));
    seed = CombineLightingKey(seed, squareX);
    return CombineLightingKey(seed, squareZ);
}

bool SquareLightingCache::Matches(const SquareLightingResult& entry, const EnvironmentRecord* environment,
                                  uint8_t squareX, uint8_t squareZ)
{
    if (entry.squareX != squareX || entry.squareZ != squareZ)
        return false;
    const EnvironmentRecord* own = entry.environment.Get();
    // With either side missing, the pointers are equal only when both are null, and Equals is
    // never handed a null record.
    if (own == nullptr || environment == nullptr)
        return own == environment;
    return EnvironmentRecord::Equals(*own, *environment);
}

const SquareLightingResult* SquareLightingCache::Find(const EnvironmentRecord* environment, uint8_t squareX,
                                                      uint8_t squareZ) const
{
    const uint64_t key = SquareLightingKey(environment, squareX, squareZ);
    // The nodes of one key follow each other in their chain.
    for (Table::Node* node = m_table.Find(key).GetNode(); node != nullptr && node->key == key; node = node->next) {
        if (Matches(node->value, environment, squareX, squareZ))
            return &node->value;
    }
    return nullptr;
}

const SquareLightingResult& SquareLightingCache::Store(SquareLightingResult result)
{
    // This raw pointer relies on the reference held by result, so result may be moved into a node
    // only after the last comparison.
    const EnvironmentRecord* environment = result.environment.Get();
    result.key = SquareLightingKey(environment, result.squareX, result.squareZ);
    const uint64_t key = result.key;
    // At most one entry matches: a new result for it takes its place, and the old environment
    // reference goes with the old value.
    for (Table::Node* node = m_table.Find(key).GetNode(); node != nullptr && node->key == key; node = node->next) {
        if (Matches(node->value, environment, result.squareX, result.squareZ)) {
            node->value = std::move(result);
            return node->value;
        }
    }
    Table::Iterator inserted = m_table.InsertMulti(key);
    inserted->value = std::move(result);
    return inserted->value;
}

} // namespace hvn
