#pragma once

#include "renderer/items/ModelSubmission.h"
#include "scene/SceneObjectState.h"

#include <vector>

namespace hvn {

class ParticleBatch;
class RenderItemLists;
class RenderView;
struct ShaderEffectSet;

// The render lists of one view as scene objects draw into them: a model's parts are filed for
// every pass of the view (SubmitModelToRenderLists); the particle batches hung on a model are
// kept, in order and once each, for the view's particle drawing. Main thread, one view at a
// time.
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
    int32_t DrawAttached(ParticleBatch& batch) override;

    // The batches collected since the last Clear.
    [[nodiscard]] const std::vector<ParticleBatch*>& AttachedBatches() const { return m_attached; }
    void Clear() { m_attached.clear(); }

private:
    RenderItemLists& m_lists;
    const ModelSubmitSettings& m_settings;
    const RenderView& m_view;
    const ShaderEffectSet& m_effects;
    std::vector<ParticleBatch*> m_attached;
};

} // namespace hvn
