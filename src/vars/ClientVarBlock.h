#pragma once

#include "vars/ClientVarDomain.h"

namespace hvn {

class ConfigDefinitions;
class PacketBuffer;

// The client variables of the definition registry (domain 2): false while a definition is not
// available, for an unknown id, or for a definition without a value type.
[[nodiscard]] ClientVarDomain::VariableLookup ClientVariableLookup(const ConfigDefinitions& registry);

// Stores a client-variable block of a game login: entries of a 16-bit id and the value in its
// variable's read form, until the block ends. Every entry is read before any is stored; a block
// that names an unknown variable or ends inside a value stores nothing and answers false.
// Main thread only.
[[nodiscard]] bool ApplyClientVariableBlock(PacketBuffer& entries, const ClientVarDomain::VariableLookup& lookup,
                                            ClientVarDomain& domain);

} // namespace hvn
