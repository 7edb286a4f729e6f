#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class Character;

// The character a character turns to while it deals with it: the index and kind the server named
// and, once the world update has found that character, a weak reference to it. The reference is
// dropped whenever the index or the kind changes, so that the next update resolves the new one.
struct InteractionTarget {
    // Kinds as the server names them (1 and 2 are also the kinds of packed entity references).
    static constexpr int32_t kNonPlayer = 1;
    static constexpr int32_t kPlayer = 2;
    static constexpr int32_t kNone = 255;

    int32_t index = -1;
    WeakPtr<Character> resolved;
    int32_t kind = kNone;
};

} // namespace hvn
