/*
 * Checks the variable type registry and the wire form of the values its types hold. The registry
 * tests run after VarTypeRegistry::Build and compare kinds, keys and defaults with literal values.
 * The wire tests compare written bytes, or read from fixed bytes and follow the buffer position.
 * Reading and writing are tested apart because their string forms differ: a written string has a
 * zero byte in front, while a read starts directly at the text.
 */
#include "vars/VarType.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hvn {
namespace {

// SetUp runs before each test of this fixture, so Build may be called many times in one process;
// that works because a repeated Build adds no types.
class VarTypeTest : public ::testing::Test {
protected:
    void SetUp() override { VarTypeRegistry::Build(); }
};

std::vector<uint8_t> Written(const TypedValue& value)
{
    PacketBuffer out(64);
    WriteVarValue(value, out);
    EXPECT_FALSE(out.HasError());
    return {out.Data(), out.Data() + out.Position()};
}

TEST_F(VarTypeTest, RegistersEveryTypeOnceWithItsKindCounts)
{
    VarTypeRegistry::Build(); // a second build adds nothing
    EXPECT_EQ(VarTypeRegistry::Count(), 102u);
    // Indexed by the numeric value of VarKind, so the expected counts below depend on the enum's
    // order: 95 + 5 + 1 + 1 = 102. A new type must raise both the total and one of these four.
    int kinds[4] = {};
    int found = 0;
    for (int32_t id = 0; id <= VarTypeRegistry::kMaxId; ++id) {
        const VarType* type = VarTypeRegistry::FindById(id);
        if (type == nullptr)
            continue;
        ++found;
        EXPECT_EQ(type->id, id);
        EXPECT_EQ(type->baseType, type->defaultValue.baseType) << id;
        ++kinds[int(KindOf(type->baseType))];
    }
    EXPECT_EQ(found, 102);
    EXPECT_EQ(kinds[0], 95);
    EXPECT_EQ(kinds[1], 5);
    EXPECT_EQ(kinds[2], 1);
    EXPECT_EQ(kinds[3], 1);
}

TEST_F(VarTypeTest, KeysAndDefaultsMatchTheTable)
{
    struct Case {
        int32_t id;
        uint8_t key;
        VarKind kind;
        int64_t defaultValue; // ints and longs
    };
    const Case cases[] = {
        {0, 0x69, VarKind::Int, 0},     {1, 0x31, VarKind::Int, 0},     {3, 0x3A, VarKind::Int, -1},
        {44, 0x80, VarKind::Int, -1},   {49, 0x8C, VarKind::Long, -1},  {56, 0xA7, VarKind::Long, -1},
        {71, 0xFB, VarKind::Long, -1},  {110, 0xCF, VarKind::Long, 0},  {118, 0xC2, VarKind::Long, -1},
        {126, 0x3F, VarKind::Int, 0},   {127, 0x3F, VarKind::Int, -1},  {133, 0x99, VarKind::Int, -1},
        {73, 0x4A, VarKind::Int, -1},   {131, 0x98, VarKind::Int, -1},
    };
    for (const Case& c : cases) {
        const VarType* type = VarTypeRegistry::FindById(c.id);
        ASSERT_NE(type, nullptr) << c.id;
        EXPECT_EQ(type->keyCode, c.key) << c.id;
        // The kind is asserted before the default is read, so a mismatch ends the test instead of
        // calling the accessor of the wrong kind.
        ASSERT_EQ(KindOf(type->baseType), c.kind) << c.id;
        if (c.kind == VarKind::Int)
            EXPECT_EQ(IntOf(type->defaultValue), c.defaultValue) << c.id;
        else
            EXPECT_EQ(LongOf(type->defaultValue), c.defaultValue) << c.id;
    }
    const VarType* text = VarTypeRegistry::FindById(36);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(KindOf(text->baseType), VarKind::String);
    EXPECT_TRUE(text->defaultValue.value.AsString().IsEmpty());
    const VarType* coord = VarTypeRegistry::FindById(50);
    ASSERT_NE(coord, nullptr);
    EXPECT_EQ(KindOf(coord->baseType), VarKind::Coord);
    // The default coordinate has level -1, compared here as 32 set bits. With x at 0, the level is
    // what tells it from a coordinate at the origin.
    EXPECT_EQ(uint32_t(coord->defaultValue.value.AsCoord().level), 0xFFFFFFFFu);
    EXPECT_EQ(coord->defaultValue.value.AsCoord().x, 0.0f);
}

TEST_F(VarTypeTest, SharedKeyFindsTheFirstTypeAndGapsFindNothing)
{
    // Ids 126 and 127 share key 0x3F but differ in default, 0 against -1. The key finds the lower
    // id, so 127 has to be looked up by id.
    const VarType* shared = VarTypeRegistry::FindByKey(0x3F);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->id, 126);
    EXPECT_EQ(IntOf(shared->defaultValue), 0);
    for (int32_t id : {2, 13, 15, 27, 35, 45, 52, 54, 65, 75, 80, 88, 90, 93, 115, 116, 128, 130, 132, -1, 134})
        EXPECT_EQ(VarTypeRegistry::FindById(id), nullptr) << id;
    EXPECT_EQ(VarTypeRegistry::FindByKey(0x00), nullptr);
    ASSERT_NE(VarTypeRegistry::FindByKey(0x80), nullptr);
    EXPECT_EQ(VarTypeRegistry::FindByKey(0x80)->id, 44);
}

TEST(VarValueWire, WriteForms)
{
    struct Case {
        const char* name;
        TypedValue value;
        std::vector<uint8_t> bytes;
    };
    // Coordinates go out as whole numbers cut toward zero: -1.9 becomes -1 (FF FF FF FF), 2.7
    // becomes 2, and 70000 becomes 00 01 11 70.
    AnyCoord coord;
    coord.level = 0x102; // only the low byte goes out
    coord.x = -1.9f;
    coord.y = 2.7f;
    coord.z = 70000.0f;
    // Text is UTF-8 in memory and cp1252 on the wire: the euro sign's three bytes become 0x80, and
    // a character cp1252 lacks becomes '?' (0x3F). The literal before "b" is split because the hex
    // escape would otherwise take the b as one more digit.
    const Case cases[] = {
        {"int", MakeIntValue(-2), {0xFF, 0xFF, 0xFF, 0xFE}},
        {"long", MakeLongValue(0x0102030405060708LL), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"empty string", MakeStringValue(String()), {0x00, 0x00}},
        {"euro", MakeStringValue(String("\xE2\x82\xAC")), {0x00, 0x80, 0x00}},
        {"outside cp1252", MakeStringValue(String("a\xE4\xB8\xAD" "b")), {0x00, 'a', 0x3F, 'b', 0x00}},
        {"latin", MakeStringValue(String("\xC3\xA9")), {0x00, 0xE9, 0x00}},
        {"coord", MakeCoordValue(coord), {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 1, 0x11, 0x70}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.value), c.bytes) << c.name;
}

TEST(VarValueWire, ReadFormsAdvanceByExactlyTheValue)
{
    // Four values back to back: an empty string (1 byte), "h" with a euro sign (3), the int -2 (4)
    // and a coordinate (13), 21 bytes in total. A read of the wrong length would shift the values
    // after it.
    const uint8_t bytes[] = {0x00, 'h', 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 6};
    PacketBuffer in = PacketBuffer::View(bytes, sizeof bytes);
    TypedValue value;
    ReadVarValue(kVarBaseTypeString, value, in);
    ASSERT_TRUE(value.baseType == &kVarBaseTypeString);
    EXPECT_TRUE(value.value.AsString().IsEmpty());
    EXPECT_EQ(in.Position(), 1u);
    ReadVarValue(kVarBaseTypeString, value, in);
    EXPECT_STREQ(value.value.AsString().CStr(), "h\xE2\x82\xAC");
    EXPECT_EQ(in.Position(), 4u);
    ReadVarValue(kVarBaseTypeInt, value, in);
    EXPECT_EQ(IntOf(value), -2);
    ReadVarValue(kVarBaseTypeCoord, value, in);
    ASSERT_TRUE(value.baseType == &kVarBaseTypeCoord);
    EXPECT_EQ(value.value.AsCoord().level, 3);
    EXPECT_EQ(value.value.AsCoord().x, -1.0f);
    EXPECT_EQ(value.value.AsCoord().y, 5.0f);
    EXPECT_EQ(value.value.AsCoord().z, 6.0f);
    EXPECT_FALSE(in.HasError());
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(VarValueWire, TruncatedInputIsAnErrorAndKeepsTheOldValue)
{
    struct Case {
        const char* name;
        const VarBaseType* type;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"string without NUL", &kVarBaseTypeString, {'a', 'b'}},
        {"short int", &kVarBaseTypeInt, {1, 2, 3}},
        {"short long", &kVarBaseTypeLong, {1, 2, 3, 4, 5, 6, 7}},
        {"short coord", &kVarBaseTypeCoord, {1, 0, 0, 0, 1, 0, 0}},
        {"empty", &kVarBaseTypeInt, {}},
    };
    for (const Case& c : cases) {
        PacketBuffer in = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        // Starting from an int shows whether a failed read changed the type or the content. In the
        // short coordinate, the level and x are whole and the data ends inside y, so a value must
        // not be stored piece by piece.
        TypedValue value = MakeIntValue(77);
        ReadVarValue(*c.type, value, in);
        EXPECT_TRUE(in.HasError()) << c.name;
        EXPECT_TRUE(value.baseType == &kVarBaseTypeInt) << c.name;
        EXPECT_EQ(IntOf(value), 77) << c.name;
    }
}

TEST(VarValueWire, ValuesCompareByKindAndContent)
{
    EXPECT_TRUE(ValuesEqual(MakeStringValue(String("ab")), MakeStringValue(String("ab"))));
    EXPECT_FALSE(ValuesEqual(MakeStringValue(String("ab")), MakeStringValue(String("abc"))));
    // The base type takes part in the comparison, so the same number as int and as long is not
    // equal.
    EXPECT_FALSE(ValuesEqual(MakeIntValue(1), MakeLongValue(1)));
    EXPECT_FALSE(ValuesEqual(MakeIntValue(1), MakeIntValue(2)));
    EXPECT_TRUE(ValuesEqual(TypedValue(), TypedValue()));
}

TEST(TypedValueStackTest, StartsEmpty)
{
    auto stack = std::make_unique<TypedValueStack>();
    EXPECT_EQ(stack->depth, 0);
    ASSERT_EQ(stack->cells.size(), 1000u);
    for (const TypedValue& cell : stack->cells) {
        ASSERT_EQ(cell.baseType, nullptr);
        ASSERT_TRUE(cell.value.IsEmpty());
    }
}

} // namespace
} // namespace hvn
