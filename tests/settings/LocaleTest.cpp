/*
 * Checks the lookups that turn a stored locale or game id into its record, and a locale into a
 * built-in text. Ids outside a table give the record with id 0, while a missing text stays empty
 * instead of falling back to English.
 */
#include "settings/Locale.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

TEST(LocaleTest, LocaleByIdFallsBackToEnglishOutsideTheTable)
{
    // Covers the last valid id, 6, the first one past it, 7, and negative ids down to the smallest
    // int32_t.
    struct Case {
        int32_t id;
        int32_t expectedId;
        const char* language;
        const char* country;
        int32_t environment;
    } cases[] = {
        { 0,  0, "en",    "GB", 0 },
        { 3,  3, "pt",    "BR", 0 },
        { 4,  4, "nl",    "NL", 3 },
        { 6,  6, "es-mx", "MX", 3 },
        { 7,  0, "en",    "GB", 0 },
        { -1, 0, "en",    "GB", 0 },
        { INT32_MIN, 0, "en", "GB", 0 },
    };
    for (const Case& c : cases) {
        const LocaleRecord& record = LocaleById(c.id);
        EXPECT_EQ(record.id, c.expectedId) << c.id;
        EXPECT_STREQ(record.languageCode, c.language) << c.id;
        EXPECT_STREQ(record.countryCode, c.country) << c.id;
        EXPECT_EQ(*record.environment, c.environment) << c.id;
    }
}

TEST(LocaleTest, BuiltInTextsAreTakenByLocaleIdWithoutFallback)
{
    constexpr BuiltInText loading = MakeBuiltInText("Loading", "Laden", "Chargement", "Carregando", "Cargando");
    // Five texts serve seven ids: 4 and 5 have none, and the fifth text belongs to id 6.
    const char* expected[kLocaleCount] = { "Loading", "Laden", "Chargement", "Carregando", "", "", "Cargando" };
    for (int32_t id = 0; id < kLocaleCount; ++id)
        EXPECT_STREQ(SelectText(loading, LocaleById(id)), expected[id]) << id;
}

TEST(LocaleTest, GameByIdNamesTheSettingsSubfolderAndClampsUnknownIds)
{
    EXPECT_STREQ(GameById(0).displayName, "Velmora");
    EXPECT_STREQ(GameById(4).displayName, "Tinderbox");
    EXPECT_STREQ(GameById(4).shortName, "tinderbox");
    // 5 is the first id past the last game, 4.
    EXPECT_EQ(GameById(5).id, 0);
    EXPECT_EQ(GameById(-3).id, 0);
}

} // namespace
} // namespace hvn
