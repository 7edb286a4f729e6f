#pragma once

#include "core/SharedPtr.h"

#include <cstdint>
#include <vector>

namespace hvn {

class Character;

// The movement kinds a player's steps are queued with: index 0..4 hold -1, 0, 1, 2 and 3. Index 3
// is the kind of running steps; index 4 places the player at once instead of queueing a step.
namespace PlayerMovementKind {

inline constexpr uint8_t kDefault = 0;
inline constexpr uint8_t kRun = 3;
inline constexpr uint8_t kTeleport = 4;
inline constexpr uint8_t kCount = 5;

[[nodiscard]] constexpr int32_t Value(uint8_t index) { return int32_t(index) - 1; }

} // namespace PlayerMovementKind

// One known player of the player table. The slot outlives the player's character: it keeps
// where the player is while it is outside the local area, and what its character carried when it
// left, so that the character comes back as it went. Main thread only.
struct PlayerSlot {
    // 0..3.
    int32_t level = 0;
    // Squares of 64 tiles; kept within 0..255.
    int32_t squareX = 0;
    int32_t squareZ = 0;
    // Radians.
    float facing = 0.0f;
    uint16_t animationId = 0;
    // 1, 2 and 255 are played again on entry; other modes play nothing.
    uint8_t animationMode = 0;
    int32_t value = 0;
    uint8_t flagByte = 0;
    uint8_t secondFlagByte = 0;
    int32_t bodyValue = 0;
    uint8_t skippedThis = 0;
    uint8_t skippedLast = 0;
    // An index of PlayerMovementKind.
    uint8_t movementKind = 2;
    // Empty while the player is outside the local area.
    SharedPtr<Character> character;
    // The last appearance block and pair block received, applied again on entry.
    std::vector<uint8_t> appearanceBlock;
    std::vector<uint8_t> pairBlock;
};

} // namespace hvn
