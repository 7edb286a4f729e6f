#pragma once

#include "core/AnyValue.h"

#include <cstdint>
#include <unordered_map>

namespace hvn {

class VarDomainDescriptor;
class VariableBitDefinition;
class VariableDefinition;
struct VarType;

// What the domains need of one variable: id, value type, lifetime (0 temporary, 1 permanent,
// 2 tracked), the default-override flag and the domain the variable belongs to.
struct VarRef {
    int32_t id = 0;
    const VarType* type = nullptr;
    uint8_t lifetime = 0;
    bool defaultOverride = true;
    const VarDomainDescriptor* domain = nullptr;

    // From a decoded definition: its value type through the registry, its persistence class as
    // the lifetime, and the descriptor of its kind (null when none is registered).
    [[nodiscard]] static VarRef From(const VariableDefinition& definition);
};

// A bit field of a base variable: bits low..high (0 to 31, low not above high).
struct VarBitRef {
    VarRef base;
    int32_t lowBit = 0;
    int32_t highBit = 0;

    // False when the definition names no variable or its bits are out of order or range.
    [[nodiscard]] static bool From(const VariableBitDefinition& definition, VarBitRef& out);
    // The mask of the field's width (all 32 bits for a width of 32).
    [[nodiscard]] uint32_t Mask() const;
};

// One per domain id (0, 1, 2, 5, 6, 7, 9), process-wide: the flag bytes and the default rule of
// the domain's variables. Main thread only.
class VarDomainDescriptor {
public:
    VarDomainDescriptor(uint32_t domainId, uint8_t flagA, uint8_t flagB, bool overridesDefault);
    virtual ~VarDomainDescriptor() = default;

    // The default of a variable of this domain: -1 (an int) for the domains that override it
    // when the variable's flag is set and its type qualifies, else the value type's default
    // (an empty cell without a type).
    [[nodiscard]] virtual TypedValue GetDefault(const VarRef& variable) const;

    [[nodiscard]] uint32_t DomainId() const { return m_domainId; }
    [[nodiscard]] uint8_t FlagA() const { return m_flagA; }
    [[nodiscard]] uint8_t FlagB() const { return m_flagB; }

    // The descriptor of a domain id, null for another id. The seven exist for the whole run.
    [[nodiscard]] static const VarDomainDescriptor* Find(uint32_t domainId);

private:
    uint32_t m_domainId;
    uint8_t m_flagA;
    uint8_t m_flagB;
    bool m_overridesDefault;
};

// An id-keyed table of values; a variable never set reads as its default. Reads create nothing.
// Main thread only.
class VarDomain {
public:
    VarDomain() = default;
    virtual ~VarDomain() = default;
    VarDomain(const VarDomain&) = delete;
    VarDomain& operator=(const VarDomain&) = delete;

    [[nodiscard]] virtual TypedValue GetValue(const VarRef& variable);
    virtual void SetValue(const VarRef& variable, const TypedValue& value);
    // (base value >> low) & mask, the base read through GetValue; 0 when the base is not an int.
    [[nodiscard]] virtual int32_t GetBits(const VarBitRef& bits);
    // Replaces the field when 0 <= value <= mask (ok true); otherwise ok is false and the old
    // base value is written back unchanged. The write goes through SetValue.
    virtual void SetBits(const VarBitRef& bits, int32_t value, bool& ok);

    [[nodiscard]] size_t Size() const { return m_values.size(); }
    void Clear() { m_values.clear(); }
    // Calls fn(id, value) for every stored value, in no particular order.
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (const auto& [id, value] : m_values)
            fn(id, value);
    }

protected:
    // The stored cell, or null.
    [[nodiscard]] const TypedValue* Find(int32_t id) const;
    // The table write alone, without the subclasses' extra steps.
    void StoreValue(int32_t id, const TypedValue& value);
    [[nodiscard]] static TypedValue DefaultOf(const VarRef& variable);

private:
    std::unordered_map<int32_t, TypedValue> m_values;
};

} // namespace hvn
