#include "login/LaunchTables.h"

namespace hvn {

const GameEntry kGameTable[kGameTableSize] = {
    {0, "Velmora", "velmora"},
    {1, "Dunmarrow", "dunmarrow"},
    {2, "Ferngale", "ferngale"},
    {3, "Cobblewick", "cobblewick"},
    {4, "Tinderbox", "tinderbox"},
};

const LanguageEntry kLanguageTable[kLanguageCount] = {
    {0, "en", 0, "GB"},
    {1, "de", 0, "DE"},
    {2, "fr", 0, "FR"},
    {3, "pt", 0, "BR"},
    {4, "nl", 3, "NL"},
    {5, "es", 3, "ES"},
    {6, "es-mx", 3, "MX"},
};

const EnvironmentEntry kEnvironmentTable[kEnvironmentSlots] = {
    {0}, {1}, {2}, {3}, {4}, {5}, {6}, {-1}, {-1}, {-1},
};

namespace {

// Unsigned comparison makes negative values fall back to entry 0 as well.
template<typename Entry, size_t N>
const Entry& EntryOrFirst(const Entry (&table)[N], int32_t value)
{
    auto index = static_cast<uint32_t>(value);
    return index < N ? table[index] : table[0];
}

} // namespace

const GameEntry& GameForValue(int32_t value)
{
    return EntryOrFirst(kGameTable, value);
}

const LanguageEntry& LanguageForValue(int32_t value)
{
    return EntryOrFirst(kLanguageTable, value);
}

const EnvironmentEntry& EnvironmentForValue(int32_t value)
{
    // The three unused slots hold no environment: they select the live one like any other
    // value outside 0 to 6.
    const EnvironmentEntry& entry = EntryOrFirst(kEnvironmentTable, value);
    return entry.number < 0 ? kEnvironmentTable[0] : entry;
}

} // namespace hvn
