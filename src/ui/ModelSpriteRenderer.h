#pragma once

#include "ui/ModelSpriteView.h"

#include <cstdint>
#include <memory>

namespace hvn {

struct DeviceCapabilities;
class ModelComponent;
class Renderer;
class SceneRenderer;

// The second half of a model component's drawing: its shown model rendered as a small lit scene
// of its own (the component's pose and projection, the shared model light, fixed shader
// switches) into pooled off-screen targets covering the clip area, then drawn into the
// interface through the canvas at the clip area's window pixels. Nothing is kept between draws
// but the private scene renderer: the targets go back to the renderer's pool at the end of every
// draw, so components of one target size share them within and across frames.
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
    [[nodiscard]] const Renderer* ForRenderer() const { return &m_renderer; }

private:
    Renderer& m_renderer;
    std::unique_ptr<SceneRenderer> m_scene;
    ModelSpriteView::TargetSize m_lastTargets;
    int32_t m_lastShadowCascades = 0;
};

} // namespace hvn
