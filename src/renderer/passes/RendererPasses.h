#pragma once

#include "core/SharedPtr.h"
#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/DrawStateRecords.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuObject.h"
#include "gl/PredefinedStates.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/passes/FullScreenPass.h"
#include "renderer/passes/OcclusionPass.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuTexture;
class RenderContext;
class RenderTargetSet;
class RenderView;

// The ids of the renderer's passes: a pass's row in the render-item lists and its bit in view
// masks.
namespace PassId {
inline constexpr uint32_t kReflection = 2;
inline constexpr uint32_t kGeometry = 3;
inline constexpr uint32_t kForward = 4;
// The row whose bucket 3 holds the entries the reflection pass draws first.
inline constexpr uint32_t kReflectionSource = 6;
inline constexpr uint32_t kOverlay = 7;
inline constexpr uint32_t kObjectHighlight = 8;
inline constexpr uint32_t kQueryOcclusion = 9;
inline constexpr uint32_t kOcclusionImage = 11;
inline constexpr uint32_t kSsaoBlur = 12;
inline constexpr uint32_t kCascadeDebug = 14;
inline constexpr uint32_t kDeferredShadows = 15;
}

// What a view asks to be cleared at the start of its first pass.
struct ViewClearRequest {
    FrameBuffer* frameBuffer = nullptr;
    std::array<float, 4> colour {0.0f, 0.0f, 0.0f, 1.0f};
    // Bit 0 colour, bit 1 depth, bit 2 stencil.
    uint32_t flags = 0;
    float depth = 1.0f;
    int32_t stencil = 0;
};

// The clear request a view carries.
[[nodiscard]] ViewClearRequest ClearRequestOf(const RenderView& view);

// Clears the view's target inside its first viewport: the scissor is on exactly when that
// rectangle is not the whole framebuffer; colour is cleared with every channel written, depth
// and stencil with depth writes on; the scissor is left off afterwards. Recording thread.
void ClearViewTarget(RenderContext& context, const ViewClearRequest& request, std::span<const ViewportRect> viewports);

// Whether an entry of an occlusion pass's bucket stays: always-visible sources stay, sources in
// their grace frames stay, the rest stay when the pass's box test finds them visible. Main
// thread only.
class VisibilityPredicate {
public:
    VisibilityPredicate(OcclusionPass& pass, const RenderView& view)
        : m_pass(pass)
        , m_view(view)
    {
    }
    bool operator()(const RenderItemEntry& entry) const;

private:
    OcclusionPass& m_pass;
    const RenderView& m_view;
};

// The occlusion flag a bucket draw gets: the pass's occlusion is active for the view and recent.
[[nodiscard]] bool OcclusionFlag(const OcclusionPass& pass, const RenderView& view);

// Draws a depth texture into an occlusion pass's target as a packed occlusion image; with its
// own blend switch on, images drawn into one target keep the per-channel minimum. Main thread.
class OcclusionImagePass final : public FullScreenPass {
public:
    // The program kind of the image draw.
    static constexpr uint32_t kProgramKind = 24;

    OcclusionImagePass();
    ~OcclusionImagePass() override;

    // The quad format of the base and the four-vertex quad buffer.
    void CreateResources() override;
    void ReleaseResources() override;

    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    // The image draw itself; nothing without a renderer.
    void DrawImage(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects);

    void SetDepthTexture(GpuTexture* texture) { m_depthTexture = texture; }
    [[nodiscard]] GpuTexture* DepthTexture() const { return m_depthTexture; }
    void SetOwnBlend(bool on) { m_ownBlend = on; }
    [[nodiscard]] bool OwnBlend() const { return m_ownBlend; }
    [[nodiscard]] const BlendState& MinimumBlend() const { return m_minimumBlend.state; }
    void ResetDrawCounter() { m_drawCounter = 0; }
    [[nodiscard]] uint32_t DrawCounter() const { return m_drawCounter; }

private:
    StateObject<BlendState> m_minimumBlend;
    GpuBuffer m_quad;
    VertexLayout m_layout;
    GpuTexture* m_depthTexture = nullptr;
    // Off: each image replaces the target's contents (cleared first); on: it is merged by MIN.
    bool m_ownBlend = false;
    uint32_t m_drawCounter = 0;
};

// Renders the pass's occlusion image from `depthTexture` through the renderer's occlusion image
// pass into the pass's current occlusion target, then starts its read-back; nothing while the
// read-back's oldest image has not arrived.
void DrawOcclusionImage(OcclusionPass& pass, OcclusionImagePass& imagePass, Renderer* renderer,
                        const ShaderEffectSet& effects, const RenderView& view, RenderItemLists& lists,
                        GpuTexture* depthTexture);

// Shared Begin of the passes that draw into the view's own target.
bool BeginViewTarget(DrawState& drawState, RenderContext& context, const RenderView& view);

// Id 3: the opaque scene into the renderer's G-buffer; buckets 0 and 1, culled in step with row
// 4, then the occlusion image; with recent results it also drops the hidden entries of row 4's
// buckets 3 and 2.
class GeometryPass final : public OcclusionPass {
public:
    static constexpr int32_t kThreshold = 200;

    GeometryPass(RenderTargetSet* targets, OcclusionImagePass* imagePass);
    [[nodiscard]] const char* OcclusionName() const override { return "GeometryOcclusion"; }

    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;

    // The framebuffer the pass renders into (set by the renderer core); the scene depth the
    // occlusion image is made from.
    void SetTargetFrameBuffer(FrameBuffer* frameBuffer) { m_frameBuffer = frameBuffer; }
    [[nodiscard]] FrameBuffer* TargetFrameBuffer() const { return m_frameBuffer; }
    void SetSceneDepth(GpuTexture* depth) { m_sceneDepth = depth; }

private:
    OcclusionImagePass* m_imagePass;
    FrameBuffer* m_frameBuffer = nullptr;
    GpuTexture* m_sceneDepth = nullptr;
};

// Id 4: the lit scene. Occlusion is on from construction. Its visibility frames are kept here
// only when the geometry pass is not culling row 4 itself.
class ForwardPass final : public OcclusionPass {
public:
    static constexpr int32_t kThreshold = 200;

    ForwardPass(RenderTargetSet* targets, const GeometryPass* geometry);
    [[nodiscard]] const char* OcclusionName() const override { return "ForwardOcclusion"; }

    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // Opaque buckets 0 and 1, key-ordered bucket 3, the refraction copy, the occlusion image,
    // bucket 4, the refraction image, bucket 5 and bucket 2; then the copy texture (in
    // ForwardPassDraw.cpp).
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;

    // LEQUAL without depth writes, for views whose depth a pre-pass laid down.
    [[nodiscard]] const DepthStencilState& PrepassDepthState() const { return m_prepassDepth.state; }

    // Orders a bucket's entries by key, ascending (equal keys in no set order).
    static void SortByKey(std::vector<RenderItemEntry>& entries);

    // Receives a copy of the finished image when set.
    GpuTexture* copyTexture = nullptr;

private:
    const GeometryPass* m_geometry;
    StateObject<DepthStencilState> m_prepassDepth;
};

// Id 2: the reflection image. Occlusion is on from construction.
class ReflectionPass final : public OcclusionPass {
public:
    static constexpr int32_t kThreshold = 100;
    // Bit of an entry key of row 6, bucket 3: drawn by this pass before its own buckets.
    static constexpr uint64_t kPreDrawKeyBit = uint64_t(1) << 57;

    ReflectionPass(RenderTargetSet* targets, OcclusionImagePass* imagePass);
    [[nodiscard]] const char* OcclusionName() const override { return "ReflectionOcclusion"; }

    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;

    // The depth the reflection's occlusion image is made from (the reflection effect's target).
    void SetReflectionDepth(GpuTexture* depth) { m_reflectionDepth = depth; }
    [[nodiscard]] const DepthStencilState& AlwaysDepthState() const { return m_alwaysDepth.state; }

private:
    OcclusionImagePass* m_imagePass;
    GpuTexture* m_reflectionDepth = nullptr;
    StateObject<DepthStencilState> m_alwaysDepth;
};

// Id 7: overlays drawn over the scene in the order they were filed; every entry count takes
// part in occlusion.
class OverlayBucketPass final : public OcclusionPass {
public:
    static constexpr uint32_t kBucket = 3;

    explicit OverlayBucketPass(RenderTargetSet* targets);
    [[nodiscard]] const char* OcclusionName() const override { return ""; }

    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
};

// Id 9: occlusion queries against a depth target. Depth mode 0 (none) declines every view; the
// query draws come with the query pass's own work.
class QueryOcclusionPass final : public OcclusionPass {
public:
    static constexpr int32_t kThreshold = 200;

    explicit QueryOcclusionPass(RenderTargetSet* targets);
    [[nodiscard]] const char* OcclusionName() const override { return "QueryOcclusion"; }

    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
    void VisitBucketSources(RenderItemLists& lists) override;

    // 0 none, 1 its own depth target, 2 the scene's.
    void SetDepthMode(uint32_t mode) { m_depthMode = mode; }
    [[nodiscard]] uint32_t DepthMode() const { return m_depthMode; }
    void SetOwnDepthTarget(FrameBuffer* target) { m_ownDepth = target; }
    void SetSceneDepthTarget(FrameBuffer* target) { m_sceneDepth = target; }

private:
    uint32_t m_depthMode = 0;
    FrameBuffer* m_ownDepth = nullptr;
    FrameBuffer* m_sceneDepth = nullptr;
};

// Id 8: object highlight outlines. Participates whatever its item count.
class ObjectHighlightPass final : public OcclusionPass {
public:
    explicit ObjectHighlightPass(RenderTargetSet* targets);
    [[nodiscard]] const char* OcclusionName() const override { return "ObjectHighlightOcclusion"; }

    // The highlight targets and their state come with the highlight draw; until it sets them
    // the pass declines every view.
    [[nodiscard]] bool Begin(DrawState&, RenderContext&, const ShaderEffectSet&, const RenderView&,
                             RenderItemLists&) override
    {
        return TargetsReady() && m_state != 0;
    }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
    void VisitBucketSources(RenderItemLists& lists) override;

    // The outline and silhouette targets exist and are valid, the multisampled silhouette is
    // absent or valid.
    [[nodiscard]] bool TargetsReady() const;
    void SetTargets(FrameBuffer* outline, FrameBuffer* silhouette, FrameBuffer* multisampledSilhouette);
    [[nodiscard]] const std::array<uint8_t, 3>& Options() const { return m_options; }

private:
    std::array<uint8_t, 3> m_options {1, 1, 1};
    uint32_t m_state = 0;
    FrameBuffer* m_outline = nullptr;
    FrameBuffer* m_silhouette = nullptr;
    FrameBuffer* m_multisampledSilhouette = nullptr;
};

// The ambient-occlusion noise: a 4 x 4 texture of (cos, sin, length) rotations and a 4 x 4
// texture of two offsets per texel, both drawn from the 30-bit generator seeded with 123,456,789.
struct SsaoNoise {
    std::array<float, 48> rotations {};
    std::array<float, 32> offsets {};
};
[[nodiscard]] SsaoNoise MakeSsaoNoise();

// Id 12: blurs the ambient-occlusion image; owns the two noise textures. Main thread.
class SsaoBlurPass final : public FullScreenPass {
public:
    SsaoBlurPass();
    ~SsaoBlurPass() override;

    void CreateResources() override;
    void ReleaseResources() override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // The blur itself comes with the ambient-occlusion work.
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}

    void SetFrameBuffers(FrameBuffer* input, FrameBuffer* output)
    {
        m_input = input;
        m_output = output;
    }
    [[nodiscard]] GpuTexture* RotationTexture() const { return m_rotation.Get(); }
    [[nodiscard]] GpuTexture* OffsetTexture() const { return m_offsets.Get(); }

private:
    SharedPtr<GpuTexture> m_rotation;
    SharedPtr<GpuTexture> m_offsets;
    FrameBuffer* m_input = nullptr;
    FrameBuffer* m_output = nullptr;
};

// The cascade debug cubes: four cubes of 8 corners at +-63/64, corner k taking x from bit 1, y
// from bit 0 and z from bit 2, each vertex carrying its cube's index.
struct CascadeDebugVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint16_t cascade = 0;
    uint16_t unused = 0;
};
static_assert(sizeof(CascadeDebugVertex) == 16);
[[nodiscard]] std::array<CascadeDebugVertex, 32> CascadeDebugVertices();
[[nodiscard]] std::array<uint16_t, 144> CascadeDebugIndices();

// Id 14: shows the shadow cascades' volumes. Main thread.
class CascadeDebugPass final : public RenderPass, public GpuResource {
public:
    CascadeDebugPass();
    ~CascadeDebugPass() override;

    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // The cascade draw comes with the shadow work.
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}

    void ReleaseGLObjects() override { ReleaseGeometry(); }
    void OnDeviceReset(int32_t phase) override;
    void OnWindowResize(int32_t, int32_t) override {}

    // Makes the index buffer, the layout and the vertex buffer; when one fails, none is kept.
    bool BuildGeometry();
    void ReleaseGeometry();
    [[nodiscard]] bool HasGeometry() const { return m_vertices.Name() != 0 && m_indices.Name() != 0; }
    [[nodiscard]] const VertexAttributeSet& Attributes() const { return m_attributes; }
    void SetTarget(FrameBuffer* target) { m_target = target; }
    [[nodiscard]] const DepthStencilState& DepthState() const { return m_depth.state; }
    [[nodiscard]] const BlendState& RedOnlyBlend() const { return m_blend.state; }

private:
    StateObject<DepthStencilState> m_depth;
    StateObject<BlendState> m_blend;
    VertexAttributeSet m_attributes;
    GpuBuffer m_indices;
    GpuBuffer m_vertices;
    FrameBuffer* m_target = nullptr;
};

// Id 15: the sun's shadows resolved over the scene. Main thread.
class DeferredShadowsPass final : public FullScreenPass {
public:
    static constexpr std::array<const char*, 3> kUniformNames {
        "uCustomProjectionMatrix", "uSceneInvProjSunlightViewMatrix", "uInvViewSpaceSunDirection"};

    DeferredShadowsPass();
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // The shadow resolve comes with the shadow work.
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}

    void SetTarget(FrameBuffer* target) { m_target = target; }
    // The uniforms' FNV-1a name hashes, in the order of their names.
    [[nodiscard]] const std::array<uint32_t, 3>& UniformHashes() const { return m_uniformHashes; }

private:
    std::array<uint32_t, 3> m_uniformHashes {};
    FrameBuffer* m_target = nullptr;
};

// Sets the draw state's viewport to the whole of `target` and its framebuffer to it.
void TargetWholeFrameBuffer(DrawState& drawState, RenderContext& context, FrameBuffer* target);

}
