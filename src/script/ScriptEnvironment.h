#pragma once

#include <cstdint>

namespace hvn {

class ConfigDefinitions;
class TableColumnIndexCache;

// The account timing values of the login reply, as the date operations read them: the time value
// in milliseconds, the remaining-time base (the time value minus the monotonic clock at login
// minus the granted duration) and the reply's flag.
struct ScriptAccountTimes {
    int64_t timeValue = 0;
    int64_t remainingBase = 0;
    bool flag = false;
};

// What the operations ask of the application: the calendar clock, the server clock offset, the
// client language, the monotonic clock, the local player's account times, the column indexes and
// the definition registry.
// The default answers the system clocks, offset 0, language 0, no player record and no column
// indexes; the application and tests install their own. Main thread only.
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
    // The application's cache of data-table column indexes; null when there is none (every
    // table search then fails).
    [[nodiscard]] virtual TableColumnIndexCache* ColumnIndexes() const { return nullptr; }
    // The member flag of the account status that login success stored; false before login.
    [[nodiscard]] virtual bool IsMemberAccount() const { return false; }
    // The definition registry the definition queries read; null when there is none (every query
    // then answers its neutral value).
    [[nodiscard]] virtual const ConfigDefinitions* Definitions() const { return nullptr; }

    // The shared default.
    [[nodiscard]] static ScriptEnvironment& Default();
};

} // namespace hvn
