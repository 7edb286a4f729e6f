#pragma once

#include "definitions/VariableReader.h"
#include "vars/ClientVarDomain.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ConfigDefinitions;
class VarDomain;

// The client variables as the scenery's transform tests read them: a variable id names a client
// variable (domain 2) through its definition, a bit-range id a field of one. What the server or
// a script set in the client-variable domain is read at each call, so a variant chosen by it
// follows the next change. An id that names nothing, a variable that is not an integer and a
// bit range over a variable of another domain read 0.
//
// The domain is looked up at each call, so a reader can be made before the domain's owner and
// reads 0 while there is none. Main thread only; the lookups' registry is borrowed and must
// outlive the reader.
class ClientVariableReader final : public VariableReader {
public:
    // The bit range of an id as its definition gives it; false when there is none.
    using BitsLookup = std::function<bool(int32_t id, VarBitRef& out)>;
    // The client-variable domain of the moment; null while there is none.
    using DomainLookup = std::function<VarDomain*()>;

    ClientVariableReader(ClientVarDomain::VariableLookup variables, BitsLookup bits, DomainLookup domain);
    // Over the registry's client-variable and bit-range definitions.
    ClientVariableReader(const ConfigDefinitions& registry, DomainLookup domain);

    [[nodiscard]] int32_t VariableValue(int32_t variableId) override;
    [[nodiscard]] int32_t VariableBitValue(int32_t variableBitId) override;

private:
    ClientVarDomain::VariableLookup m_variables;
    BitsLookup m_bits;
    DomainLookup m_domain;
};

// The bit ranges of the registry (type 69): false while the registry is not ready, for an
// unknown id and for a definition whose bits are out of range.
[[nodiscard]] ClientVariableReader::BitsLookup VariableBitsLookup(const ConfigDefinitions& registry);

} // namespace hvn
