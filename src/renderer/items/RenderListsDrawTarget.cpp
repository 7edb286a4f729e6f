/*
 * Turns the draw calls of scene objects into entries of one view's render lists. Models, filtered
 * or not, go through the model submission; attached batches are remembered and, with a source
 * store, submitted as particles; terrain gets a submitter built on demand. All of them work on the
 * lists, view and effects the target was made with.
 */
#include "renderer/items/RenderListsDrawTarget.h"

#include "models/Model.h"
#include "renderer/particles/ParticleSubmission.h"
#include "scene/ItemFlagMap.h"

#include <algorithm>

namespace hvn {

void RenderListsDrawTarget::DrawModel(Model& model)
{
    SubmitModelToRenderLists(model, m_lists, m_settings, m_view, m_effects);
}

void RenderListsDrawTarget::DrawModelItems(Model& model, const ItemFlagMap* filter)
{
    if (filter == nullptr) {
        DrawModel(model);
        return;
    }
    // An entry's flags hide the item; its extra flags put it in the highlight groups.
    std::vector<HiddenGroup>& groups = m_filters.emplace_back();
    groups.reserve(filter->Entries().size());
    for (const ItemFlagMap::Entry& entry : filter->Entries())
        groups.push_back(HiddenGroup {entry.itemId, entry.flags, entry.extraFlags});
    // The span points into the block just added to m_filters, so the block is filled before this
    // call and must not grow after it.
    SubmitModelToRenderLists(model, m_lists, m_settings, m_view, m_effects, std::span<const HiddenGroup>(groups));
}

int32_t RenderListsDrawTarget::DrawAttached(ParticleBatch& batch)
{
    if (std::find(m_attached.begin(), m_attached.end(), &batch) != m_attached.end())
        return 0;
    // Remembered before the store is checked: a batch that came in without a store is not filed by
    // a later call either, until Clear forgets it.
    m_attached.push_back(&batch);
    if (m_particleSources == nullptr)
        return 0;
    ParticleBatchDrawSource& source = m_particleSources->emplace_back(batch);
    m_particleItems += SubmitParticleBatch(source, m_lists, m_view, m_effects, m_settings.services);
    return 0;
}

TerrainLevelSink* RenderListsDrawTarget::TerrainSink()
{
    if (!m_terrain) {
        // Copied on the first call only; later changes to the model settings do not reach
        // m_terrainSettings.
        m_terrainSettings.services = m_settings.services;
        m_terrainSettings.hdrScaleView = m_settings.hdrScaleView;
        m_terrainSettings.sunShadowDistance = m_settings.sunShadowDistance;
        m_terrainSettings.pointShadowDistance = m_settings.pointShadowDistance;
        m_terrain.emplace(m_lists, m_view, m_effects, m_terrainSettings);
    }
    return &*m_terrain;
}

} // namespace hvn
