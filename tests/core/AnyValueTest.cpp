/*
 * Checks a value holder that can contain one of several kinds, and the typed wrapper that pairs it
 * with a base type. The tests cover type ids, ownership of string buffers through moves, swaps and
 * copies, hashing, and equality. Ownership is observed from outside: a buffer address that stays
 * the same shows a move, and an allocation counter that stands still shows that nothing was
 * copied. Such a counter has to be read after the setup, which may itself allocate.
 */
#include "core/Allocator.h"
#include "core/AnyValue.h"
#include "core/Fnv.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace hvn {
namespace {

TEST(AnyValueTest, TypeIdsAreStableDistinctAndAbove1001)
{
    uint32_t ids[] = {AnyValue::TypeIdU32(), AnyValue::TypeIdU64(), AnyValue::TypeIdString(), AnyValue::TypeIdCoord()};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GT(ids[i], 1001u);
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_NE(ids[i], ids[j]);
    }
    // Asking again must give the same id, as stored values are recognised by comparing ids.
    EXPECT_EQ(AnyValue::TypeIdString(), ids[2]);
    AnyValue v;
    v.SetU32(7);
    EXPECT_EQ(v.TypeId(), ids[0]);
}

TEST(AnyValueTest, StringsMoveAndSwapWithoutAllocating)
{
    AnyValue a;
    a.SetString(String("a text long enough to own a buffer"));
    // This address is followed through the whole chain: from a to b by construction, to c by the
    // swap and to d by assignment. Each holder must show the same buffer.
    const char* buffer = a.AsString().Begin();
    uint64_t before = types_alloc::AllocationCount();
    AnyValue b(std::move(a));
    EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
    AnyValue c;
    c.SetU32(5);
    c.Swap(b);
    EXPECT_EQ(c.AsString().Begin(), buffer);
    EXPECT_EQ(b.AsU32(), 5u);
    AnyValue d;
    d = std::move(c);
    EXPECT_EQ(d.AsString().Begin(), buffer);
    EXPECT_EQ(types_alloc::AllocationCount(), before);

    String source("adopted without a copy");
    const char* sourceBuffer = source.Begin();
    // Read again because creating the source string may have allocated.
    before = types_alloc::AllocationCount();
    TypedValue typed = TypedValue::InitString(source);
    // The source gives up its buffer and is left as the sentinel, so the buffer has a single
    // owner.
    EXPECT_TRUE(source.IsSentinel());
    EXPECT_EQ(typed.value.AsString().Begin(), sourceBuffer);
    EXPECT_EQ(typed.baseType, &kVarBaseTypeString);
    EXPECT_EQ(types_alloc::AllocationCount(), before);
}

TEST(AnyValueTest, AssignCopiesAndDestroysTheOldValue)
{
    AnyValue text;
    text.SetString(String("hello"));
    AnyValue copy;
    copy.Assign(text);
    EXPECT_EQ(copy.AsString(), String("hello"));
    // Assign makes a separate copy, so changing or destroying one value leaves the other intact.
    EXPECT_NE(copy.AsString().Begin(), text.AsString().Begin());
    EXPECT_EQ(copy.Hash(), FnvHashCString("hello"));

    AnyValue empty;
    copy.Assign(empty);  // the string is destroyed (LeakSanitizer would see it otherwise)
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.Hash(), 0u);
    empty.Assign(text);
    EXPECT_EQ(empty.TypeId(), AnyValue::TypeIdString());

    // A new value derived from the old one.
    text.SetString(text.AsString());
    // The new text comes from the very string being replaced, so SetString must not release the
    // old one before it has taken what it needs.
    EXPECT_EQ(text.AsString(), String("hello"));

    TypedValue typed = TypedValue::FromU32(1);
    typed.AssignString(String("x"));
    EXPECT_EQ(typed.baseType, &kVarBaseTypeString);
    EXPECT_EQ(typed.value.AsString(), String("x"));

    // An empty string replaces any value, a long one included, without allocating.
    for (TypedValue slot : { TypedValue::FromU32(7), TypedValue::FromCString("a text longer than any inline room") }) {
        // Read inside the loop, because copying the long text into slot may allocate and must not
        // be counted.
        const uint64_t before = SystemAllocator::ThreadAllocationCount();
        slot.InitEmptyString();
        EXPECT_EQ(SystemAllocator::ThreadAllocationCount(), before);
        EXPECT_EQ(slot.baseType, &kVarBaseTypeString);
        ASSERT_EQ(slot.value.TypeId(), AnyValue::TypeIdString());
        EXPECT_TRUE(slot.value.AsString().IsEmpty());
    }
}

TEST(AnyValueTest, Hashes)
{
    AnyValue v;
    v.SetU32(0xFFFFFFFFu);
    // The 32-bit value is read as -1 and widened, which sets the upper 32 bits too. The 64-bit
    // value below is its own hash.
    EXPECT_EQ(v.Hash(), ~uint64_t(0));  // sign-extended
    v.SetU64(0x123456789ull);
    EXPECT_EQ(v.Hash(), 0x123456789ull);

    struct Case {
        AnyCoord coord;
        uint64_t hash;
    };
    // The two low bits of the level land in bits 30 and 31, so level 2 gives 0x80000000 and level
    // 4 gives 0. Each coordinate is multiplied by its own factor and the parts are joined with
    // XOR. The last row shows that a negative product is widened with its sign.
    const Case cases[] = {
        {{0, 0.0f, 0.0f, 0.0f}, 0},
        {{1, 0.0f, 0.0f, 0.0f}, 0x40000000u},
        {{2, 0.0f, 0.0f, 0.0f}, 0x80000000u},
        {{4, 0.0f, 0.0f, 0.0f}, 0},  // only the two low bits of the level count
        {{0, 1.0f, 0.0f, 0.0f}, 73856096u},
        {{0, 1.0f, 1.0f, 0.0f}, 73856096u ^ 19349652u},
        {{0, 0.0f, 0.0f, -1.0f}, uint64_t(int64_t(-83492792))},
    };
    for (const Case& c : cases) {
        v.SetCoord(c.coord);
        EXPECT_EQ(v.Hash(), c.hash) << c.coord.level << " " << c.coord.x << " " << c.coord.z;
    }
}

// Builds a typed value of one of the four built-in kinds, or an empty one (kind 'e').
TypedValue AnyValueTestTyped(char kind, uint64_t number, const char* text = "", AnyCoord coord = {})
{
    // The base type and the value are set as a pair in each case below, since comparing typed
    // values depends on both. Kind 'e', like any letter not listed, leaves the value as
    // constructed.
    TypedValue t;
    switch (kind) {
    case 'i': t.baseType = &kVarBaseTypeInt; t.value.SetU32(uint32_t(number)); break;
    case 'l': t.baseType = &kVarBaseTypeLong; t.value.SetU64(number); break;
    case 's': t.baseType = &kVarBaseTypeString; t.value.SetString(String(text)); break;
    case 'c': t.baseType = &kVarBaseTypeCoord; t.value.SetCoord(coord); break;
    default: break;
    }
    return t;
}

TEST(AnyValueTest, TypedValuesAreEqualOnlyWithinTheirKind)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        TypedValue a;
        TypedValue b;
        bool equal;
        const char* what;
    };
    // 1 << 40 has 32 zero low bits, so that row fails if half of a long is compared. A NaN
    // coordinate equals any number tried here, while empty values are not equal even to each
    // other, so this equality does not behave like an ordinary one.
    const Case cases[] = {
        {AnyValueTestTyped('i', 7),           AnyValueTestTyped('i', 7),           true,  "same int"},
        {AnyValueTestTyped('i', 7),           AnyValueTestTyped('i', 8),           false, "other int"},
        {AnyValueTestTyped('i', 7),           AnyValueTestTyped('l', 7),           false, "int and long"},
        {AnyValueTestTyped('l', 1ull << 40),  AnyValueTestTyped('l', 1ull << 40),  true,  "same long"},
        {AnyValueTestTyped('l', 1ull << 40),  AnyValueTestTyped('l', 0),           false, "high bits count"},
        {AnyValueTestTyped('s', 0, "Ann"),    AnyValueTestTyped('s', 0, "Ann"),    true,  "same text"},
        {AnyValueTestTyped('s', 0, "Ann"),    AnyValueTestTyped('s', 0, "ann"),    false, "case counts"},
        {AnyValueTestTyped('s', 0, "7"),      AnyValueTestTyped('i', 7),           false, "text and int"},
        {AnyValueTestTyped('c', 0, "", {1, 2.0f, 3.0f, 4.0f}), AnyValueTestTyped('c', 0, "", {1, 2.0f, 3.0f, 4.0f}), true, "same coordinate"},
        {AnyValueTestTyped('c', 0, "", {1, 2.0f, 3.0f, 4.0f}), AnyValueTestTyped('c', 0, "", {2, 2.0f, 3.0f, 4.0f}), false, "other level"},
        {AnyValueTestTyped('c', 0, "", {1, 2.0f, 3.0f, 4.0f}), AnyValueTestTyped('c', 0, "", {1, 2.0f, 3.5f, 4.0f}), false, "other y"},
        {AnyValueTestTyped('c', 0, "", {1, nan, 3.0f, 4.0f}),  AnyValueTestTyped('c', 0, "", {1, 9.0f, 3.0f, 4.0f}), true, "NaN matches"},
        {AnyValueTestTyped('e', 0),           AnyValueTestTyped('e', 0),           false, "empty values"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypedValue::Equals(c.a, c.b), c.equal) << c.what;
        // Repeats each row with the sides exchanged, because the answer must not depend on which
        // value comes first, the NaN row included.
        EXPECT_EQ(TypedValue::Equals(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

} // namespace
} // namespace hvn
