#pragma once

#include "core/AnyValue.h"
#include "core/HashTable.h"

#include <atomic>
#include <cstdint>

namespace hvn {

// The last value a timed variable was given and the update stamp current at that moment.
struct TimedValueRecord {
    uint64_t stamp = 0;
    AnyValue value;
};

// Timed variables by id: what server message handling last set and when.
//
// Main thread only.
struct TimedValueStore {
    IntHashMap<TimedValueRecord> records;
};

// The process-wide update stamp that timed values are recorded with. Any thread may read it;
// the main thread advances it.
[[nodiscard]] uint64_t CurrentUpdateStamp();
void SetUpdateStamp(uint64_t stamp);

// Sets one timed variable to a 64-bit value: the store keeps one record per id, holding the
// update stamp of the latest Apply and its value as a 64-bit AnyValue.
//
// Main thread only.
struct TimedU64Action {
    int32_t id = 0;
    uint64_t value = 0;

    void Apply(TimedValueStore& target) const;
};

} // namespace hvn
