#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// The games the client can be started for. Parameter 5 of the launch arguments selects one;
// the lower-case name goes into web host names and the display name is the window title.
struct GameEntry {
    int32_t index;
    const char* displayName;
    const char* lowerName;
};

// Languages the client speaks. Parameter 6 selects one; the index is the numeric language id
// used in web paths, the codes go to the social and polling logins.
struct LanguageEntry {
    int32_t index;
    const char* code;
    int32_t group;
    const char* country;
};

// One slot of the environment table: the environment number, or -1 for an unused slot.
struct EnvironmentEntry {
    int32_t number;
};

inline constexpr size_t kGameTableSize = 5;
inline constexpr size_t kLanguageCount = 7;
inline constexpr size_t kEnvironmentSlots = 10;

// Environment numbers with a meaning of their own; the others (1, 2, 3, 5, 6) are test
// environments.
inline constexpr int32_t kLiveEnvironment = 0;
inline constexpr int32_t kLocalEnvironment = 4;

extern const GameEntry kGameTable[kGameTableSize];
extern const LanguageEntry kLanguageTable[kLanguageCount];
extern const EnvironmentEntry kEnvironmentTable[kEnvironmentSlots];

// Table look-ups for a parsed integer value. A value outside the table selects entry 0, so no
// caller can read past the end of a table whatever the launcher or the configuration page says.
const GameEntry& GameForValue(int32_t value);
const LanguageEntry& LanguageForValue(int32_t value);
const EnvironmentEntry& EnvironmentForValue(int32_t value);

} // namespace hvn
