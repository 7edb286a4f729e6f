#include "definitions/KeyMapDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/ValueTypeCatalog.h"

namespace hvn {

namespace {

const VarBaseType* TypeByCharacter(uint8_t character)
{
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    return catalog != nullptr ? catalog->ByCharacter(character) : nullptr;
}

const VarBaseType* TypeById(int32_t id)
{
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    return catalog != nullptr ? catalog->ById(id) : nullptr;
}

TypedValue ReadText(PacketBuffer& in)
{
    String text;
    (void)in.ReadString(text);
    return TypedValue::InitString(text);
}

enum class ValueShape : uint8_t { Text, Integer };

TypedValue ReadValue(PacketBuffer& in, ValueShape shape)
{
    return shape == ValueShape::Text ? ReadText(in) : TypedValue::FromU32(in.ReadU32());
}

} // namespace

KeyMapDefinition::KeyMapDefinition(DefinitionTypeManager* manager, int32_t id)
    : Definition(manager, id)
    , defaultValue(TypedValue::FromU32(0))
    , defaultText(TypedValue::FromCString(""))
{
}

ArchiveStatus KeyMapDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: keyType = TypeByCharacter(in.ReadU8()); break;
    case 2: valueType = TypeByCharacter(in.ReadU8()); break;
    case 3: defaultText = ReadText(in); break;
    case 4: defaultValue = TypedValue::FromU32(in.ReadU32()); break;
    case 5:
    case 6: {
        const ValueShape shape = opcode == 5 ? ValueShape::Text : ValueShape::Integer;
        uint16_t count = in.ReadU16();
        if (!record::CountFits(in, count, shape == ValueShape::Text ? 5 : 8))
            break;
        entryCount = count;
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            int32_t key = int32_t(in.ReadU32());
            TypedValue value = ReadValue(in, shape);
            if (!in.HasError())
                sparseEntries.FindOrInsert(key).iterator->value = std::move(value);  // a later pair wins
        }
        break;
    }
    case 7:
    case 8: {
        const ValueShape shape = opcode == 7 ? ValueShape::Text : ValueShape::Integer;
        uint16_t size = in.ReadU16();
        uint16_t count = in.ReadU16();
        if (!record::CountFits(in, count, shape == ValueShape::Text ? 3 : 6))
            break;
        denseEntries.Resize(size);
        entryCount = count;
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            uint16_t index = in.ReadU16();
            TypedValue value = ReadValue(in, shape);
            if (index >= size) {
                // Outside the table the same opcode sized: the record is damaged.
                in.SetError();
                break;
            }
            if (!in.HasError())
                denseEntries[index] = std::move(value);
        }
        break;
    }
    case 101: keyType = TypeById(in.ReadSmart()); break;
    case 102: valueType = TypeById(in.ReadSmart()); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

const TypedValue& KeyMapDefinition::EmptyValue()
{
    static const TypedValue empty;
    return empty;
}

const TypedValue& KeyMapDefinition::Lookup(bool& found, int32_t key) const
{
    if (!denseEntries.IsEmpty()) {
        if (key >= 0 && size_t(key) < denseEntries.Size() && denseEntries[size_t(key)].baseType != nullptr) {
            found = true;
            return denseEntries[size_t(key)];
        }
    } else if (const TypedValue* value = sparseEntries.FindValue(key)) {
        found = true;
        return *value;
    }
    found = false;
    return EmptyValue();
}

const TypedValue& KeyMapDefinition::DefaultFor() const
{
    return valueType == &kVarBaseTypeString ? defaultText : defaultValue;
}

} // namespace hvn
