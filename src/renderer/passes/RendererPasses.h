#pragma once

#include "core/CameraMatrices.h"
#include "core/OrientedBox.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/DrawStateRecords.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuBufferPair.h"
#include "gl/IndexBuffer.h"
#include "gl/GpuObject.h"
#include "gl/PredefinedStates.h"
#include "gl/RasterState.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/AmbientOcclusionTarget.h"
#include "renderer/passes/AmbientOcclusionSettings.h"
#include "renderer/passes/FullScreenPass.h"
#include "renderer/passes/OcclusionPass.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuTexture;
class RenderContext;
class RenderTargetSet;
class RenderView;
class ShaderProgram;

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
    [[nodiscard]] GpuTexture* SceneDepth() const { return m_sceneDepth; }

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

    // The global water feature flags while the refraction image is drawn, and after it.
    static constexpr std::array<float, 4> kRefractionWaterFlags {0.0f, 0.0f, 1.0f, 1.0f};
    static constexpr std::array<float, 4> kSceneWaterFlags {1.0f, 1.0f, 1.0f, 1.0f};

    // Receives a copy of the finished image when set.
    GpuTexture* copyTexture = nullptr;

    // Frames whose volumetric step drew, and rebuilds of its programs (the step rebuilds them
    // only when the resolved scene's multisampling or the view's shadow quality changes).
    [[nodiscard]] uint64_t VolumetricDraws() const { return m_volumetricDraws; }
    [[nodiscard]] uint64_t VolumetricProgramBuilds() const { return m_volumetricProgramBuilds; }

private:
    // A texture of a volumetric draw and the sampler it is bound to.
    struct VolumetricSampler {
        const char* name;
        GpuTexture* texture;
    };
    // The light shafts of the sun: the scene resolved, marched (at half size, blurred and laid
    // over it, or straight into it) when the view has the effect, the sun and its shadows and a
    // density and scattering above 0. True when it drew.
    bool DrawVolumetrics(Renderer* renderer, RenderContext& context, const DrawState& drawState,
                         const ShaderEffectSet& effects, const RenderView& view);
    void DrawVolumetricQuad(Renderer& renderer, RenderContext& context, const DrawState& base, FrameBuffer* target,
                            ShaderProgram& program, const DepthStencilState* depth,
                            std::initializer_list<VolumetricSampler> samplers, const ShaderEffectSet& effects);
    // Lays the map of the sky box of id -1 behind the scene when the view shows the sky texture.
    void DrawSkyOverlay(Renderer* renderer, RenderContext& context, const DrawState& drawState,
                        const ShaderEffectSet& effects);
    // Bucket 4 and bucket 2 again into the refraction target, with the lookups of its size and the
    // water flags of the refraction image; then, under TRANSBLURENCY, its blurred layers.
    void DrawRefractionImage(Renderer* renderer, RenderContext& context, FrameBuffer& refraction,
                             const DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
                             RenderItemLists& lists, bool occlusion, const VisibilityPredicate& visible);
    // Layer L of an array refraction target becomes layer L - 1 blurred with sigma 2L.
    static void BlurRefractionLayers(Renderer* renderer, RenderContext& context, FrameBuffer& refraction);

    const GeometryPass* m_geometry;
    StateObject<DepthStencilState> m_prepassDepth;
    // The full-screen quad of the sky overlay and the volumetric draws, made on first use.
    std::unique_ptr<GpuBufferPair> m_overlayQuad;
    uint64_t m_volumetricDraws = 0;
    uint64_t m_volumetricProgramBuilds = 0;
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

// Id 9: draws the items filed for it into a depth target and makes its occlusion image from
// that depth. Mode 0 is off, mode 1 draws into its own small depth target "OcclusionDepth",
// mode 2 into a frame buffer that shares the scene's depth texture; the frame driver sets the
// mode before every view. Main thread only.
class QueryOcclusionPass final : public OcclusionPass {
public:
    static constexpr int32_t kThreshold = 200;
    static constexpr uint32_t kDefaultWidth = 320;
    static constexpr uint32_t kDefaultHeight = 240;

    // `imagePass` renders the occlusion image (may be null: no image is drawn).
    explicit QueryOcclusionPass(RenderTargetSet* targets, OcclusionImagePass* imagePass = nullptr);
    ~QueryOcclusionPass() override;
    [[nodiscard]] const char* OcclusionName() const override { return "QueryOcclusion"; }

    // Makes, keeps or gives back the own depth target and the shared frame buffer's depth to
    // match the mode, after the occlusion bookkeeping.
    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // Buckets 0 to 3 with the occlusion flag, then bucket 6 always unculled, under a guard that
    // puts the blend, raster and depth states back.
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;
    void ReleaseOcclusion() override;

    // 0 none, 1 its own depth target, 2 the scene's.
    void SetDepthMode(uint32_t mode) { m_depthMode = mode; }
    // The frame driver's rule: with a scene depth the items are drawn into it (2), so that their
    // queries answer against everything the scene drew; without one into the small depth target
    // of the pass's own (1), where only these items hide each other; 0 when neither exists (no
    // scene depth and no depth format to make one).
    [[nodiscard]] static uint32_t ChooseDepthMode(bool sceneDepth, bool ownDepthPossible);
    // Sets the mode the rule gives for the scene frame buffers and the device as they are now.
    void UpdateDepthMode();
    [[nodiscard]] uint32_t DepthMode() const { return m_depthMode; }
    // The size of the own depth target; a change recreates it at the next Prepare.
    void SetOwnTargetSize(uint32_t width, uint32_t height)
    {
        m_ownWidth = width;
        m_ownHeight = height;
    }
    // The renderer's scene frame buffers (its two frame-target slots); the scene depth is the
    // first one's depth, else the second's.
    void SetSceneFrameBuffers(FrameBuffer* first, FrameBuffer* second)
    {
        m_sceneFirst = first;
        m_sceneSecond = second;
    }
    [[nodiscard]] GpuTexture* SceneDepth() const;
    [[nodiscard]] FrameBuffer* OwnDepthTarget() const { return m_ownDepth.Get(); }
    [[nodiscard]] FrameBuffer* SharedFrameBuffer() const { return m_shared.Get(); }
    // The own depth target when it exists, else the shared frame buffer.
    [[nodiscard]] FrameBuffer* ActiveTarget() const;

    // Written by the camera code; not read by the pass.
    float queryDepth = -1.0f;
    int32_t queryValue = -1;

private:
    void ReleaseOwnDepth();
    void RemoveSharedDepth();

    OcclusionImagePass* m_imagePass;
    uint32_t m_depthMode = 0;
    uint32_t m_ownWidth = kDefaultWidth;
    uint32_t m_ownHeight = kDefaultHeight;
    RenderTargetPtr m_ownDepth;
    SharedPtr<FrameBuffer> m_shared;
    FrameBuffer* m_sceneFirst = nullptr;
    FrameBuffer* m_sceneSecond = nullptr;
};

// Id 8: the images highlighted objects get their outline from: the outline image (bucket 7,
// softened by a depth-aware bilateral blur) and the silhouette image (buckets 8 and 9). The
// "EntityHighlights" option switches it through SetState; without a scene frame buffer or when
// its targets cannot be made it switches itself off. Main thread only; texture attachments wait
// for the render thread.
class ObjectHighlightPass final : public OcclusionPass {
public:
    // Colour format of the highlight images: 32-bit RGBA.
    static constexpr uint32_t kColourFormat = 7;
    static constexpr float kBlurDepthFalloff = 40.0f;

    // `imagePass` renders the occlusion image (may be null: no image is drawn).
    explicit ObjectHighlightPass(RenderTargetSet* targets, OcclusionImagePass* imagePass = nullptr);
    ~ObjectHighlightPass() override;
    [[nodiscard]] const char* OcclusionName() const override { return "ObjectHighlightOcclusion"; }

    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;
    void ReleaseOcclusion() override;
    void RestoreOcclusion() override;

    // Makes or keeps the targets for the scene depth texture's size and sample count and points
    // their depth attachments at it; false (with everything released) when a target or an
    // attachment could not be made.
    [[nodiscard]] bool EnsureTargets(GpuTexture* sceneDepth);
    // New blur wrappers over the outline and silhouette colour textures; false (with both
    // released) when either could not be made.
    [[nodiscard]] bool CreateBlurFrameBuffers();
    void ReleaseTargets();
    void ReleaseBlurFrameBuffers();

    // The outline and silhouette targets exist and are valid, the multisampled silhouette is
    // absent or valid.
    [[nodiscard]] bool TargetsReady() const;

    // 0 off, else on.
    void SetState(uint8_t state) { m_state = state; }
    [[nodiscard]] uint8_t State() const { return m_state; }
    void SetBlurEnabled(bool on) { m_blurEnabled = on ? 1 : 0; }
    [[nodiscard]] bool BlurEnabled() const { return m_blurEnabled != 0; }
    [[nodiscard]] bool OutlineDirty() const { return m_outlineDirty != 0; }
    // The state, blur and outline-dirty bytes.
    [[nodiscard]] std::array<uint8_t, 3> Options() const { return {m_state, m_blurEnabled, m_outlineDirty}; }
    // The frame buffer whose depth texture is the scene depth; null switches the pass off.
    void SetSceneFrameBuffer(FrameBuffer* frameBuffer) { m_sceneFrameBuffer = frameBuffer; }

    [[nodiscard]] FrameBuffer* Unresolved() const { return m_unresolved.Get(); }
    [[nodiscard]] FrameBuffer* Outline() const { return m_outline.Get(); }
    [[nodiscard]] FrameBuffer* Silhouette() const { return m_silhouette.Get(); }
    [[nodiscard]] FrameBuffer* MultisampledSilhouette() const { return m_multisampledSilhouette.Get(); }
    [[nodiscard]] FrameBuffer* OutlineWrapper() const { return m_outlineWrapper.Get(); }
    [[nodiscard]] FrameBuffer* SilhouetteWrapper() const { return m_silhouetteWrapper.Get(); }
    [[nodiscard]] ShaderProgram* BlurProgram() const { return m_blurProgram.Get(); }
    [[nodiscard]] const RasterState& DepthBiasCullBack() const { return m_depthBias.state; }
    [[nodiscard]] const DepthStencilState& DepthLequalNoWrite() const { return m_lequalNoWrite.state; }
    // Each bilateral blur draw's "uBilateralBlurDirectionAndDepthFalloff", in order.
    [[nodiscard]] const std::vector<std::array<float, 4>>& BlurDraws() const { return m_blurDraws; }

private:
    [[nodiscard]] bool CreateTargets(GpuTexture* sceneDepth);
    void BuildBlurProgram();
    void ReleaseBlurProgram();
    void RunBilateralBlur();
    void BlurStep(RenderContext& context, FrameBuffer* target, GpuTexture* source, const std::array<float, 4>& direction,
                  int32_t width, int32_t height);

    OcclusionImagePass* m_imagePass;
    uint8_t m_state = 1;
    uint8_t m_blurEnabled = 1;
    uint8_t m_outlineDirty = 1;
    FrameBuffer* m_sceneFrameBuffer = nullptr;
    SharedPtr<FrameBuffer> m_unresolved;
    SharedPtr<FrameBuffer> m_outline;
    SharedPtr<FrameBuffer> m_silhouette;
    SharedPtr<FrameBuffer> m_multisampledSilhouette;
    SharedPtr<FrameBuffer> m_outlineWrapper;
    SharedPtr<FrameBuffer> m_silhouetteWrapper;
    SharedPtr<ShaderProgram> m_blurProgram;
    VertexAttributeSet m_blurQuadFormat;
    GpuBuffer m_blurQuad;
    VertexLayout m_blurLayout;
    StateObject<RasterState> m_depthBias;
    StateObject<DepthStencilState> m_lequalNoWrite;
    std::vector<std::array<float, 4>> m_blurDraws;
};

// The ambient-occlusion noise: a 4 x 4 texture of (cos, sin, length) rotations and a 4 x 4
// texture of two offsets per texel, both drawn from the 30-bit generator seeded with 123,456,789.
struct SsaoNoise {
    std::array<float, 48> rotations {};
    std::array<float, 32> offsets {};
};
[[nodiscard]] SsaoNoise MakeSsaoNoise();

// One full-screen draw of the ambient-occlusion pass: its program kind, where it draws, whether
// the blur runs vertically (effect 101), and its parameter vector ("uParams" for the occlusion
// programs, "uGeometryAwareBlurParams" for the blur).
struct AmbientOcclusionDraw {
    enum class Target : uint8_t { Occlusion, Blur };
    uint32_t programKind = 0;
    Target target = Target::Occlusion;
    bool vertical = false;
    std::array<float, 4> params {};
};

// The draws of one ambient-occlusion frame for `mode` (0 none, 1 SSAO, 2 HBAO with its blur when
// the settings switch it on, 3 none), with the view's near and far depths.
[[nodiscard]] std::vector<AmbientOcclusionDraw> PlanAmbientOcclusion(int32_t mode, const AmbientOcclusionSettings& settings,
                                                                     float nearDepth, float farDepth);

// Id 12: screen-space ambient occlusion of a view into the renderer's "SSAO" target, from the
// scene's normal-and-depth frame buffer; owns the two noise textures. Main thread; the draws are
// recorded for the render thread.
class SsaoBlurPass final : public FullScreenPass {
public:
    static constexpr uint32_t kBlurProgramKind = 17;
    static constexpr uint32_t kHbaoProgramKind = 18;
    static constexpr uint32_t kSsaoProgramKind = 19;

    SsaoBlurPass();
    ~SsaoBlurPass() override;

    void CreateResources() override;
    void ReleaseResources() override;
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // Draws the occlusion of the current mode; missing inputs clear the target to white. The
    // render-item lists are not read.
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    // The scene's projection, the pass's quad projection, the inverse scene projection and the
    // normal and depth textures of the normal-and-depth frame buffer.
    void BindSceneInputs(DrawState& drawState, ShaderProgram& program, const RenderView& view);
    // Clears the occlusion target to white (no occlusion) on the main render context.
    void ClearTarget();

    void SetFrameBuffers(FrameBuffer* normalDepth, RenderTargetPtr occlusion)
    {
        m_input = normalDepth;
        m_target.Set(std::move(occlusion));
    }
    // 0 off, 1 SSAO, 2 HBAO, 3 nothing drawn here: the "AmbientOcclusion" option's current
    // value, unless a mode was set here (a view that must draw one technique).
    void SetMode(int32_t mode)
    {
        m_mode = mode;
        m_modeSet = true;
    }
    [[nodiscard]] int32_t Mode() const;
    // Whether a mode was set here; ClearMode goes back to following the option.
    [[nodiscard]] bool HasOwnMode() const { return m_modeSet; }
    void ClearMode() { m_modeSet = false; }
    // What SetFrameBuffers last gave.
    [[nodiscard]] FrameBuffer* InputFrameBuffer() const { return m_input; }
    [[nodiscard]] const RenderTargetPtr& OcclusionTargetRef() const { return m_target.Target(); }
    // The renderer's parameter block (not owned; null uses the construction values).
    void SetSettings(const AmbientOcclusionSettings* settings) { m_settings = settings; }
    [[nodiscard]] const ShaderEffectSet& EffectMask() const { return m_effectMask; }
    [[nodiscard]] GpuTexture* RotationTexture() const { return m_rotation.Get(); }
    [[nodiscard]] GpuTexture* OffsetTexture() const { return m_offsets.Get(); }
    // The noise of the SSAO program (offsets) and of the HBAO program (rotations).
    [[nodiscard]] GpuTexture* SsaoNoiseTexture() const { return m_offsets.Get(); }
    [[nodiscard]] GpuTexture* HbaoNoiseTexture() const { return m_rotation.Get(); }
    [[nodiscard]] FrameBuffer* OcclusionTarget() const { return m_target.Target().Get(); }

private:
    void RunDraw(Renderer& renderer, DrawState& base, const ShaderEffectSet& effects, const RenderView& view,
                 const AmbientOcclusionDraw& step, FrameBuffer* blurTarget, float nearDepth, float farDepth);

    SharedPtr<GpuTexture> m_rotation;
    SharedPtr<GpuTexture> m_offsets;
    FrameBuffer* m_input = nullptr;
    AmbientOcclusionTarget m_target;
    int32_t m_mode = 0;
    bool m_modeSet = false;
    const AmbientOcclusionSettings* m_settings = nullptr;
    ShaderEffectSet m_effectMask;
    GpuBuffer m_quad;
    VertexLayout m_layout;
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
    // Draws the four cascade boxes of the sun-shadow atlas with program kind 22: each scene point
    // in front of a box's back faces gets that cascade's value in red.
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;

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
    IndexBuffer m_indices;
    GpuBuffer m_vertices;
    VertexLayout m_layout;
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
    // Resolves the sun's shadow per pixel from the scene's normals and depth with program kind 23.
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;

    void SetTarget(FrameBuffer* target) { m_target = target; }
    // The scene's normal-and-depth frame buffer the resolve reads (not owned).
    void SetNormalDepth(FrameBuffer* normalDepth) { m_normalDepth = normalDepth; }
    // The effects the resolve's program is built with, whatever else the view has on.
    [[nodiscard]] const ShaderEffectSet& EffectMask() const { return m_effectMask; }
    // The quad's format and its vertex buffer.
    void ReleaseResources() override;
    // The uniforms' FNV-1a name hashes, in the order of their names.
    [[nodiscard]] const std::array<uint32_t, 3>& UniformHashes() const { return m_uniformHashes; }

private:
    std::array<uint32_t, 3> m_uniformHashes {};
    FrameBuffer* m_target = nullptr;
    FrameBuffer* m_normalDepth = nullptr;
    ShaderEffectSet m_effectMask;
    GpuBuffer m_quad;
    VertexLayout m_layout;
};

// "uWorldViewProjMats" of the cascade debug draw: cascade i's box (its axes scaled by their half
// extents as rows, its centre as translation) times `viewProjection`, stored at element 3 - i.
[[nodiscard]] std::array<Matrix44, 4> CascadeDebugBoxMatrices(const std::array<OrientedBox, 4>& boxes,
                                                             const Matrix44& viewProjection);

// The uniforms of the deferred sun-shadow resolve for a view.
struct DeferredShadowsUniforms {
    Matrix44 sceneInvView;
    // Screen to world (the inverse view-projection), then world to the sun's light view.
    Matrix44 sceneInvProjSunlightView;
    std::array<float, 4> viewSpaceSunDirection {};

    [[nodiscard]] static DeferredShadowsUniforms For(const CameraMatrices& camera, const Matrix44& sunlightView,
                                                     const Vector3f& sunDirection);
};

// Sets the draw state's viewport to the whole of `target` and its framebuffer to it.
void TargetWholeFrameBuffer(DrawState& drawState, RenderContext& context, FrameBuffer* target);

}
