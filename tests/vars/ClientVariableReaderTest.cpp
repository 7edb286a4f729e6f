#include "vars/ClientVariableReader.h"

#include "core/String.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

VarRef ClientReaderVariable(int32_t id, int32_t typeId, uint32_t domain)
{
    VarTypeRegistry::Build();
    VarRef ref;
    ref.id = id;
    ref.type = VarTypeRegistry::FindById(typeId);
    ref.domain = VarDomainDescriptor::Find(domain);
    ref.defaultOverride = false;
    return ref;
}

// Client variables 1 and 2 are integers, 3 a string; bit range 10 is bits 4..7 of variable 1,
// 11 bits 0..3 of variable 2, and 12 bits 0..7 of a player variable (domain 0) of id 1.
bool ClientReaderVariables(int32_t id, VarRef& out)
{
    switch (id) {
    case 1:
    case 2: out = ClientReaderVariable(id, 0, 2); return true;
    case 3: out = ClientReaderVariable(id, 36, 2); return true;
    default: return false;
    }
}

bool ClientReaderBits(int32_t id, VarBitRef& out)
{
    switch (id) {
    case 10: out = VarBitRef {ClientReaderVariable(1, 0, 2), 4, 7}; return true;
    case 11: out = VarBitRef {ClientReaderVariable(2, 0, 2), 0, 3}; return true;
    case 12: out = VarBitRef {ClientReaderVariable(1, 0, 0), 0, 7}; return true;
    default: return false;
    }
}

TEST(ClientVariableReaderTest, ReadsTheDomainsValuesAtEachCall)
{
    VarDomain domain;
    ClientVariableReader reader(ClientReaderVariables, ClientReaderBits, [&domain] { return &domain; });
    domain.SetValue(ClientReaderVariable(1, 0, 2), MakeIntValue(0x5A));
    domain.SetValue(ClientReaderVariable(2, 0, 2), MakeIntValue(-1));
    domain.SetValue(ClientReaderVariable(3, 36, 2), MakeStringValue(String("7")));

    struct Case {
        bool bits;
        int32_t id;
        int32_t expected;
    };
    const Case cases[] = {
        {false, 1, 0x5A},
        {false, 2, -1},
        {false, 3, 0},  // a string variable
        {false, 9, 0},  // no definition
        {true, 10, 5},  // bits 4..7 of 0x5A
        {true, 11, 15}, // bits 0..3 of -1
        {true, 12, 0},  // a field of another domain's variable of the same id
        {true, 13, 0},  // no definition
    };
    for (const Case& c : cases) {
        const int32_t got = c.bits ? reader.VariableBitValue(c.id) : reader.VariableValue(c.id);
        EXPECT_EQ(got, c.expected) << (c.bits ? "bits " : "variable ") << c.id;
    }

    // What a later set writes is what the next read sees.
    domain.SetValue(ClientReaderVariable(1, 0, 2), MakeIntValue(0x30));
    EXPECT_EQ(reader.VariableValue(1), 0x30);
    EXPECT_EQ(reader.VariableBitValue(10), 3);
}

// A reader made before its domain exists reads 0 until there is one, then the domain's values.
TEST(ClientVariableReaderTest, WithoutLookupsOrADomainEveryIdReadsZero)
{
    VarDomain domain;
    domain.SetValue(ClientReaderVariable(1, 0, 2), MakeIntValue(0x40));
    VarDomain* current = nullptr;
    ClientVariableReader late(ClientReaderVariables, ClientReaderBits, [&current] { return current; });
    EXPECT_EQ(late.VariableValue(1), 0);
    EXPECT_EQ(late.VariableBitValue(10), 0);
    current = &domain;
    EXPECT_EQ(late.VariableValue(1), 0x40);
    EXPECT_EQ(late.VariableBitValue(10), 4);

    ClientVariableReader blind(nullptr, nullptr, [&domain] { return &domain; });
    EXPECT_EQ(blind.VariableValue(1), 0);
    EXPECT_EQ(blind.VariableBitValue(10), 0);
}

} // namespace
} // namespace hvn
