#pragma once

#include "core/SharedPtr.h"
#include "scene/MovementController.h"

#include <cstdint>

namespace hvn {

class Character;
struct CharacterStepValues;

// Finds the character an entity reference names (kind 1 an NPC, kind 2 a player) in the tables
// the application keeps; an empty reference when there is none.
class CharacterTargetResolver {
public:
    virtual ~CharacterTargetResolver() = default;
    [[nodiscard]] virtual SharedPtr<Character> ResolveCharacter(int32_t reference) = 0;
};

// The character of a kind (1 an NPC, 2 a player) and an index: an index that a 16-bit reference
// cannot carry (a player index of -1 included) names nobody, rather than another character.
[[nodiscard]] SharedPtr<Character> ResolveCharacterAt(CharacterTargetResolver& resolver, int32_t kind, int32_t index);

// One character's share of the world tick: the interaction target is found again when its
// reference went stale, the movement advances, a character standing in its scene settles on the
// ground once no forced move lifts it between levels, the ground tilt and (when visible) the
// facing follow, and the state update runs with the values of this tick. `nowMs` is the frame
// clock's milliseconds. Main thread only.
void RunCharacterStep(Character& character, const CharacterStepValues& values, uint64_t nowMs,
                      CharacterTargetResolver& resolver);

// Queues a one-tile step from where the character's queue ends (its target position when
// nothing is queued): direction 0 is +z, then clockwise in eighths of a turn (1 +x +z, 2 +x,
// 3 +x -z, 4 -z, 5 -x -z, 6 -x, 7 -x +z). Any other direction queues a step to the end position
// itself. Main thread only.
void StepInDirection(Character& character, int32_t direction, MoveType movementKind);

} // namespace hvn
