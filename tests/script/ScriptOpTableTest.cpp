/*
 * Checks that the script operation table can be indexed directly by opcode, that no handler is
 * null, and that its wide flags add up to the declared count.
 */
#include "script/ScriptOpTable.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(ScriptOpTableTest, EveryEntryHasAHandlerAndItsOwnOpcode)
{
    const auto& table = ScriptOpTable::Entries();
    uint32_t wide = 0;
    for (uint32_t i = 0; i < ScriptOpTable::kOpcodeCount; ++i) {
        // ASSERT stops at the first null handler, and i names the entry.
        ASSERT_NE(table[i].handler, nullptr) << i;
        EXPECT_EQ(table[i].opcode, i);
        wide += table[i].wide;
    }
    EXPECT_EQ(wide, ScriptOpTable::kWideCount);
    EXPECT_EQ(table[518].wide, 1);
    EXPECT_EQ(table[21].wide, 0);
    EXPECT_EQ(table[165].handler, &ScriptOpTable::NoHandler);
    EXPECT_EQ(table[511].handler, &ScriptOpTable::NoHandler);
    EXPECT_NE(table[1716].handler, &ScriptOpTable::NoHandler);
}

} // namespace
} // namespace hvn
