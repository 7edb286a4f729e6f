#include "app/TimedU64Action.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Applying twice to one id keeps one record with the later stamp and value; another id gets a
// record of its own. Values keep all 64 bits.
TEST(TimedU64Action, OneRecordPerIdWithTheLatestStampAndValue)
{
    TimedValueStore store;
    const struct {
        uint64_t stamp;
        int32_t id;
        uint64_t value;
    } steps[] = {
        {7, 42, 0x0123456789ABCDEFull},
        {9, 42, 5},
        {11, -3, 0xFFFFFFFF00000000ull},
    };
    for (const auto& s : steps) {
        SetUpdateStamp(s.stamp);
        TimedU64Action {s.id, s.value}.Apply(store);
    }
    EXPECT_EQ(store.records.Size(), 2u);
    const TimedValueRecord* first = store.records.FindValue(42);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stamp, 9u);
    EXPECT_EQ(first->value.TypeId(), AnyValue::TypeIdU64());
    EXPECT_EQ(first->value.AsU64(), 5u);
    const TimedValueRecord* second = store.records.FindValue(-3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->stamp, 11u);
    EXPECT_EQ(second->value.AsU64(), 0xFFFFFFFF00000000ull);
    SetUpdateStamp(0);
}

} // namespace
} // namespace hvn
