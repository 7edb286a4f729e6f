#pragma once
// The value types of the definition tests, as tools/definition_fixtures.py names them: id 0 or
// 'i' a 32-bit integer, id 1 or 's' a text, id 2 or 'l' a 64-bit integer. Installed for the
// life of the scope.

#include "core/AnyValue.h"
#include "core/PacketBuffer.h"
#include "definitions/ValueTypeCatalog.h"

namespace hvn::test {

class TestValueTypes final : public ValueTypeCatalog {
public:
    TestValueTypes() : m_previous(ValueTypeCatalog::Installed()) { ValueTypeCatalog::Install(this); }
    ~TestValueTypes() override { ValueTypeCatalog::Install(m_previous); }
    TestValueTypes(const TestValueTypes&) = delete;
    TestValueTypes& operator=(const TestValueTypes&) = delete;

    const VarBaseType* ByCharacter(uint8_t character) const override
    {
        switch (character) {
        case 'i': return &kVarBaseTypeInt;
        case 's': return &kVarBaseTypeString;
        case 'l': return &kVarBaseTypeLong;
        default: return nullptr;
        }
    }
    const VarBaseType* ById(int32_t id) const override
    {
        switch (id) {
        case 0: return &kVarBaseTypeInt;
        case 1: return &kVarBaseTypeString;
        case 2: return &kVarBaseTypeLong;
        default: return nullptr;
        }
    }
    int32_t IdByCharacter(uint8_t character) const override
    {
        switch (character) {
        case 'i': return 0;
        case 's': return 1;
        case 'l': return 2;
        default: return -1;
        }
    }
    void ReadValue(const VarBaseType& type, TypedValue& out, PacketBuffer& in) const override
    {
        if (&type == &kVarBaseTypeInt) {
            out = TypedValue::FromU32(in.ReadU32());
        } else if (&type == &kVarBaseTypeLong) {
            out.baseType = &kVarBaseTypeLong;
            out.value.SetU64(in.ReadU64());
        } else {
            String text;
            (void)in.ReadString(text);
            out = TypedValue::InitString(text);
        }
    }

private:
    const ValueTypeCatalog* m_previous;
};

} // namespace hvn::test
