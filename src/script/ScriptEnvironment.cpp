#include "script/ScriptEnvironment.h"

#include "core/Clock.h"

#include <ctime>

namespace hvn {

int64_t ScriptEnvironment::NowSeconds() const { return int64_t(std::time(nullptr)); }

uint64_t ScriptEnvironment::MonotonicMilliseconds() const { return hvn::MonotonicMilliseconds(); }

ScriptEnvironment& ScriptEnvironment::Default()
{
    static ScriptEnvironment environment;
    return environment;
}

} // namespace hvn
