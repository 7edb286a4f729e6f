#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hvn {

// The client state an error report carries after its message and stack. The application fills
// what exists; absent parts keep their defaults.
struct ErrorExtraState {
    struct Area {
        int32_t firstX = 0;
        int32_t firstZ = 0;
        int32_t lastX = 0;
        int32_t lastZ = 0;
    };
    struct Position {
        int32_t level = 0;
        double worldX = 0;
        double worldZ = 0;
    };
    // The current scene's built area of map squares, when a scene exists.
    std::optional<Area> sceneArea;
    // The local player's entity, when it exists.
    std::optional<Position> position;
    bool antialiasing = false;
    // 1, 2 or 3; 2 when there is no window.
    uint8_t windowMode = 2;
    uint16_t viewWidth = 0;
    uint16_t viewHeight = 0;
    bool reflections = false;
    bool bloom = false;
    uint16_t heapMiB = 0;
    uint8_t appMode = 0;
    uint16_t memoryMiB = 0;
    std::string_view clientToken;
};

// Replaces out with the block (big-endian; square counts as smart numbers).
void WriteErrorExtraData(const ErrorExtraState& state, std::vector<uint8_t>& out);

// The heap the allocator holds from the system, in MiB, cut to 16 bits, as the process's heap
// sampler last read it.
[[nodiscard]] uint16_t HeapMiB();

} // namespace hvn
