#pragma once

#include "gl/RenderTargetSet.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/icons/ObjectSpriteSlot.h"

#include <cstdint>
#include <memory>

namespace hvn {

class CanvasStateSaver;
class FrameBuffer;
class GpuTexture;
class Renderer;
class SceneRenderer;
class SpriteAtlas;

// The GL side of item icons: the two 38 x 34 object-sprite targets of the renderer's target set,
// the icon camera's view through the renderer's forward pass, the outline through the
// post-processing chain, and the copy of the finished 36 x 32 picture into a cell of the
// interface atlas. Where the items and their models come from is the subclass's: the application
// answers from the definition registry and the model requesters, tests from their fixtures.
//
// Main thread only; the GL work goes to the main context (recorded for its render thread when it
// has one).
class RendererObjectSpriteHost : public ObjectSpriteHost {
public:
    // The icon sits inside a one-pixel border of the target, so that the outline may grow into it.
    static constexpr int32_t kIconLeft = 1;
    static constexpr int32_t kIconTop = 1;

    // Both are borrowed and outlive the host.
    RendererObjectSpriteHost(Renderer& renderer, SpriteAtlas& atlas);
    virtual ~RendererObjectSpriteHost();
    RendererObjectSpriteHost(const RendererObjectSpriteHost&) = delete;
    RendererObjectSpriteHost& operator=(const RendererObjectSpriteHost&) = delete;

    // Ready, holding a model in state Finalised whose texture sets are loaded.
    [[nodiscard]] bool IsUsable(AssetHandle& handle) override;
    // The atlas entry of the key when it is placed; a key the atlas does not hold is never loaded
    // from the sprite archive (icon keys carry bit 17).
    [[nodiscard]] SharedPtr<SpriteRef> FindSprite(uint64_t key) override;
    [[nodiscard]] bool PrepareTargets() override;
    void SaveCanvas() override;
    void SetIconCanvas() override;
    void RestoreCanvas() override;
    void ClearTarget(Target target) override;
    [[nodiscard]] bool RenderModel(const ItemDefinition& item, Model& model, uint8_t outlineMode,
                                   uint32_t outlineColour, bool linkedZoom, Target target, bool outlinePass) override;
    void DrawOverlay() override;
    [[nodiscard]] SharedPtr<SpriteRef> PlaceSprite(uint64_t key) override;
    [[nodiscard]] SunlightEffect* Sunlight() override;
    [[nodiscard]] ShaderEffectRegistry* Effects() override;

    // Runs the post-processing chain's outline over the target's picture: `outlineMode` rings
    // and, when `outlineColour` (0xAARRGGBB) is not 0, the drop shadow in that colour. The chain
    // reads a copy of the picture, never the texture it writes. False when there is no chain or
    // the copy cannot be made (the picture is left as drawn).
    bool OutlineTarget(Target target, uint8_t outlineMode, uint32_t outlineColour);

    // The target, made by PrepareTargets; null before.
    [[nodiscard]] FrameBuffer* TargetFrameBuffer(Target target) const;

private:
    Renderer& m_renderer;
    SpriteAtlas& m_atlas;
    RenderTargetPtr m_targets[2];
    // What the outline reads: a copy of the picture in a target of its own.
    RenderTargetPtr m_outlineSource;
    std::unique_ptr<SceneRenderer> m_sceneRenderer;
    // The canvas state SetIconCanvas keeps for RestoreCanvas.
    ClipRect m_savedClip;
    std::unique_ptr<CanvasStateSaver> m_savedCanvas;
    // Set when this host made the device's primitive programs (and so destroys them).
    bool m_ownsPrimitivePrograms = false;
};

} // namespace hvn
