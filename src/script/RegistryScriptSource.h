#pragma once

#include "script/ScriptSources.h"

namespace hvn {

class ConfigDefinitions;

// The script files the definition registry loaded from the script archive, by script id. Main
// thread only.
class RegistryScriptSource final : public ScriptFileSource {
public:
    explicit RegistryScriptSource(const ConfigDefinitions& registry)
        : m_registry(registry)
    {
    }
    [[nodiscard]] std::span<const uint8_t> ScriptFile(uint32_t id) override;

private:
    const ConfigDefinitions& m_registry;
};

} // namespace hvn
