#pragma once

#include "renderer/passes/RenderItemLists.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

struct CameraMatrices;
class RenderContext;
class RenderView;
class Renderer;
class ShaderEffectRegistry;
struct ShaderEffectSet;
struct ViewTransformsBlockData;

// What the scene renderer needs of a model: its build state, read before any call, and its
// submission. Models that are not finalised are skipped until they are. Main thread only.
class SubmittableModel {
public:
    static constexpr int32_t kFinalised = 4;

    virtual ~SubmittableModel() = default;
    // `extra` is the caller's; the scene renderer passes none.
    virtual void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                     const ShaderEffectSet& effects, const void* extra) = 0;

    int32_t state = 0;
};

// A set of models submitted together. The default submission walks the models in order and
// submits the finalised ones; a group class may submit its own way. Main thread only.
class SubmitterGroup {
public:
    virtual ~SubmitterGroup() = default;
    virtual void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                     const ShaderEffectSet& effects);

    // Not owned.
    std::vector<SubmittableModel*> models;
};

// Renders one view at a time: empties its render-item lists, lets every registered group and
// submitter file items for the view, prepares the view's passes and the "ViewTransforms" block,
// then runs each pass with Begin, Draw and End. The scene view, the map view and the sky and
// sprite renderers each own one or more. Main thread only; the GL work is recorded into the
// frame.
class SceneRenderer {
public:
    // `renderer` is handed to every submission and pass (may be null where none exists);
    // `effects` holds the "ViewTransforms" block the view run fills (null: no block is written).
    // Neither is owned.
    SceneRenderer(Renderer* renderer, ShaderEffectRegistry* effects, std::span<const PassDescriptor> descriptors,
                  size_t submitterReserve, size_t groupReserve);
    // The same over lists the caller owns (they outlive the scene renderer): a scene keeps the
    // lists its entities file into apart from the renderers that draw them.
    SceneRenderer(Renderer* renderer, ShaderEffectRegistry* effects, RenderItemLists& lists, size_t submitterReserve,
                  size_t groupReserve);
    virtual ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Registers for the life of the scene renderer, once per pointer; submissions run in
    // registration order. Null is ignored.
    void AddSubmitter(Drawable* submitter);
    void AddSubmitterGroup(SubmitterGroup* group);
    // Takes a registered group out (the last one takes its place, so the order of the others may
    // change); nothing for one that is not registered.
    void RemoveSubmitterGroup(SubmitterGroup* group);

    // Empties the lists, puts buckets 0 and 1 of row 4 back in sort mode 2, lets the groups then
    // the submitters file their items, then calls AfterCollect. `context` and `sceneRoot` are
    // the caller's and only passed on to AfterCollect.
    void CollectRenderItems(void* context, const hvn::RenderView& view, void* sceneRoot,
                            const ShaderEffectSet& effects);
    // Prepares every pass of the view the mask admits, in list order, then (when the view has
    // passes) writes the view's "ViewTransforms" block, uploaded only when it changed. The mask
    // is read afresh before each pass: 0 admits every pass, anything else the passes whose bit
    // (1 << (id mod 32)) it holds.
    void PreparePasses(const hvn::RenderView& view, const ShaderEffectSet& effects, const uint32_t& mask);
    // For each admitted pass in list order: a fresh draw state, Begin, and when it answers true
    // Draw and End; then the draw state is released.
    void RunPasses(const hvn::RenderView& view, RenderContext& context, const ShaderEffectSet& effects,
                   const uint32_t& mask);
    // Collect, prepare, then run on the device's main render context.
    void RenderView(void* context, const hvn::RenderView& view, void* sceneRoot, const ShaderEffectSet& effects,
                    const uint32_t& mask);

    // The view run over one subtree in place of the scene root: the passes are prepared before
    // the collection, then run on the device's main render context. `context` and `subtreeRoot`
    // go to AfterCollect as in RenderView.
    void RenderSubtree(void* context, const hvn::RenderView& view, void* subtreeRoot, const ShaderEffectSet& effects);

    [[nodiscard]] RenderItemLists& Lists() { return *m_lists; }
    [[nodiscard]] Renderer* GetRenderer() const { return m_renderer; }
    [[nodiscard]] const std::vector<Drawable*>& Submitters() const { return m_submitters; }
    [[nodiscard]] const std::vector<SubmitterGroup*>& SubmitterGroups() const { return m_groups; }

    // The "ViewTransforms" block of a camera: the eye recovered from the view matrix, the three
    // matrices, and (near x far, near - far, far, near) from the projection.
    static void FillViewTransforms(ViewTransformsBlockData& block, const CameraMatrices& camera);

protected:
    // After every collection; the scene view's renderers file their entities here.
    virtual void AfterCollect(void* context, const hvn::RenderView& view, void* sceneRoot,
                              const ShaderEffectSet& effects);

private:
    Renderer* m_renderer = nullptr;
    ShaderEffectRegistry* m_effects = nullptr;
    std::vector<SubmitterGroup*> m_groups;
    std::vector<Drawable*> m_submitters;
    RenderItemLists m_ownLists;
    RenderItemLists* m_lists = &m_ownLists;
};

}
