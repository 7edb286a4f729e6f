/*
 * Answers integer queries about client variables and their bit fields by chaining injected
 * lookups: the domain of the moment, then the definition, then the value. Any link that fails,
 * including an empty lookup function, yields 0 rather than an error. The registry constructor only
 * builds the two definition lookups and delegates to the general one.
 */
#include "vars/ClientVariableReader.h"

#include "definitions/ConfigDefinitions.h"
#include "definitions/VariableDefinition.h"
#include "vars/ClientVarBlock.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <utility>

namespace hvn {

namespace {

constexpr uint32_t kClientDomain = 2;

// A definition without a type counts as not an integer, which spares the callers a null check.
bool IsIntegerVariable(const VarRef& variable)
{
    return variable.type != nullptr && KindOf(variable.type->baseType) == VarKind::Int;
}

} // namespace

ClientVariableReader::ClientVariableReader(ClientVarDomain::VariableLookup variables, BitsLookup bits,
                                           DomainLookup domain)
    : m_variables(std::move(variables))
    , m_bits(std::move(bits))
    , m_domain(std::move(domain))
{
}

ClientVariableReader::ClientVariableReader(const ConfigDefinitions& registry, DomainLookup domain)
    : ClientVariableReader(ClientVariableLookup(registry), VariableBitsLookup(registry), std::move(domain))
{
}

int32_t ClientVariableReader::VariableValue(int32_t variableId)
{
    VarDomain* domain = m_domain ? m_domain() : nullptr;
    VarRef variable;
    if (domain == nullptr || !m_variables || !m_variables(variableId, variable) || !IsIntegerVariable(variable))
        return 0;
    const TypedValue value = domain->GetValue(variable);
    // The definition was checked above, but the value held by the domain carries its own type, so
    // it is checked again before IntOf.
    return KindOf(value.baseType) == VarKind::Int ? IntOf(value) : 0;
}

int32_t ClientVariableReader::VariableBitValue(int32_t variableBitId)
{
    VarDomain* domain = m_domain ? m_domain() : nullptr;
    VarBitRef bits;
    if (domain == nullptr || !m_bits || !m_bits(variableBitId, bits) || !IsIntegerVariable(bits.base))
        return 0;
    // A field over another domain's variable would read the client variable of the same id.
    if (bits.base.domain == nullptr || bits.base.domain->DomainId() != kClientDomain)
        return 0;
    return domain->GetBits(bits);
}

ClientVariableReader::BitsLookup VariableBitsLookup(const ConfigDefinitions& registry)
{
    // The registry is captured by reference and its readiness is tested at each call, so the
    // lookup can be made before the definitions are available.
    return [&registry](int32_t id, VarBitRef& out) {
        if (!registry.IsReady())
            return false;
        const SharedRef<VariableBitDefinition>* definition = registry.GetDirectTypeDefinition<VariableBitDefinition>(id);
        // The entry pointer and the reference it points to can each be empty, so both are tested
        // before the definition is converted.
        return definition != nullptr && *definition && VarBitRef::From(**definition, out);
    };
}

} // namespace hvn
