#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// What changed in the game, for the change hooks of interface components: six id rings, each a
// change counter with the ids of its last 64 changes, and eleven serial kinds, each stamped with
// the serial at which it last changed. The serial is the client tick counter, stored by the
// application once per game tick after the server messages ran.
//
// Main thread only.
class ChangeLog {
public:
    static constexpr int kIdRingCount = 6;
    static constexpr int kSerialKindCount = 11;
    static constexpr uint32_t kRingSize = 64;
    // Ring 4 (index 3) holds the ids of changed client variables.
    static constexpr int kClientVarRing = 3;

    struct IdRing {
        uint32_t counter = 0;
        std::array<int32_t, kRingSize> ids {};
    };

    // Records a change of `id` in ring `ring` (0 to 5).
    void LogId(int ring, int32_t id)
    {
        IdRing& r = rings[size_t(ring)];
        r.ids[r.counter % kRingSize] = id;
        ++r.counter;
    }
    // Marks a whole ring as changed: watchers react without looking at ids.
    void InvalidateRing(int ring) { rings[size_t(ring)].counter += kRingSize + 1; }
    // Stamps serial kind `kind` (0 to 10) with the current serial.
    void StampSerial(int kind) { serials[size_t(kind)] = serial; }

    uint32_t serial = 0;
    std::array<IdRing, kIdRingCount> rings {};
    std::array<uint32_t, kSerialKindCount> serials {};
};

} // namespace hvn
