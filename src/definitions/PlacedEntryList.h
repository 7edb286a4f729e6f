#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class VariableReader;

// One element of a placed-entry list: a map element (definition type 36) at a place relative to
// the list's origin.
struct PlacedEntry {
    std::array<uint8_t, 16> data {};
    int32_t value = 0;
    // -1 only in the end marker.
    int32_t level = 0;
    int32_t x = 0;
    int32_t z = 0;
    uint32_t typeId = 0;
};

// Entries placed around an origin that scripts walk with a cursor: each step answers the next
// entry whose map element is active and shown for the player's client variables. The list is
// filled by its owner; the walk only reads it. Main thread only.
class PlacedEntryList {
public:
    explicit PlacedEntryList(const ConfigDefinitions* registry)
        : m_registry(registry)
    {
    }

    // The entry answered when the walk has passed the last entry: level -1, x 0.
    [[nodiscard]] static const PlacedEntry& EndMarker();

    // Advances the cursor to the next qualifying entry and answers it, or the end marker once no
    // entry is left (each call past the end still advances the cursor). Before the registry is
    // ready no entry qualifies. `variables` may be null: then only elements without a condition
    // qualify.
    [[nodiscard]] const PlacedEntry& NextResolved(VariableReader* variables);
    // Starts the walk over: the next step answers from the first entry on.
    void Restart() { cursor = -1; }
    // The entry's packed world position (level << 28 | (originX + x) << 14 | (originZ + z)).
    [[nodiscard]] int32_t PackedPosition(const PlacedEntry& entry) const;

    std::vector<PlacedEntry> entries;
    // The index of the entry last answered; -1 before the first.
    int32_t cursor = -1;
    int32_t originX = 0;
    int32_t originZ = 0;

private:
    const ConfigDefinitions* m_registry;
};

} // namespace hvn
