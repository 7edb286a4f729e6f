/*
 * Swaps a registry's requested features for the wanted states of an override map and later puts
 * the replaced ones back.
 */
#include "shaders/EffectOverrideScope.h"

#include "shaders/ShaderEffectRegistry.h"

namespace hvn {

void EffectOverrideScope::Apply(ShaderEffectRegistry& registry, const EffectOverrideMap& overrides)
{
    m_saved.Clear();
    m_registry = &registry;
    overrides.ForEach([this, &registry](uint8_t id, bool wanted) {
        // The old state is read before SetEffect overwrites it; an id at or past
        // kShaderEffectCount is recorded as off.
        m_saved.Set(id, id < kShaderEffectCount && registry.Requested().Has(id));
        registry.SetEffect(id, wanted);
    });
}

void EffectOverrideScope::Restore()
{
    if (m_registry != nullptr) {
        ShaderEffectRegistry& registry = *m_registry;
        m_saved.ForEach([&registry](uint8_t id, bool wanted) { registry.SetEffect(id, wanted); });
    }
    m_saved.Clear();
}

}
