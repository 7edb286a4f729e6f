#pragma once

#include <cstdint>

namespace hvn {

// The account timing values of the login reply, as the date operations read them: the time value
// in milliseconds, the remaining-time base (the time value minus the monotonic clock at login
// minus the granted duration) and the reply's flag.
struct ScriptAccountTimes {
    int64_t timeValue = 0;
    int64_t remainingBase = 0;
    bool flag = false;
};

// What the time operations ask of the application: the calendar clock, the server clock offset,
// the client language, the monotonic clock and the local player's account times. The default
// answers the system clocks, offset 0, language 0 and no player record; the application and
// tests install their own. Main thread only.
class ScriptEnvironment {
public:
    virtual ~ScriptEnvironment() = default;

    // Calendar time in whole seconds since 1970 (time()).
    [[nodiscard]] virtual int64_t NowSeconds() const;
    // Server time minus local time, in milliseconds.
    [[nodiscard]] virtual int64_t ClockOffsetMilliseconds() const { return 0; }
    [[nodiscard]] virtual int32_t Language() const { return 0; }
    [[nodiscard]] virtual uint64_t MonotonicMilliseconds() const;
    // Null when there is no local player record.
    [[nodiscard]] virtual const ScriptAccountTimes* AccountTimes() const { return nullptr; }

    // The shared default.
    [[nodiscard]] static ScriptEnvironment& Default();
};

} // namespace hvn
