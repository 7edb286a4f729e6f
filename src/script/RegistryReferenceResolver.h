#pragma once

#include "script/ScriptReferenceResolver.h"

namespace hvn {

class ConfigDefinitions;

// Resolves script references through the definition registry: variables by domain, bit fields as
// the registry's direct-type definitions. Main thread only.
class RegistryReferenceResolver final : public ScriptReferenceResolver {
public:
    explicit RegistryReferenceResolver(const ConfigDefinitions& registry)
        : m_registry(registry)
    {
    }
    [[nodiscard]] bool ResolveVariable(uint8_t domainCode, uint16_t id, VarRef& out) override;
    [[nodiscard]] bool ResolveVariableBits(uint16_t id, VarBitRef& out) override;

private:
    const ConfigDefinitions& m_registry;
};

} // namespace hvn
