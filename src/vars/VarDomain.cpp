/*
 * Stores variable values by id and supplies a default for a variable never set. Reads look in the
 * table first, then ask the variable's domain descriptor, and without one take the default of the
 * value type. Bit fields have no storage of their own: they are cut out of, or merged into, the
 * base variable through GetValue and SetValue, so overrides of those two apply to bits as well.
 */
#include "vars/VarDomain.h"

#include "definitions/VariableDefinition.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {
namespace {

// The descriptors in domain-id order with their flag bytes; the first three override defaults.
const VarDomainDescriptor g_descriptors[] = {
    {0, 1, 1, true}, {1, 0, 1, true}, {2, 1, 1, true}, {5, 1, 1, false},
    {6, 1, 1, false}, {7, 1, 0, false}, {9, 1, 1, false},
};

} // namespace

VarRef VarRef::From(const VariableDefinition& definition)
{
    VarRef ref;
    ref.id = definition.Id();
    ref.type = VarTypeRegistry::FindById(definition.valueTypeId);
    ref.lifetime = definition.persistenceClass;
    ref.defaultOverride = definition.flag7;
    // A definition without a kind gets no domain, and DefaultOf then uses the type's default
    // alone.
    ref.domain = definition.kind != nullptr ? VarDomainDescriptor::Find(definition.kind->kind) : nullptr;
    return ref;
}

bool VarBitRef::From(const VariableBitDefinition& definition, VarBitRef& out)
{
    // These bounds keep the later shifts below 32, where a 32-bit shift is defined. On failure the
    // output is left untouched.
    if (!definition.variable || definition.lowBit < 0 || definition.highBit > 31 || definition.lowBit > definition.highBit)
        return false;
    out.base = VarRef::From(*definition.variable);
    out.lowBit = definition.lowBit;
    out.highBit = definition.highBit;
    return true;
}

uint32_t VarBitRef::Mask() const
{
    int32_t width = highBit - lowBit + 1;
    // Shifting a 32-bit value by 32 is undefined, so full width is its own case. Bits 4 to 6 are 3
    // wide and give 7, a mask not yet shifted into place.
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

VarDomainDescriptor::VarDomainDescriptor(uint32_t domainId, uint8_t flagA, uint8_t flagB, bool overridesDefault)
    : m_domainId(domainId)
    , m_flagA(flagA)
    , m_flagB(flagB)
    , m_overridesDefault(overridesDefault)
{
}

TypedValue VarDomainDescriptor::GetDefault(const VarRef& variable) const
{
    if (m_overridesDefault && variable.defaultOverride && variable.type != nullptr) {
        // Types are matched by registry pointer, and only domain 2 also accepts Type0; a type that
        // does not qualify falls through to its own default.
        bool qualifies = variable.type == VarTypeRegistry::Type1() ||
                         (m_domainId == 2 && variable.type == VarTypeRegistry::Type0());
        if (qualifies)
            return MakeIntValue(-1);
    }
    TypedValue result;
    if (variable.type != nullptr)
        AssignValue(result, variable.type->defaultValue);
    return result;
}

const VarDomainDescriptor* VarDomainDescriptor::Find(uint32_t domainId)
{
    for (const VarDomainDescriptor& descriptor : g_descriptors) {
        if (descriptor.DomainId() == domainId)
            return &descriptor;
    }
    return nullptr;
}

TypedValue VarDomain::DefaultOf(const VarRef& variable)
{
    if (variable.domain != nullptr)
        return variable.domain->GetDefault(variable);
    TypedValue result;
    if (variable.type != nullptr)
        AssignValue(result, variable.type->defaultValue);
    return result;
}

const TypedValue* VarDomain::Find(int32_t id) const
{
    // Uses find because operator[] would add a cell for an unknown id.
    auto it = m_values.find(id);
    return it != m_values.end() ? &it->second : nullptr;
}

void VarDomain::StoreValue(int32_t id, const TypedValue& value)
{
    AssignValue(m_values[id], value);
}

TypedValue VarDomain::GetValue(const VarRef& variable)
{
    if (const TypedValue* stored = Find(variable.id)) {
        TypedValue copy;
        AssignValue(copy, *stored);
        return copy;
    }
    return DefaultOf(variable);
}

void VarDomain::SetValue(const VarRef& variable, const TypedValue& value)
{
    StoreValue(variable.id, value);
}

int32_t VarDomain::GetBits(const VarBitRef& bits)
{
    TypedValue base = GetValue(bits.base);
    if (KindOf(base.baseType) != VarKind::Int)
        return 0;
    // The shift is unsigned, so a negative base brings in zeros, not sign bits. For bits 4 to 6 of
    // 0x5A, the shift gives 5, and 5 & 7 is 5.
    return int32_t((uint32_t(IntOf(base)) >> bits.lowBit) & bits.Mask());
}

void VarDomain::SetBits(const VarBitRef& bits, int32_t value, bool& ok)
{
    TypedValue base = GetValue(bits.base);
    uint32_t old = KindOf(base.baseType) == VarKind::Int ? uint32_t(IntOf(base)) : 0u;
    uint32_t mask = bits.Mask();
    ok = value >= 0 && uint32_t(value) <= mask;
    uint32_t next = old;
    // Clears the field, then fills it: 3 into bits 4 to 6 of 0x5A is 0x0A | 0x30, so 0x3A.
    if (ok)
        next = (old & ~(mask << bits.lowBit)) | (uint32_t(value) << bits.lowBit);
    SetValue(bits.base, MakeIntValue(int32_t(next)));
}

} // namespace hvn
