/*
 * Records timed values with the process-wide stamp; applying the same id again overwrites its one
 * record.
 */
#include "app/TimedU64Action.h"

namespace hvn {

namespace {

std::atomic<uint64_t> g_updateStamp {0};

} // namespace

uint64_t CurrentUpdateStamp()
{
    return g_updateStamp.load(std::memory_order_acquire);
}

void SetUpdateStamp(uint64_t stamp)
{
    // Pairs with the acquire load: a thread that reads this stamp also sees what was written
    // before it.
    g_updateStamp.store(stamp, std::memory_order_release);
}

void TimedU64Action::Apply(TimedValueStore& target) const
{
    const uint64_t stamp = CurrentUpdateStamp();
    AnyValue wrapped;
    wrapped.SetU64(value);
    TimedValueRecord& record = target.records.FindOrInsert(id).iterator->value;
    record.stamp = stamp;
    record.value.Assign(wrapped);
}

} // namespace hvn
