/*
 * Registers address ranges for an owner and looks addresses up again, checking both edges of a
 * range, its removal, and the refusal of ranges that are not whole units or lie too high. The
 * tests use the addresses as keys only and never read or write through them.
 */
#include "core/PoolAddressMap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace hvn {
namespace {

constexpr uint64_t kUnit = PoolAddressMap::kUnitBytes;

// Addresses far from anything the process maps, so the test owns these units alone.
uint8_t* UnitAddress(uint64_t unit)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(0x3F00'0000'0000) + unit * kUnit);
}

TEST(PoolAddressMap, NamesTheOwnerOfEveryByteOfARegisteredRangeAndNothingElse)
{
    int owner = 0;
    // Units 10, 11 and 12 are taken, so UnitAddress(13) - 1 is the last owned byte and
    // UnitAddress(13) is already outside.
    ASSERT_TRUE(PoolAddressMap::Register(UnitAddress(10), 3 * kUnit, &owner));
    struct Case {
        uint8_t* address;
        void* expected;
    } cases[] = {
        { UnitAddress(10), &owner },
        { UnitAddress(11) + 1234, &owner },
        { UnitAddress(13) - 1, &owner },
        { UnitAddress(13), nullptr },
        { UnitAddress(10) - 1, nullptr },
        { reinterpret_cast<uint8_t*>(uintptr_t(1) << 47), nullptr },
        { nullptr, nullptr },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PoolAddressMap::Lookup(c.address), c.expected) << static_cast<void*>(c.address);

    PoolAddressMap::Unregister(UnitAddress(10), 3 * kUnit);
    // The same table again, now with null expected in every row: no unit may keep its owner.
    for (const Case& c : cases)
        EXPECT_EQ(PoolAddressMap::Lookup(c.address), nullptr) << static_cast<void*>(c.address);
}

TEST(PoolAddressMap, RefusesRangesItCannotRecordExactly)
{
    int owner = 0;
    EXPECT_FALSE(PoolAddressMap::Register(UnitAddress(20) + 16, kUnit, &owner)) << "unaligned start";
    EXPECT_FALSE(PoolAddressMap::Register(UnitAddress(20), kUnit + 16, &owner)) << "partial unit";
    EXPECT_FALSE(PoolAddressMap::Register(reinterpret_cast<void*>(uintptr_t(1) << 47), kUnit, &owner))
        << "beyond the user address space";
    // A refused call must record nothing, even though the partial-unit range covered unit 20
    // whole.
    EXPECT_EQ(PoolAddressMap::Lookup(UnitAddress(20)), nullptr);
}

}
}
