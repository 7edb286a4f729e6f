#include "app/AppZoneState.h"

#include "scene/square/SceneLookups.h"

namespace hvn {

uint64_t AppItemStackServices::NowMilliseconds() const
{
    return m_hooks.clock ? m_hooks.clock() : 0;
}

int32_t AppItemStackServices::TickCount() const
{
    const uint64_t tick = m_hooks.tickMs > 0 ? NowMilliseconds() / m_hooks.tickMs : 0;
    return int32_t(tick & 0x7FFFFFFF);
}

bool AppItemStackServices::GetItemTraits(int32_t itemId, ItemStackTraits& out)
{
    const ConfigDefinitions* registry = m_hooks.definitions ? m_hooks.definitions() : nullptr;
    return registry != nullptr && ReadItemStackTraits(*registry, itemId, out);
}

ArchiveStatus AppObjectDefinitions::Find(int32_t id, SharedPtr<SceneryDefinition>& out)
{
    const ConfigDefinitions* registry = m_registry ? m_registry() : nullptr;
    if (registry == nullptr)
        return ArchiveStatus::NotFound;
    ConfigSceneryDefinitions definitions(*registry);
    return definitions.Find(id, out);
}

} // namespace hvn
