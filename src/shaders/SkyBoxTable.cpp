/*
 * Keeps one shared sky-box model per integer key in a list searched from the front. Acquire stamps
 * the last use and appends a model for a new key, while Find only looks. A new model already
 * allows its effects in passes 2 and 4.
 */
#include "shaders/SkyBoxTable.h"

#include "core/Clock.h"
#include "core/PooledShared.h"
#include "gl/GpuTexture.h"
#include "shaders/ShaderEffectId.h"

namespace hvn {

namespace {

struct SkyBoxPoolTag;
constexpr int32_t kSkyBoxPoolCapacity = 16;

}

SkyBoxModel::SkyBoxModel()
{
    for (ShaderEffectId id : {kEffectSunlightDirectLighting, kEffectFogDistance, kEffectLightScattering,
                              kEffectSkyboxLightScattering, kEffectSkyboxTransition})
        effects.Set(id);
    passEffects = effects;
    passStates[2].allowed = effects;
    passStates[4].allowed = effects;
}

SharedPtr<SkyBoxModel> SkyBoxTable::Acquire(int32_t key)
{
    uint64_t now = MonotonicMilliseconds();
    for (Entry& entry : m_entries) {
        if (entry.key == key) {
            entry.lastUse = now;
            return entry.model;
        }
    }
    SharedPtr<SkyBoxModel> model = MakePooledShared<SkyBoxModel, kSkyBoxPoolCapacity, SkyBoxPoolTag>();
    // A failed allocation adds no entry, so a later call tries again.
    if (!model)
        return model;
    // Capacity doubles: 1, 2, 4, 8.
    if (m_entries.size() == m_entries.capacity())
        m_entries.reserve(m_entries.empty() ? 1 : m_entries.size() * 2);
    m_entries.push_back(Entry {key, model, now});
    return model;
}

SkyBoxModel* SkyBoxTable::Find(int32_t key) const
{
    for (const Entry& entry : m_entries) {
        if (entry.key == key)
            return entry.model.Get();
    }
    return nullptr;
}

}
