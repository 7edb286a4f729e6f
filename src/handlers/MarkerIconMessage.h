#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

class PacketBuffer;
class IsaacCipher;
class HandlerContext;
enum class HandlerStatus : int;

// One marker slot as the server last set it. A marker points at an entity (types 1 and 10, by
// index) or at a point of a tile (types 2..6, all stored as type 2), and is drawn with one frame
// of the shared marker sprite set.
struct MarkerIconEntry {
    int32_t slot = 0;
    int32_t type = 0;
    int32_t frame = 0;
    int32_t value = 0;
    int32_t targetIndex = -1;
    int32_t secondIndex = -1;
    int32_t tileByte = -1;
    float x = 0.0f;
    float height = 0.0f;
    float z = 0.0f;
    int32_t lastField = -1;

    bool operator==(const MarkerIconEntry&) const = default;
};

// The eight marker slots. `frameCount` answers the marker sprite set's frame count, or -1 while
// the set is not loaded yet (the message then waits for it); empty: the application has no
// marker sprite set, and a marker message only clears its slot. Main thread only.
struct MarkerIconSet {
    static constexpr int32_t kSlots = 8;

    MarkerIconSet()
    {
        for (int32_t s = 0; s < kSlots; ++s)
            entries[size_t(s)].slot = s;
    }

    std::array<MarkerIconEntry, kSlots> entries {};
    // Tells the marker update that a slot's built marker goes (empty: nothing is built).
    std::function<void(int32_t slot)> releaseBuilt;
    std::function<int32_t()> frameCount;
};

// 54: sets or clears a marker slot (slot << 5 | type, then the frame index and the type's
// fields).
[[nodiscard]] HandlerStatus HandleSetMarkerIcon(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
