#pragma once

#include "renderer/shadows/PointLightShadows.h"

#include <cstdint>
#include <vector>

namespace hvn {

class Renderer;
class SceneNode;
class SceneRenderState;
struct ShaderEffectSet;

// The point-light shadow views' side of the renderer for one scene view render: the renderer's
// point-light atlas, the view's effect set (the face-pass switch), the scene walk of each face
// and the context's secondary scene renderer drawing each face through its light's face pass
// into the face's atlas square. Bound to one render's context, root and effects. Main thread
// only.
class RendererPointLightShadowHost final : public PointLightShadowHost {
public:
    explicit RendererPointLightShadowHost(Renderer& renderer);

    // Binds the render; false when the renderer has no point-light atlas with a target.
    [[nodiscard]] bool Bind(SceneRenderState& context, SceneNode* root, ShaderEffectSet& effects, int32_t frameStamp);

    void ClearAtlas(uint32_t side) override;
    void SetFacePassEffect(bool on) override;
    [[nodiscard]] bool SceneHasContent() const override;
    void WalkFace(const Frustum& faceFrustum, const SceneVisibilityTest& test,
                  std::vector<SceneDrawRecord>& records) override;
    void DrawFace(const PointLightFaceDraw& face) override;
    [[nodiscard]] bool SupportsUniformBuffers() const override;
    void UploadBlock(const PointLightShadowsBlock& block) override;

    // The CPU copy of the lights' block, kept between renders (entries of lights not drawn this
    // call keep what they held).
    [[nodiscard]] PointLightShadowsBlock& Block() { return m_block; }

private:
    Renderer& m_renderer;
    SceneRenderState* m_context = nullptr;
    SceneNode* m_root = nullptr;
    ShaderEffectSet* m_effects = nullptr;
    int32_t m_frameStamp = 0;
    PointLightShadowsBlock m_block;
};

} // namespace hvn
