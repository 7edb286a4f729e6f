#pragma once

// How the launch arguments select a game, an environment and a language by number. The tables
// themselves are the settings library's locale and game tables; this header only adds the rule
// for values that name no entry.

#include "settings/Locale.h"

#include <cstdint>

namespace hvn {

// Environment numbers with a meaning of their own; the others (1, 2, 3, 5, 6) are test
// environments.
inline constexpr int32_t kLiveEnvironment = 0;
inline constexpr int32_t kLocalEnvironment = 4;

// Table look-ups for a parsed integer value. A value outside a table selects its entry 0, so no
// caller can read past the end of a table whatever the launcher or the configuration page says.
const GameRecord& GameForValue(int32_t value);
const LocaleRecord& LanguageForValue(int32_t value);
// An entry of ClientParamEnvironment; its three unused slots select the live environment.
const int32_t& EnvironmentForValue(int32_t value);

} // namespace hvn
