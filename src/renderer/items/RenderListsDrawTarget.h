#pragma once

#include "renderer/items/ModelSubmission.h"
#include "renderer/terrain/TerrainSubmission.h"
#include "scene/SceneObjectState.h"

#include <deque>
#include <optional>
#include <vector>

namespace hvn {

class ParticleBatch;
class ParticleBatchDrawSource;
class RenderItemLists;
class RenderView;
struct ShaderEffectSet;

// The render lists of one view as scene objects draw into them: a model's parts are filed for
// every pass of the view (SubmitModelToRenderLists); the particle batches hung on a model are
// kept, in order and once each, and, when the target has somewhere to keep their draw sources,
// filed for the passes they draw in (SubmitParticleBatch). Main thread, one view at a time.
class RenderListsDrawTarget final : public SceneDrawTarget {
public:
    RenderListsDrawTarget(RenderItemLists& lists, const ModelSubmitSettings& settings, const RenderView& view,
                          const ShaderEffectSet& effects)
        : m_lists(lists)
        , m_settings(settings)
        , m_view(view)
        , m_effects(effects)
    {
    }

    void DrawModel(Model& model) override;
    // The model's items leave out (or highlight) the group items the filter lists. The target
    // keeps its own copy of the filter for the items until Clear, so it must outlive the draw of
    // the lists.
    void DrawModelItems(Model& model, const ItemFlagMap* filter) override;
    // Keeps the batch (once) and files its particle items when the target has a source store.
    int32_t DrawAttached(ParticleBatch& batch) override;
    // Where the draw sources of filed particle batches are kept: it must outlive the draw of
    // the lists, and is emptied by its owner only once their items are released. Null (the
    // default): batches are only kept.
    void SetParticleSources(std::deque<ParticleBatchDrawSource>* sources) { m_particleSources = sources; }
    // Particle items filed since the target was made.
    [[nodiscard]] uint32_t ParticleItems() const { return m_particleItems; }
    // The terrain submitter over the same lists and view, made on first use with the model
    // settings' key services, HDR flag and shadow reaches.
    TerrainLevelSink* TerrainSink() override;

    // The batches collected since the last Clear.
    [[nodiscard]] const std::vector<ParticleBatch*>& AttachedBatches() const { return m_attached; }
    // Forgets the batches and the filters kept for the items filed so far.
    void Clear()
    {
        m_attached.clear();
        m_filters.clear();
    }

private:
    RenderItemLists& m_lists;
    const ModelSubmitSettings& m_settings;
    const RenderView& m_view;
    const ShaderEffectSet& m_effects;
    std::vector<ParticleBatch*> m_attached;
    std::deque<ParticleBatchDrawSource>* m_particleSources = nullptr;
    uint32_t m_particleItems = 0;
    // One block per filtered model; a deque keeps earlier blocks where they are.
    std::deque<std::vector<HiddenGroup>> m_filters;
    TerrainSubmitSettings m_terrainSettings;
    std::optional<TerrainMeshSubmitter> m_terrain;
};

} // namespace hvn
