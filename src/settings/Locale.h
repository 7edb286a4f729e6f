#pragma once

// The locales and games the client knows. The tables are constant and filled before the entry
// point runs; any thread may read them.

#include <array>
#include <cstdint>

namespace hvn {

// The environment enumeration of the client parameters. The locale records refer to two of its
// values by address, so the values live in one constant table.
inline constexpr int kClientParamEnvironmentCount = 10;
extern const std::array<int32_t, kClientParamEnvironmentCount> ClientParamEnvironment;

struct LocaleRecord {
    int32_t id;                  // equal to the record's index
    const char* languageCode;    // "en", "de", ...; names the folder of translated caches
    const int32_t* environment;  // one value of ClientParamEnvironment
    const char* countryCode;
};

inline constexpr int kLocaleCount = 7;

// The record with that id; ids above 6, compared unsigned (so negative ids too), give record 0.
[[nodiscard]] const LocaleRecord& LocaleById(int32_t id);

struct GameRecord {
    int32_t id;               // equal to the record's index
    const char* displayName;  // also the subfolder of the settings stores
    const char* shortName;
};

inline constexpr int kGameCount = 5;

// The record with that id. An id outside 0..4 (the client parameter naming the game can carry
// any number) selects the default game, record 0, like an unknown locale does.
[[nodiscard]] const GameRecord& GameById(int32_t id);

// A text the client carries itself, one entry per locale id. Locales 4 and 5 have no texts of
// their own and show the empty text.
using BuiltInText = std::array<const char*, kLocaleCount>;

[[nodiscard]] constexpr BuiltInText MakeBuiltInText(const char* english, const char* german, const char* french,
                                                    const char* portuguese, const char* spanish)
{
    return BuiltInText { english, german, french, portuguese, "", "", spanish };
}

// The entry of the locale's id, with no fallback to another language.
[[nodiscard]] const char* SelectText(const BuiltInText& text, const LocaleRecord& locale);

} // namespace hvn
