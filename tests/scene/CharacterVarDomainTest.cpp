/*
 * Checks how a character's variable store answers for variables that were never set, and how bit
 * ranges are read from and written into the integer holding them. Two helpers build the
 * references, one for a whole integer variable and one for a range of its bits, so a test can
 * write through the range and look at the result through the variable. Each test makes its own
 * domain, so entry counts start from zero.
 */
#include "scene/CharacterVarDomain.h"

#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// An integer variable (value type 0) outside every domain, so its default is the type's own.
VarRef IntVariable(int32_t id)
{
    VarTypeRegistry::Build();
    VarRef ref;
    ref.id = id;
    ref.type = VarTypeRegistry::FindById(0);
    ref.defaultOverride = false;
    return ref;
}

VarBitRef CharacterVarDomainBits(int32_t id, int32_t low, int32_t high)
{
    VarBitRef bits;
    bits.base = IntVariable(id);
    bits.lowBit = low;
    bits.highBit = high;
    return bits;
}

TEST(CharacterVarDomain, ANeverSetVariableReadsItsTypesDefaultAndCreatesNothing)
{
    CharacterVarDomain domain;
    const TypedValue value = domain.GetValue(IntVariable(7));
    // This lookup relies on the IntVariable call above having built the type registry.
    const TypedValue expected = VarTypeRegistry::FindById(0)->defaultValue;
    EXPECT_EQ(value.baseType, expected.baseType);
    EXPECT_EQ(IntOf(value), IntOf(expected));
    // Bits 0 to 31 cover the whole integer, so the range must read the same default. The size is
    // checked last so that it covers both kinds of read.
    EXPECT_EQ(domain.GetBits(CharacterVarDomainBits(7, 0, 31)), IntOf(expected));
    EXPECT_EQ(domain.Size(), 0u);
}

TEST(CharacterVarDomain, BitRangesReadAndWriteThroughTheContainingVariable)
{
    struct Case {
        int32_t stored;
        int32_t low, high;
        int32_t write;
        bool ok;
        int32_t after; // the containing variable afterwards
        int32_t read;  // the range read afterwards
    };
    // Bits 4 to 7 are the second hex digit from the right, 3 in 0x1234, and hold at most 15.
    // Writing 15 changes that digit alone, giving 0x12F4. The last row sets only the sign bit,
    // which must read back as 1, not -1.
    const Case cases[] = {
        { 0x1234, 4,  7,  3, true,  0x1234,       3 }, // unchanged value, same bits
        { 0x1234, 4,  7, 15, true,  0x12F4,      15 },
        { 0x1234, 4,  7, 16, false, 0x1234,       3 }, // above the mask: refused
        { 0x1234, 4,  7, -1, false, 0x1234,       3 },
        { 0x1234, 0, 31, -5, false, 0x1234,  0x1234 }, // negative never fits
        { 0,     31, 31,  1, true,  INT32_MIN,    1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.stored << " bits " << c.low << ".." << c.high << " <- " << c.write);
        CharacterVarDomain domain;
        VarDomain& asDomain = domain; // reached as any other domain
        asDomain.SetValue(IntVariable(9), MakeIntValue(c.stored));
        // Starts as the opposite of the expected answer, so a SetBits that left it untouched would
        // fail.
        bool ok = !c.ok;
        asDomain.SetBits(CharacterVarDomainBits(9, c.low, c.high), c.write, ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(IntOf(asDomain.GetValue(IntVariable(9))), c.after);
        EXPECT_EQ(asDomain.GetBits(CharacterVarDomainBits(9, c.low, c.high)), c.read);
    }
}

TEST(CharacterVarDomain, ARefusedBitWriteStillGivesTheVariableAnEntry)
{
    CharacterVarDomain domain;
    bool ok = true;
    // Four bits hold at most 15, so 99 is refused.
    domain.SetBits(CharacterVarDomainBits(11, 0, 3), 99, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(domain.Size(), 1u);
    EXPECT_EQ(IntOf(domain.GetValue(IntVariable(11))), IntOf(VarTypeRegistry::FindById(0)->defaultValue));
    // Other characters' domains are apart.
    CharacterVarDomain other;
    EXPECT_EQ(other.Size(), 0u);
}

} // namespace
} // namespace hvn
