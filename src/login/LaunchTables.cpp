#include "login/LaunchTables.h"

namespace hvn {

const GameRecord& GameForValue(int32_t value)
{
    return GameById(value);
}

const LocaleRecord& LanguageForValue(int32_t value)
{
    return LocaleById(value);
}

const int32_t& EnvironmentForValue(int32_t value)
{
    // Unsigned comparison makes negative values fall back to entry 0 as well; the unused slots
    // hold no environment and select the live one like any other value outside 0 to 6.
    auto index = static_cast<uint32_t>(value);
    if (index >= ClientParamEnvironment.size() || ClientParamEnvironment[index] < 0)
        return ClientParamEnvironment[0];
    return ClientParamEnvironment[index];
}

} // namespace hvn
