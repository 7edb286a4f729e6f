/*
 * Turns the variable and bit-field ids that scripts name into references, by way of the definition
 * registry. A missing record or a reference without a domain makes either lookup answer false.
 */
#include "script/RegistryReferenceResolver.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "vars/VarDomain.h"

namespace hvn {

bool RegistryReferenceResolver::ResolveVariable(uint8_t domainCode, uint16_t id, VarRef& out)
{
    if (VarDomainDescriptor::Find(domainCode) == nullptr)
        return false;
    const SharedRef<VariableDefinition>* definition = m_registry.GetByDomain<VariableDefinition>(domainCode, id);
    if (definition == nullptr || !*definition)
        return false;
    // The output is overwritten before it is checked, so after a false answer it must not be used.
    out = VarRef::From(**definition);
    return out.type != nullptr && out.domain != nullptr;
}

bool RegistryReferenceResolver::ResolveVariableBits(uint16_t id, VarBitRef& out)
{
    const SharedRef<VariableBitDefinition>* definition = m_registry.GetDirectTypeDefinition<VariableBitDefinition>(id);
    if (definition == nullptr || !*definition)
        return false;
    return VarBitRef::From(**definition, out) && out.base.domain != nullptr;
}

} // namespace hvn
