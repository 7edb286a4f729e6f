#pragma once

#include "handlers/HandlerContext.h"

#include <functional>

namespace hvn {

class ConfigDefinitions;

// The handlers' definitions, answered by the definition registry. The registry is looked up at
// every question, since the application may rebuild it; without one nothing is found.
// Main thread only.
class RegistryHandlerDefinitions final : public HandlerDefinitions {
public:
    using Lookup = std::function<const ConfigDefinitions*()>;
    explicit RegistryHandlerDefinitions(Lookup registry)
        : m_registry(std::move(registry))
    {
    }

    bool FindVariable(int32_t domain, int32_t id, VarRef& out) override;
    bool FindVarBit(int32_t id, VarBitRef& out) override;
    int32_t ContainerSize(int32_t id) override;
    bool FindItemView(int32_t itemId, ItemView& out) override;

private:
    Lookup m_registry;
};

} // namespace hvn
