#pragma once

#include "ui/Component.h"

#include <cstdint>

namespace hvn {

class InterfaceStore;

// The one place components are made, from a record's (type, content kind) or at a script's request
// (content kind 0). Each ordinary class has its own fixed pool of blocks; a full pool falls back to
// the heap silently, and the special content kinds always use the heap.
//
// Any thread may create or release (the pools lock); components themselves are main-thread objects.
class ComponentFactory {
public:
    // Content kinds that pick a class of their own when the type matches.
    static constexpr uint16_t kHuePickerKind = 1408;
    static constexpr uint16_t kColourGridPickerKind = 1409;
    static constexpr uint16_t kMiniMenuLineKind = 1406;
    // The world map and its overview.
    static constexpr uint16_t kWorldMapKind = 1400;
    static constexpr uint16_t kWorldMapOverviewKind = 1401;
    // A container holder on type 0, a text holder on any other type.
    static constexpr uint16_t kHolderKind = 1405;
    // The world view (two kinds, one component) on type 0 and the compass on type 5.
    static constexpr uint16_t kWorldViewKind = 1337;
    static constexpr uint16_t kSecondWorldViewKind = 1403;
    static constexpr uint16_t kCompassKind = 1339;
    // The minimap on type 0.
    static constexpr uint16_t kMinimapKind = 1338;

    // The component for the type byte (low 7 bits) and content kind; empty for a type no class
    // uses (1, 2, 7, 8, 14, above 16) or when memory is exhausted.
    [[nodiscard]] static ComponentPtr Create(InterfaceStore* store, uint8_t type, uint16_t contentKind);

    // Pool bookkeeping of a type's class, for diagnostics and tests: the pool's capacity (0 for a
    // type without a pool), the number of blocks in use, the slot at a position of the in-use list,
    // and the slot holding this component (-1 for a heap block or a type without a pool).
    [[nodiscard]] static int32_t PoolCapacity(uint8_t type);
    [[nodiscard]] static int32_t PoolInUse(uint8_t type);
    [[nodiscard]] static int32_t PoolSlotAt(uint8_t type, int32_t position);
    [[nodiscard]] static int32_t PoolSlotOf(const Component& component);
};

} // namespace hvn
