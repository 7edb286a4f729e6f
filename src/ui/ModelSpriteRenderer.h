#pragma once

#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/SceneRenderer.h"
#include "ui/ModelSpriteView.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

struct DeviceCapabilities;
class Model;
class ModelComponent;
class ModelSpriteSceneViewHost;
class Renderer;
class SceneRenderState;

// The drawable a model picture's scene renderers collect: the finalised models of its list, filed
// for whichever view collects (the picture's own view, a shadow cascade of it). The models are
// borrowed for one render. Main thread only.
class ModelDrawCallback final : public SubmitterGroup {
public:
    static constexpr size_t kReserved = 16;

    ModelDrawCallback() { drawList.reserve(kReserved); }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects) override;

    // Added unless present.
    void Add(Model* model);

    std::vector<Model*> drawList;
    ModelSubmitSettings settings;
};

// The second half of a model component's drawing: its shown model rendered as a small lit scene
// of its own (the component's pose and projection, the shared model light, fixed shader
// switches) into pooled off-screen targets covering the clip area, then drawn into the
// interface through the canvas at the clip area's window pixels. Nothing is kept between draws
// but the private scene renderer: the targets go back to the renderer's pool at the end of every
// draw, so components of one target size share them within and across frames.
//
// The picture is one render of the scene view over a scene state of its own that holds no scene,
// only the picture's model, so that the world's views and records are not touched.
//
// Main thread only; the GL work goes to the main context.
class ModelSpriteRenderer {
public:
    // Borrowed; outlives this object.
    explicit ModelSpriteRenderer(Renderer& renderer);
    ~ModelSpriteRenderer();
    ModelSpriteRenderer(const ModelSpriteRenderer&) = delete;
    ModelSpriteRenderer& operator=(const ModelSpriteRenderer&) = delete;

    // Draws the component's shown model with the component at (x, y) of the canvas. False, with
    // nothing drawn this frame, when there is no shown model, the clip area is empty, a target
    // cannot be had, the pose draws nothing (ModelSpriteView::Projection) or no part of the model
    // has its programs yet.
    bool Draw(ModelComponent& component, int32_t x, int32_t y);

    // The ambient-occlusion technique a picture is drawn with on a device: 1 (screen-space) on
    // shader levels below 4 and ARM GPUs, else 2 (horizon-based) with GL 4.3 or newer, else 1.
    [[nodiscard]] static int32_t OcclusionMode(const DeviceCapabilities& caps);

    // The target size of the last draw that got as far as its targets; 0 x 0 before.
    [[nodiscard]] ModelSpriteView::TargetSize LastTargetSize() const { return m_lastTargets; }
    // The sun atlas's cascade count while the last picture was drawn; 0 when the renderer had
    // no sun shadows to set up (or no draw got that far).
    [[nodiscard]] int32_t LastShadowCascades() const { return m_lastShadowCascades; }
    // Whether the last picture's view sampled the sun's shadows (its own cascade, drawn from its
    // draw list by the same render).
    [[nodiscard]] bool LastShadowTerm() const { return m_lastShadowTerm; }
    [[nodiscard]] const Renderer* ForRenderer() const { return &m_renderer; }

private:
    Renderer& m_renderer;
    // Before the state whose scene renderers hold it.
    ModelDrawCallback m_drawList;
    // The picture's scene state (its two scene renderers collect the draw list and nothing else)
    // and the scene view's host over the renderer for the picture.
    std::unique_ptr<SceneRenderState> m_state;
    std::unique_ptr<ModelSpriteSceneViewHost> m_host;
    int32_t m_renders = 0;
    ModelSpriteView::TargetSize m_lastTargets;
    int32_t m_lastShadowCascades = 0;
    bool m_lastShadowTerm = false;
};

} // namespace hvn
