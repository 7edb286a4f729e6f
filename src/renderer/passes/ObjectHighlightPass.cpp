/*
 * Draws highlighted objects into an outline target and a silhouette target, both sized from the
 * scene's depth texture. Prepare checks or remakes the targets and then runs the occlusion base,
 * Begin selects the outline target and resolves depth for a multisampled scene, and Draw fills
 * both targets, with an optional blur of the outline in between. Prepare has to come first,
 * because it settles m_state and m_blurEnabled, which Begin and Draw rely on. The blur program and
 * its quad have a separate life: they are released and rebuilt along with the occlusion resources.
 */
#include "renderer/passes/RendererPasses.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kHighlightFloat3 = 2;
constexpr uint32_t kHighlightFloat2 = 1;
constexpr uint32_t kHighlightUsagePosition = 0;
constexpr uint32_t kHighlightUsageTextureCoordinate = 5;
// Draw sends bucket 7 to the outline target, bucket 8 to the silhouette target with depth off, and
// bucket 9 to the same silhouette target with a depth test.
constexpr uint32_t kOutlineBucket = 7;
constexpr uint32_t kSilhouetteBucket = 8;
constexpr uint32_t kSilhouetteTestedBucket = 9;

constexpr UniformKey kDirectionKey = MakeUniformKey("uBilateralBlurDirectionAndDepthFalloff");
constexpr UniformKey kDepthKey = MakeUniformKey("sDepthTex");
constexpr UniformKey kSourceKey = MakeUniformKey("sSourceTex");

TextureDesc ColourDesc(uint32_t width, uint32_t height, uint32_t samples)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = ObjectHighlightPass::kColourFormat;
    desc.samples = samples;
    return desc;
}

// Null both for a missing frame buffer and for one without colour, such as the depth-only
// m_unresolved of a multisampled scene, so callers need a single check.
GpuTexture* HighlightFirstColour(FrameBuffer* frameBuffer)
{
    if (!frameBuffer)
        return nullptr;
    const FrameBuffer::TextureList& colours = frameBuffer->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

// The name is checked as well as the pointer, because name 0 stands for the default frame buffer
// in GL and not for an object of this pass.
bool HighlightTargetValid(const SharedPtr<FrameBuffer>& frameBuffer)
{
    return frameBuffer && frameBuffer->Name() != 0;
}

// A frame buffer with one new colour texture and, when `depth` has a format, a depth texture of
// its own; empty when it could not be made.
SharedPtr<FrameBuffer> MakeTarget(const char* name, const TextureDesc& colour, const TextureDesc& depth)
{
    SharedPtr<FrameBuffer> made = FrameBuffer::CreateShared(name, GlEnum::Texture2D, &colour, 1, depth, 0);
    return HighlightTargetValid(made) ? made : SharedPtr<FrameBuffer> {};
}

// A frame buffer over textures made elsewhere: `colour` (may be null) and `depth` (may be null).
SharedPtr<FrameBuffer> Wrap(const char* name, GpuTexture* colour, GpuTexture* depth)
{
    SharedPtr<FrameBuffer> made = FrameBuffer::CreateShared();
    if (!made)
        return {};
    made->Rename(name);
    GpuTexture* colours[1] = {colour};
    // The colour count follows the pointer: a null colour passes 0 and gives a depth-only frame
    // buffer, as m_unresolved needs. The blur wrappers use the opposite case, colour without
    // depth.
    if (!made->CreateFromTexturesWithDepth(colours, colour ? 1 : 0, 0, 0, 0, depth))
        return {};
    return made;
}

} // namespace

// Frees what this class added; ~OcclusionPass runs afterwards and gives back the occlusion
// targets.
ObjectHighlightPass::~ObjectHighlightPass()
{
    ReleaseTargets();
    ReleaseBlurFrameBuffers();
    ReleaseBlurProgram();
}

// Can be called again at no harm to what exists: the vertex buffer is made when it has no GL name
// and the program when the pointer is empty. Without a device or a cache it returns early, and
// BlurStep then finds no program and skips its draw.
void ObjectHighlightPass::BuildBlurProgram()
{
    // Built once, on the first call, and shared by later ones; the attribute names have to match
    // the inputs of the full-screen vertex shader.
    static const std::array<VertexAttributeDesc, 2> attributes = [] {
        std::array<VertexAttributeDesc, 2> made;
        made[0].Init("aPos", kHighlightFloat3, 0, kHighlightUsagePosition, 0);
        made[1].Init("aTexCoord", kHighlightFloat2, 0, kHighlightUsageTextureCoordinate, 0);
        return made;
    }();
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (!device || !cache)
        return;
    m_blurQuadFormat.Assign(attributes.data(), int32_t(attributes.size()));
    if (m_blurQuad.Name() == 0)
        (void)m_blurQuad.CreateVertexBuffer(uint32_t(sizeof kFullScreenQuad), kFullScreenQuad.data());
    m_blurLayout.Init();
    if (!m_blurProgram) {
        const DeviceCapabilities& caps = device->Caps();
        m_blurProgram = cache->GetOrCreate(FullScreenVertexSource(caps).c_str(),
                                           FragmentWithHeader(caps, ExpandFile(kShaderFileBilateralBlurFs)).c_str());
    }
}

void ObjectHighlightPass::ReleaseBlurProgram()
{
    // The cache is told first, while m_blurProgram still identifies the program; after Reset there
    // would be nothing left to hand back.
    if (m_blurProgram) {
        if (SourceProgramCache* cache = SourceProgramCache::Instance())
            cache->Release(m_blurProgram);
        m_blurProgram.Reset();
    }
    m_blurLayout.Reset();
    if (m_blurQuad.Name() != 0)
        m_blurQuad.Release();
    m_blurQuadFormat.Clear();
}

// Extends the base release, so switching occlusion off or losing the device also drops the
// highlight targets, the wrappers and the blur program.
void ObjectHighlightPass::ReleaseOcclusion()
{
    OcclusionPass::ReleaseOcclusion();
    ReleaseTargets();
    ReleaseBlurFrameBuffers();
    ReleaseBlurProgram();
}

// Brings back the blur program but not the highlight targets: the next Prepare of an enabled pass
// finds m_outline empty, and EnsureTargets makes them then.
void ObjectHighlightPass::RestoreOcclusion()
{
    OcclusionPass::RestoreOcclusion();
    BuildBlurProgram();
}

// In a single-sampled scene m_unresolved and m_outline share one frame buffer, so it takes both
// resets to let go of it.
void ObjectHighlightPass::ReleaseTargets()
{
    m_unresolved.Reset();
    m_outline.Reset();
    m_silhouette.Reset();
    m_multisampledSilhouette.Reset();
}

void ObjectHighlightPass::ReleaseBlurFrameBuffers()
{
    m_outlineWrapper.Reset();
    m_silhouetteWrapper.Reset();
}

// Makes one of two layouts. With one sample, m_unresolved is simply m_outline and no depth texture
// is created. With more, a multisampled silhouette is added, m_unresolved wraps the scene depth
// alone, and the outline owns a single-sampled depth. A true result does not vouch for each
// target; EnsureTargets checks them afterwards.
bool ObjectHighlightPass::CreateTargets(GpuTexture* sceneDepth)
{
    const TextureDesc& depth = sceneDepth->Desc();
    const uint32_t samples = std::max<uint32_t>(depth.samples, 1);
    if (samples < 2) {
        m_silhouette = MakeTarget("ObjectHighlight_SilhouetteRT", ColourDesc(depth.width, depth.height, 1), TextureDesc {});
        m_outline = MakeTarget("ObjectHighlight_OutlineRT", ColourDesc(depth.width, depth.height, 1), TextureDesc {});
        m_unresolved = m_outline;
        return true;
    }
    m_multisampledSilhouette =
        MakeTarget("ObjectHighlight_MSAASilhouetteRT", ColourDesc(depth.width, depth.height, samples), TextureDesc {});
    if (!m_multisampledSilhouette)
        return false;
    m_unresolved = Wrap("ObjectHighlight_UnresolvedRT", nullptr, sceneDepth);
    m_silhouette = MakeTarget("ObjectHighlight_SilhouetteRT", ColourDesc(depth.width, depth.height, 1), TextureDesc {});
    // The outline is single-sampled: it gets a resolved copy of the scene depth of its own.
    TextureDesc ownDepth = depth;
    // Width, height and format stay those of the scene depth, since a GL depth blit from a
    // multisampled source needs equal formats and equal rectangle sizes.
    ownDepth.samples = 1;
    m_outline = MakeTarget("ObjectHighlight_OutlineRT", ColourDesc(depth.width, depth.height, 1), ownDepth);
    return true;
}

// Keeps the targets while size and layout still fit the scene depth, and otherwise rebuilds them.
// On failure it leaves neither targets nor wrappers behind, so Prepare can switch the pass off
// without a half-made set.
bool ObjectHighlightPass::EnsureTargets(GpuTexture* sceneDepth)
{
    if (!sceneDepth) {
        ReleaseTargets();
        ReleaseBlurFrameBuffers();
        return false;
    }
    const TextureDesc& depth = sceneDepth->Desc();
    const uint32_t samples = std::max<uint32_t>(depth.samples, 1);
    GpuTexture* outlineColour = HighlightFirstColour(m_outline.Get());
    // Distinct outline and unresolved buffers mark the multisampled layout. Going from 1 to 4
    // samples makes the two sides differ and forces a rebuild; going from 4 to 8 keeps them equal,
    // and just the multisampled silhouette is remade below.
    const bool matches = outlineColour && (m_outline.Get() != m_unresolved.Get()) == (samples >= 2) &&
                         outlineColour->Desc().width == depth.width && outlineColour->Desc().height == depth.height;
    if (matches) {
        GpuTexture* multisampledColour = HighlightFirstColour(m_multisampledSilhouette.Get());
        if (multisampledColour && std::max<uint32_t>(multisampledColour->Desc().samples, 1) != samples) {
            m_multisampledSilhouette = MakeTarget("ObjectHighlight_MSAASilhouetteRT",
                                                  ColourDesc(depth.width, depth.height, samples), TextureDesc {});
            if (!m_multisampledSilhouette) {
                ReleaseTargets();
                ReleaseBlurFrameBuffers();
                return false;
            }
        }
        (void)m_unresolved->SetDepthAttachment(sceneDepth);
        // The order matters for a single-sampled scene: m_unresolved is m_outline there, so the
        // attachment made just before is the depth that the silhouette now receives. The scene may
        // bring another depth texture of the same size, hence the repeat on a match.
        if (GpuTexture* outlineDepth = m_outline->GetDepthTexture())
            (void)m_silhouette->SetDepthAttachment(outlineDepth);
        if (m_multisampledSilhouette)
            (void)m_multisampledSilhouette->SetDepthAttachment(sceneDepth);
        return true;
    }

    ReleaseTargets();
    // New textures have undefined content, so the next Draw must clear the outline even if it has
    // nothing to draw there.
    m_outlineDirty = 1;
    if (!CreateTargets(sceneDepth) || !m_unresolved || !m_silhouette || !m_outline) {
        ReleaseTargets();
        ReleaseBlurFrameBuffers();
        return false;
    }
    (void)m_unresolved->SetDepthAttachment(sceneDepth);
    if (GpuTexture* outlineDepth = m_outline->GetDepthTexture())
        (void)m_silhouette->SetDepthAttachment(outlineDepth);
    if (m_multisampledSilhouette)
        (void)m_multisampledSilhouette->SetDepthAttachment(sceneDepth);
    if (!TargetsReady() || !HighlightTargetValid(m_unresolved)) {
        ReleaseTargets();
        ReleaseBlurFrameBuffers();
        return false;
    }
    // The wrappers refer to the colour textures just replaced, so they have to be remade with
    // them.
    return CreateBlurFrameBuffers();
}

// One wrapper each serves every frame in flight: their attachments never change once made, and
// the draws that use them are recorded in order on the main context.
bool ObjectHighlightPass::CreateBlurFrameBuffers()
{
    ReleaseBlurFrameBuffers();
    GpuTexture* outline = HighlightFirstColour(m_outline.Get());
    GpuTexture* silhouette = HighlightFirstColour(m_silhouette.Get());
    if (outline && silhouette) {
        m_outlineWrapper = Wrap("ObjectHighlight_OutlineBlur", outline, nullptr);
        m_silhouetteWrapper = Wrap("ObjectHighlight_SilhouetteBlur", silhouette, nullptr);
    }
    if (HighlightTargetValid(m_outlineWrapper) && HighlightTargetValid(m_silhouetteWrapper))
        return true;
    ReleaseBlurFrameBuffers();
    return false;
}

void ObjectHighlightPass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                                  RenderItemLists& lists)
{
    if (!m_sceneFrameBuffer)
        m_state = 0;
    // The test of m_state comes first, so a pass without a scene frame buffer never reaches the
    // dereference. A pass that is off gives its targets back here.
    if (m_state == 0 || !EnsureTargets(m_sceneFrameBuffer->GetDepthTexture())) {
        ReleaseTargets();
        ReleaseBlurFrameBuffers();
        m_state = 0;
        return;
    }
    // The base call updates the frame number and the participation flag, which
    // UpdateVisibilityFrames reads right after.
    OcclusionPass::Prepare(renderer, effects, view, lists);
    if (view.occlusionAllowed != 0)
        UpdateVisibilityFrames(lists);

    const bool wrappersReady = HighlightTargetValid(m_outlineWrapper) && HighlightTargetValid(m_silhouetteWrapper);
    // Wrappers are missing here when blur was off in an earlier frame. If they cannot be made,
    // blur is turned off and the outline is still drawn, unblurred.
    if (m_blurEnabled != 0 && !wrappersReady && !(TargetsReady() && CreateBlurFrameBuffers()))
        m_blurEnabled = 0;
    // EnsureTargets makes wrappers after a rebuild whether or not blur is on; this drops the ones
    // that are not wanted.
    if (m_blurEnabled == 0 && (m_outlineWrapper || m_silhouetteWrapper))
        ReleaseBlurFrameBuffers();
}

bool ObjectHighlightPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                                const RenderView& view, RenderItemLists&)
{
    if (m_state == 0 || !TargetsReady() || view.Viewports().IsEmpty())
        return false;
    TargetWholeFrameBuffer(drawState, context, m_outline.Get());
    SetPassStates(drawState, StockStates::OpaqueBlend(), nullptr, &m_depthBias.state);
    // With one sample the two pointers are equal and the outline tests against the scene depth
    // directly, so no copy is needed.
    if (m_unresolved && m_unresolved.Get() != m_outline.Get()) {
        // The outline draws against a single-sampled copy of the scene depth.
        context.SetFrameBuffer(m_unresolved.Get());
        context.BlitFrameBuffer(m_outline.Get(), GL_DEPTH_BUFFER_BIT);
    }
    return true;
}

void ObjectHighlightPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                               const RenderView& view, RenderItemLists& lists)
{
    RenderContext* context = RenderDevice::DrawContext();
    // A pass whose targets could not be made draws nothing rather than into a missing target.
    if (!context || !TargetsReady())
        return;
    const bool occlusion = OcclusionFlag(*this, view);
    m_blurDraws.clear();
    // The clear is skipped while the outline is known to be empty. If objects are drawn in frame
    // 10 and none in 11 and 12, frame 11 clears the target and frame 12 leaves it alone.
    if (m_outlineDirty != 0) {
        context->ClearColour(m_outline.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        m_outlineDirty = 0;
    }
    if (!lists.Bucket(Id(), kOutlineBucket).entries.empty()) {
        m_outlineDirty = 1;
        DrawState outline;
        // Works on a copy, so the target and depth state set here do not leak into the silhouette
        // draws, which start from the same drawState.
        outline.CopyFrom(drawState);
        outline.MutableTargetState().SetFrameBuffer(*context, m_outline.Get());
        outline.MutablePipelineState().depthStencil = &m_lequalNoWrite.state;
        SortAndDrawBucket(*this, renderer, outline, effects, view, lists, kOutlineBucket, occlusion);
        outline.Release();
        if (m_blurEnabled != 0)
            RunBilateralBlur();
    }

    // The clear has to follow the blur: in a single-sampled scene this is the texture that
    // RunBilateralBlur used for its intermediate result.
    FrameBuffer* silhouette = m_multisampledSilhouette ? m_multisampledSilhouette.Get() : m_silhouette.Get();
    context->ClearColour(silhouette, 0.0f, 0.0f, 0.0f, 0.0f);
    DrawState shapes;
    shapes.CopyFrom(drawState);
    shapes.MutableTargetState().SetFrameBuffer(*context, silhouette);
    shapes.MutablePipelineState().depthStencil = StockStates::DepthOff();
    SortAndDrawBucket(*this, renderer, shapes, effects, view, lists, kSilhouetteBucket, occlusion);
    // The same state continues with a depth test, against the scene depth or, where the silhouette
    // is single-sampled, the depth attached in EnsureTargets.
    shapes.MutablePipelineState().depthStencil = StockStates::DepthTestNoWrite();
    SortAndDrawBucket(*this, renderer, shapes, effects, view, lists, kSilhouetteTestedBucket, occlusion);
    shapes.Release();

    if (IsOcclusionActiveForView(view) && m_imagePass)
        DrawOcclusionImage(*this, *m_imagePass, renderer, effects, view, lists, m_outline->GetDepthTexture());
}

// Blurs in two passes, with the silhouette texture as scratch space: outline to silhouette along
// x, then silhouette back to outline along y. The result thus ends where it began.
void ObjectHighlightPass::RunBilateralBlur()
{
    RenderContext* context = RenderDevice::DrawContext();
    GpuTexture* outlineColour = HighlightFirstColour(m_outlineWrapper.Get());
    GpuTexture* silhouetteColour = HighlightFirstColour(m_silhouetteWrapper.Get());
    if (!context || !outlineColour || !silhouetteColour)
        return;
    const int32_t width = int32_t(outlineColour->Desc().width);
    const int32_t height = int32_t(outlineColour->Desc().height);
    if (width <= 0 || height <= 0)
        return;
    // The first two numbers step one texel along the blur axis in texture coordinates; at a width
    // of 1000 that is (0.001, 0).
    BlurStep(*context, m_silhouetteWrapper.Get(), outlineColour, {1.0f / float(width), 0.0f, kBlurDepthFalloff, 0.0f},
             width, height);
    BlurStep(*context, m_outlineWrapper.Get(), silhouetteColour, {0.0f, 1.0f / float(height), kBlurDepthFalloff, 0.0f},
             width, height);
}

void ObjectHighlightPass::BlurStep(RenderContext& context, FrameBuffer* target, GpuTexture* source,
                                   const std::array<float, 4>& direction, int32_t width, int32_t height)
{
    // Recorded before the check below, so the list names the requested steps even when the program
    // or the quad is missing.
    m_blurDraws.push_back(direction);
    ShaderProgram* program = m_blurProgram.Get();
    if (!program || m_blurQuad.Name() == 0)
        return;
    DrawState state;
    PipelineState& pipeline = state.MutablePipelineState();
    SetPassStates(state, StockStates::OpaqueBlend(), StockStates::DepthOff(), StockStates::CullBack());
    pipeline.program = program;
    const ViewportRect viewport {0, 0, width, height, 0.0f, 1.0f};
    TargetState& targetState = state.MutableTargetState();
    targetState.SetViewports(&viewport, 1);
    targetState.SetFrameBuffer(context, target);
    m_blurLayout.Assign(&m_blurQuadFormat, &m_blurQuad);
    state.SetVertexLayout(&m_blurLayout);
    // The depth of m_outline can be sampled here because the target is a wrapper without a depth
    // attachment; drawing into m_outline itself would read a texture attached to the current
    // target.
    pipeline.AddTexture(0, m_outline->GetDepthTexture(), program->GetUniformLocation(kDepthKey), nullptr);
    pipeline.AddTexture(1, source, program->GetUniformLocation(kSourceKey), nullptr);
    program->SetUniformVec4(kDirectionKey, direction.data());
    context.ApplyDrawState(state);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    state.Release();
}

}
