/*
 * Checks that a block of entries, each a 16-bit id and then the bytes of its value, is applied as
 * a whole or not at all. One unknown id or an early end leaves the domain empty, even if the
 * entries before it were good. An empty block succeeds and stores nothing.
 */
#include "vars/ClientVarBlock.h"

#include "core/PacketBuffer.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Ids 1 and 2 are int variables; no other id is known.
bool Lookup(int32_t id, VarRef& out)
{
    if (id != 1 && id != 2)
        return false;
    out = VarRef {};
    out.id = id;
    out.type = VarTypeRegistry::Type0();
    return true;
}

TEST(ClientVarBlockTest, EntriesAreStoredOnlyWhenTheWholeBlockReads)
{
    VarTypeRegistry::Build();
    ClientVarDomain domain;
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        size_t stored;
    };
    const Case cases[] = {
        {{}, true, 0},
        {{0, 1, 0, 0, 0, 7, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE}, true, 2},
        {{0, 1, 0, 0, 0, 7, 0, 9, 0, 0, 0, 1}, false, 0}, // unknown id 9
        {{0, 1, 0, 0, 0, 7, 0, 2, 0, 0}, false, 0},       // ends inside a value
        {{0}, false, 0},                                  // ends inside an id
    };
    for (const Case& c : cases) {
        // Empties the domain between rows, so Size counts only what this row stored.
        domain.VarDomain::Clear();
        PacketBuffer in = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ApplyClientVariableBlock(in, Lookup, domain), c.ok) << c.bytes.size();
        EXPECT_EQ(domain.Size(), c.stored) << c.bytes.size();
    }
    VarRef two;
    ASSERT_TRUE(Lookup(2, two));
    PacketBuffer in = PacketBuffer::View(cases[1].bytes.data(), cases[1].bytes.size());
    ASSERT_TRUE(ApplyClientVariableBlock(in, Lookup, domain));
    // The bytes FF FF FF FE are read high byte first as a signed value, which gives -2.
    EXPECT_EQ(IntOf(domain.GetValue(two)), -2);
}

} // namespace
} // namespace hvn
