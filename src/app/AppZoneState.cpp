/*
 * Answers requests for time, view resolving, model submission, item traits, item models and
 * scenery definitions. Each call checks its hook first and gives a fallback result when the hook
 * is unset or yields null.
 */
#include "app/AppZoneState.h"

#include "app/AppWorldEntityViews.h"

#include "models/requests/DefinitionModels.h"
#include "scene/square/SceneLookups.h"

namespace hvn {

uint64_t AppItemStackServices::NowMilliseconds() const
{
    return m_hooks.clock ? m_hooks.clock() : 0;
}

int32_t AppItemStackServices::TickCount() const
{
    // A tick length of 0 gives tick 0 instead of a division by zero. With 50 ms ticks, 1250 ms is
    // tick 25. The mask keeps the low 31 bits, so the count after 2147483647 is 0, not a negative
    // number.
    const uint64_t tick = m_hooks.tickMs > 0 ? NowMilliseconds() / m_hooks.tickMs : 0;
    return int32_t(tick & 0x7FFFFFFF);
}

bool AppItemStackServices::ResolveView(RenderSubmission& submission, WorldViewInfo& view)
{
    return m_hooks.views != nullptr && m_hooks.views->Resolve(submission, view);
}

void AppItemStackServices::SubmitModel(Model& model, RenderSubmission& submission)
{
    if (m_hooks.views != nullptr)
        m_hooks.views->Submit(model, submission);
}

bool AppItemStackServices::GetItemTraits(int32_t itemId, ItemStackTraits& out)
{
    const ConfigDefinitions* registry = m_hooks.definitions ? m_hooks.definitions() : nullptr;
    return registry != nullptr && ReadItemStackTraits(*registry, itemId, out);
}

ArchiveStatus AppItemStackServices::RequestItemModel(int32_t itemId, int32_t amount, AssetHandle& handle)
{
    const ConfigDefinitions* registry = m_hooks.definitions ? m_hooks.definitions() : nullptr;
    const ModelRequestContext* models = m_hooks.models ? m_hooks.models() : nullptr;
    // Absent sources count as not ready yet, so the answer is Pending and the handle is left as it
    // was; the scenery lookup below answers NotFound instead.
    if (registry == nullptr || models == nullptr)
        return ArchiveStatus::Pending;
    return DefinitionModels::RequestItemModelForAmount(*registry, *models, itemId, amount, handle);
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
