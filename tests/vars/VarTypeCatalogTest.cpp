#include "vars/VarTypeCatalog.h"

#include "core/AnyValue.h"
#include "core/PacketBuffer.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>

using namespace hvn;

// Definition records name value types by key character; the catalog answers them from the
// variable registry, and reads values in the registry's wire forms.
TEST(VarTypeCatalog, AnswersByKeyCharacterAndIdAndReadsTheWireForm)
{
    VarTypeRegistry::Build();
    const ValueTypeCatalog& catalog = VarTypeCatalog::Instance();
    ValueTypeCatalog::Install(&catalog);
    ASSERT_EQ(ValueTypeCatalog::Installed(), &catalog);

    // 'i' (0x69) is type 0, the plain integer; 's' (0x73) is type 36.
    const VarBaseType* integer = catalog.ByCharacter('i');
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer, catalog.ById(0));
    EXPECT_EQ(integer, &kVarBaseTypeInt);
    EXPECT_EQ(catalog.ByCharacter('s'), catalog.ById(36));
    EXPECT_EQ(catalog.ByCharacter(0x02), nullptr) << "a key no type has";
    EXPECT_EQ(catalog.ById(VarTypeRegistry::kMaxId + 1), nullptr);

    const uint8_t bytes[] = { 0xff, 0xff, 0xff, 0xfe };
    PacketBuffer in = PacketBuffer::View(bytes, sizeof bytes);
    TypedValue value;
    catalog.ReadValue(*integer, value, in);
    EXPECT_FALSE(in.HasError());
    EXPECT_TRUE(value.baseType == &kVarBaseTypeInt);
    EXPECT_EQ(int32_t(value.value.AsU32()), -2);
    ValueTypeCatalog::Install(nullptr);
}
