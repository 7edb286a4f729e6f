#pragma once

#include <cstdint>

namespace hvn {

struct VarBitRef;
struct VarRef;

// What the decoder asks of the definition registry while it resolves a script's references.
// Main thread only.
class ScriptReferenceResolver {
public:
    virtual ~ScriptReferenceResolver() = default;
    // The variable of a domain code (the id of a variable-domain tag) and id; false when the
    // registry is not ready, the code names no domain or the id is missing.
    [[nodiscard]] virtual bool ResolveVariable(uint8_t domainCode, uint16_t id, VarRef& out) = 0;
    // The bit field definition of an id; false when missing.
    [[nodiscard]] virtual bool ResolveVariableBits(uint16_t id, VarBitRef& out) = 0;
};

} // namespace hvn
