/*
 * Decodes client variables and the bit ranges that refer to them. Both depend on their manager,
 * reached by dynamic_cast: a variable copies its kind from it, and a bit range uses its resolver
 * to find the variable. A manager of another class leaves the kind null or the variable empty.
 */
#include "definitions/VariableDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

// The kinds have gaps, so the table is searched, not indexed: 5 finds type 65 and 3 finds null.
// The result points into the constant table and stays valid for the whole run.
const VariableKind* FindVariableKind(uint8_t kind)
{
    for (const VariableKind& entry : kVariableKinds) {
        if (entry.kind == kind)
            return &entry;
    }
    return nullptr;
}

VariableDefinition::VariableDefinition(DefinitionTypeManager* manager, int32_t id) : Definition(manager, id)
{
    if (const auto* variables = dynamic_cast<const VariableDefinitionManager*>(manager))
        kind = variables->Kind();
}

ArchiveStatus VariableDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 3: valueTypeId = in.ReadU8(); break;
    case 4: {
        uint8_t value = in.ReadU8();
        if (value <= 2)
            persistenceClass = value;
        break;
    }
    case 5: {
        uint8_t value = in.ReadU8();
        if (value <= 2)
            settingB = value;
        break;
    }
    case 7: flag7 = false; break;
    case 110: number110 = in.ReadU16(); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus VariableBitDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: {
        const VariableKind* kind = FindVariableKind(in.ReadU8());
        int32_t id = in.ReadSmartLarge();
        // Checked before the lookup, so an id from a short record is not resolved.
        if (in.HasError())
            return ArchiveStatus::Ready;  // the loop rejects the record
        const auto* bits = dynamic_cast<const VariableBitDefinitionManager*>(Manager());
        // Drops the reference of an earlier decode, so a failed lookup cannot leave the old
        // variable in place.
        variable.Reset();
        if (kind != nullptr && bits != nullptr && bits->Resolver() != nullptr)
            variable = bits->Resolver()->FindVariable(*kind, id);
        return variable ? ArchiveStatus::Ready : ArchiveStatus::Pending;
    }
    case 2:
        lowBit = in.ReadU8();
        highBit = in.ReadU8();
        break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

} // namespace hvn
