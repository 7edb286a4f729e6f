/*
 * Holds the constant tables of locales and games and finds their records by id, with record 0
 * standing in for an unknown id. A locale record's id then selects one entry of a built-in text.
 */
#include "settings/Locale.h"

namespace hvn {

const std::array<int32_t, kClientParamEnvironmentCount> ClientParamEnvironment { 0, 1, 2, 3, 4, 5, 6, -1, -1, -1 };

namespace {

// Each id must equal its position, because LocaleById uses the id as the index.
const std::array<LocaleRecord, kLocaleCount> kLocales { {
    { 0, "en", &ClientParamEnvironment[0], "GB" },
    { 1, "de", &ClientParamEnvironment[0], "DE" },
    { 2, "fr", &ClientParamEnvironment[0], "FR" },
    { 3, "pt", &ClientParamEnvironment[0], "BR" },
    { 4, "nl", &ClientParamEnvironment[3], "NL" },
    { 5, "es", &ClientParamEnvironment[3], "ES" },
    { 6, "es-mx", &ClientParamEnvironment[3], "MX" },
} };

const std::array<GameRecord, kGameCount> kGames { {
    { 0, "Velmora", "velmora" },
    { 1, "Dunmarrow", "dunmarrow" },
    { 2, "Ferngale", "ferngale" },
    { 3, "Cobblewick", "cobblewick" },
    { 4, "Tinderbox", "tinderbox" },
} };

} // namespace

const LocaleRecord& LocaleById(int32_t id)
{
    // As unsigned, -1 becomes 4294967295, so one comparison covers both ends.
    uint32_t index = static_cast<uint32_t>(id);
    return index < kLocales.size() ? kLocales[index] : kLocales[0];
}

const GameRecord& GameById(int32_t id)
{
    uint32_t index = static_cast<uint32_t>(id);
    return index < kGames.size() ? kGames[index] : kGames[0];
}

const char* SelectText(const BuiltInText& text, const LocaleRecord& locale)
{
    // The modulo keeps the index within 0 to 6.
    return text[static_cast<uint32_t>(locale.id) % kLocaleCount];
}

} // namespace hvn
