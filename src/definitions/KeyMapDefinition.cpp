/*
 * Decodes a keyed table one opcode at a time and answers lookups in both directions. Opcodes 5 and
 * 6 fill the sparse form and 7 and 8 the dense one, each pair differing only in whether values are
 * text or integers. Lookup goes from key to value; KeysWithValue goes from value to keys through
 * an index built on its first call, so decoding has to be complete before then.
 */
#include "definitions/KeyMapDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/ValueTypeCatalog.h"

namespace hvn {

namespace {

const VarBaseType* TypeById(int32_t id)
{
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    return catalog != nullptr ? catalog->ById(id) : nullptr;
}

// A type named by its character: its base type and its id (-1 when no type has the character).
void SetTypeByCharacter(uint8_t character, const VarBaseType*& type, int32_t& id)
{
    const ValueTypeCatalog* catalog = ValueTypeCatalog::Installed();
    type = catalog != nullptr ? catalog->ByCharacter(character) : nullptr;
    id = type != nullptr ? catalog->IdByCharacter(character) : -1;
}

// A type named by the low 16 bits of its id.
void SetTypeById(int32_t smart, const VarBaseType*& type, int32_t& id)
{
    // A negative smart also maps into the 16-bit range: -1 becomes 65535.
    const int32_t wanted = smart & 0xFFFF;
    type = TypeById(wanted);
    id = type != nullptr ? wanted : -1;
}

TypedValue ReadText(PacketBuffer& in)
{
    // The result is not needed here: the entry loops test the buffer's error state before they
    // store a value.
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
    case 1: SetTypeByCharacter(in.ReadU8(), keyType, keyTypeId); break;
    case 2: SetTypeByCharacter(in.ReadU8(), valueType, valueTypeId); break;
    case 3: defaultText = ReadText(in); break;
    case 4: defaultValue = TypedValue::FromU32(in.ReadU32()); break;
    case 5:
    case 6: {
        const ValueShape shape = opcode == 5 ? ValueShape::Text : ValueShape::Integer;
        uint16_t count = in.ReadU16();
        // An entry takes at least 5 bytes as text (4 for the key, 1 for the text) or 8 as an
        // integer, so 10 integer entries need 80.
        if (!record::CountFits(in, count, shape == ValueShape::Text ? 5 : 8))
            break;
        // Counts the pairs in the record, not distinct keys: keys 4, 9, 4 give 3 here, while
        // sparseOrder holds 4 and 9 and key 4 has the third pair's value.
        entryCount = count;
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            int32_t key = int32_t(in.ReadU32());
            TypedValue value = ReadValue(in, shape);
            if (in.HasError())
                break;
            auto slot = sparseEntries.FindOrInsert(key);
            slot.iterator->value = std::move(value);  // a later pair wins, in the first one's place
            if (slot.inserted)
                sparseOrder.PushBack(key);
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
        // The size is independent of the count: size 10 with 2 distinct indexes leaves 8 slots
        // without a base type, which Lookup treats as missing.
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
    case 101: SetTypeById(in.ReadSmart(), keyType, keyTypeId); break;
    case 102: SetTypeById(in.ReadSmart(), valueType, valueTypeId); break;
    default: break;
    }
    // Damage is signalled through the buffer's error state, not through this status.
    return ArchiveStatus::Ready;
}

const TypedValue& KeyMapDefinition::EmptyValue()
{
    // Initialised once even when several threads arrive together, which Lookup relies on.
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

void KeyMapDefinition::BuildReverseIndex() const
{
    // Set even when there are no entries, since an empty index could not tell built from not
    // built. Nothing clears it, so entries added later would not show up in KeysWithValue.
    m_reverseBuilt = true;
    if (!denseEntries.IsEmpty()) {
        for (size_t i = 0; i < denseEntries.Size(); ++i)
            if (denseEntries[i].baseType != nullptr)
                m_reverseIndex.FindOrInsert(denseEntries[i]).iterator->value.PushBack(int32_t(i));
        return;
    }
    // Walks sparseOrder rather than the hash table so the result follows the record: keys listed
    // as 7, then 2, with the same value give 7, 2.
    for (size_t i = 0; i < sparseOrder.Size(); ++i) {
        const TypedValue* value = sparseEntries.FindValue(sparseOrder[i]);
        if (value != nullptr && value->baseType != nullptr)
            m_reverseIndex.FindOrInsert(*value).iterator->value.PushBack(sparseOrder[i]);
    }
}

const Vector<int32_t>& KeyMapDefinition::KeysWithValue(const TypedValue& value) const
{
    static const Vector<int32_t> none;
    if (!m_reverseBuilt)
        BuildReverseIndex();
    const Vector<int32_t>* keys = m_reverseIndex.FindValue(value);
    return keys != nullptr ? *keys : none;
}

} // namespace hvn
