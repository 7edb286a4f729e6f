/*
 * Applies a block of client variable values, each a 16-bit id followed by a value whose layout
 * depends on the variable's type. The lookup supplies that type, so an id it cannot resolve ends
 * the block: the value's length is unknown. Values are gathered first and stored only once the
 * whole block has been read.
 */
#include "vars/ClientVarBlock.h"

#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <utility>
#include <vector>

namespace hvn {

ClientVarDomain::VariableLookup ClientVariableLookup(const ConfigDefinitions& registry)
{
    constexpr int32_t kClientDomain = 2;
    // Holds the registry by reference, so the registry must outlive the lookup.
    return [&registry](int32_t id, VarRef& out) {
        const SharedRef<VariableDefinition>* definition = registry.GetByDomain<VariableDefinition>(kClientDomain, id);
        if (definition == nullptr || !*definition)
            return false;
        out = VarRef::From(**definition);
        return out.type != nullptr && out.type->baseType != nullptr;
    };
}

bool ApplyClientVariableBlock(PacketBuffer& entries, const ClientVarDomain::VariableLookup& lookup,
                              ClientVarDomain& domain)
{
    std::vector<std::pair<VarRef, TypedValue>> read;
    while (entries.Remaining() > 0) {
        uint16_t id = entries.ReadU16();
        VarRef variable;
        if (entries.HasError() || !lookup || !lookup(id, variable) || variable.type == nullptr
            || variable.type->baseType == nullptr)
            return false;
        TypedValue value;
        ReadVarValue(*variable.type->baseType, value, entries);
        if (entries.HasError())
            return false;
        read.emplace_back(variable, std::move(value));
    }
    // Stored in block order, so a repeated id is set again by its later entry.
    for (const auto& [variable, value] : read)
        domain.SetValue(variable, value);
    return true;
}

} // namespace hvn
