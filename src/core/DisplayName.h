#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

// How long a player name may be: 20 code points in mode 2, 12 in every other mode. The process
// starts in mode 1; start-up sets the mode of the game once, before any message or script runs.
// Main thread only.
[[nodiscard]] int32_t DisplayNameMode();
void SetDisplayNameMode(int32_t mode);

// The one form in which player names are compared: space, no-break space, '_' and '-' bytes
// trimmed from both ends, inner ones made '_', letters lowered and accents folded. A name that is
// empty, only trim bytes, or longer than the mode allows gives the empty string, which stands for
// a name that cannot be used.
[[nodiscard]] String NormaliseDisplayName(const String& name, int32_t mode);

namespace DisplayName {

// Whether two names denote the same player. A name beginning with '#' is compared as it is
// written, byte for byte; other names by their normalised forms, and a name that cannot be
// normalised equals no other name (two overlong names must not pass for each other).
[[nodiscard]] bool Equals(const String& a, const String& b);

} // namespace DisplayName

} // namespace hvn
