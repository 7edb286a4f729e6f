#pragma once

#include <array>
#include <cstdint>

namespace hvn {

// A new set of up to four animations the server asked a character to play, applied between two
// frames once the character's pending appearance is on (Character::ApplyAnimationRequest).
struct CharacterAnimationRequest {
    // Animation ids; -1 for none.
    std::array<int32_t, 4> ids {-1, -1, -1, -1};
    // 20 ms ticks before the animation starts.
    int32_t startDelay = 0;
    // When set, the queued steps the animation must catch up with are counted again.
    uint8_t stamp = 0;
    // The completion-ticket group an action of the set waits in (0: none).
    int32_t ticketGroup = 0;
};

} // namespace hvn
