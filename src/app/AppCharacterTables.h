#pragma once

#include "app/AppMode.h"
#include "scene/CharacterDefinitionState.h"

#include <functional>
#include <utility>

namespace hvn {

class ConfigDefinitions;

// Lets every character of one table go on each mode change, whichever the two modes are.
//
// Main thread only.
class CharacterTableModeLink final : public AppModeListener {
public:
    explicit CharacterTableModeLink(std::function<void()> clear) : m_clear(std::move(clear)) {}
    void OnModeChanged(AppMode, AppMode) override
    {
        if (m_clear)
            m_clear();
    }

private:
    std::function<void()> m_clear;
};

// The character definitions of whichever registry the application holds at the time: nothing
// while it has none.
//
// Main thread only.
class AppCharacterDefinitions final : public CharacterDefinitionLookup {
public:
    explicit AppCharacterDefinitions(std::function<const ConfigDefinitions*()> registry)
        : m_registry(std::move(registry))
    {
    }
    [[nodiscard]] SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
        if (registry == nullptr)
            return {};
        return RegistryCharacterDefinitions(registry).FindCharacterDefinition(id);
    }

private:
    std::function<const ConfigDefinitions*()> m_registry;
};

} // namespace hvn
