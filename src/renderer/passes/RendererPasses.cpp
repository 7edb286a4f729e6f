/*
 * Sets up and draws the renderer's passes, from geometry and forward to overlays, highlights,
 * ambient-occlusion noise, cascade debugging and deferred shadows. A pass's Begin points a draw
 * state at its target, and several refuse by returning false when that target is missing. Draw
 * then works on a copy of that state, installs blend, depth and raster states, and walks the
 * buckets of the shared render-item lists. Occlusion passes turn a depth texture into an image
 * through OcclusionImagePass and start its read-back; recent results let VisibilityPredicate skip
 * hidden entries. Several passes also build their own GPU resources and tolerate running without a
 * device.
 */
#include "renderer/passes/RendererPasses.h"

#include "core/Fnv.h"
#include "core/Lcg30.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/StockStates.h"
#include "shaders/BlockEffects.h"
#include "shaders/CachedProgram.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "renderer/sceneview/RenderView.h"

#include <GL/glew.h>

#include <cmath>

namespace hvn {

namespace {

// Texture formats of the noise textures: three and two 32-bit floats per texel.
constexpr uint32_t kFloat3Format = 2;
constexpr uint32_t kFloat2Format = 5;
// Side of the square noise textures in texels: 4 x 4 gives 16 texels, which must agree with the 48
// rotation floats (3 each) and 32 offset floats (2 each) of SsaoNoise.
constexpr uint32_t kNoiseSize = 4;
// Seed and multiplier are fixed, so each rebuild of the noise gives the same textures; changing
// either changes the ambient-occlusion pattern.
constexpr uint32_t kNoiseSeed = 123456789;
constexpr uint32_t kNoiseMultiplier = 31415821;
// 2 pi / 2^33: the rotation angles stay below pi / 4.
constexpr double kAngleScale = 7.3145906e-10;
// 1 / 2^30, which maps a 30-bit generator step to the range from 0 to 1; a step of 536870912
// becomes 0.5.
constexpr double kUnitScale = 1.0 / 1073741824.0;
// The sampler with filter mode 0 and repeat wrapping.
constexpr int32_t kPassesRepeatNearestSampler = 2;

// The cube corners sit just inside the unit cube.
constexpr float kCubeCorner = 63.0f / 64.0f;
// Two triangles for each of the six faces, as corner numbers whose bits pick the signs of x (bit
// 1), y (bit 0) and z (bit 2). The winding is counter-clockwise seen from outside, so reordering a
// triple would swap front and back faces.
constexpr std::array<uint16_t, 36> kCubeIndices {2, 0, 1, 2, 1, 3, 5, 4, 6, 5, 6, 7, 3, 1, 5, 3, 5, 7,
                                                6, 4, 0, 6, 0, 2, 1, 0, 4, 1, 4, 5, 6, 2, 3, 6, 3, 7};
constexpr uint32_t kCascadeCount = 4;
constexpr uint32_t kFloat3AttributeFormat = 2;
constexpr uint32_t kShortAttributeFormat = 17;

// Builds a depth state with the test on, depth clipping on and no stencil; callers vary just the
// comparison and whether passing fragments write their depth.
DepthStencilState MakeDepthState(uint32_t function, bool write)
{
    DepthStencilState state;
    state.depthTest = true;
    state.depthFunction = function;
    state.depthWrite = write;
    state.depthClip = true;
    state.stencilTest = false;
    return state;
}

// Fills a state object and marks it with the current context generation and as tracked.
// Constructors use it for the states a pass owns, whose address later goes into a pipeline.
template <typename Block>
void Stamp(StateObject<Block>& object, const Block& state)
{
    object.state = state;
    StampContextGeneration(object.generation);
    object.tracked = true;
}

} // namespace

// Finds the size to draw at: the first colour texture decides, else the depth texture, and the
// frame buffer's own numbers count just when neither is attached. A frame buffer whose attachments
// were resized is therefore measured by the attachments.
void TargetSize(FrameBuffer& frameBuffer, int32_t& width, int32_t& height)
{
    width = int32_t(frameBuffer.Width());
    height = int32_t(frameBuffer.Height());
    const FrameBuffer::TextureList& colours = frameBuffer.GetColourTextures();
    if (!colours.IsEmpty() && colours[0]) {
        width = int32_t(colours[0]->Desc().width);
        height = int32_t(colours[0]->Desc().height);
    } else if (GpuTexture* depth = frameBuffer.GetDepthTexture()) {
        width = int32_t(depth->Desc().width);
        height = int32_t(depth->Desc().height);
    }
}

namespace {

// Stores the pointers, not copies of the states, so whatever they point at must outlive the draws
// made with this draw state. Shader program, textures and target are left as they were.
void SetStates(DrawState& drawState, const BlendState* blend, const DepthStencilState* depth, const RasterState* raster)
{
    PipelineState& pipeline = drawState.MutablePipelineState();
    pipeline.blend = blend;
    pipeline.depthStencil = depth;
    pipeline.raster = raster;
}

// Puts the write masks a clear needs on the context: all four colour channels and depth.
void SetClearStates(RenderContext& context)
{
    // The stock states can be null, in which case a default-constructed state is applied instead.
    // Either way the context's masks are replaced, because an OpenGL clear leaves out channels
    // that are masked off.
    if (const BlendState* blend = StockStates::OpaqueBlend())
        context.SetBlendState(*blend);
    else
        context.SetBlendState(BlendState {});
    if (const DepthStencilState* depth = StockStates::DepthLess())
        context.SetDepthStencilState(*depth);
    else
        context.SetDepthStencilState(DepthStencilState {});
}

void DrawEntry(RenderItemEntry& entry, Renderer* renderer, const DrawState& drawState, const RenderView& view,
               uint32_t passId, const ShaderEffectSet& effects)
{
    // The flag records on the source object that at least one of its items was drawn. A source is
    // optional here, while the item is dereferenced and must exist.
    if (entry.source)
        entry.source->flags |= Drawable::kDrawn;
    entry.item->Draw(renderer, drawState, view, passId, effects);
}

// Sorts a bucket of the pass's row, then draws it; with `occlusion`, only the entries the
// predicate keeps.
void SortAndDraw(OcclusionPass& pass, Renderer* renderer, const DrawState& drawState, const ShaderEffectSet& effects,
                 const RenderView& view, RenderItemLists& lists, uint32_t bucket, bool occlusion)
{
    (void)lists.SortBucket(pass.Id(), bucket);
    // The predicate is built even with occlusion off; the test below then short-circuits and no
    // box test is run.
    const VisibilityPredicate keep(pass, view);
    for (RenderItemEntry& entry : lists.Bucket(pass.Id(), bucket).entries) {
        if (occlusion && !keep(entry))
            continue;
        DrawEntry(entry, renderer, drawState, view, pass.Id(), effects);
    }
}

// Tells the source of each entry in the given buckets that the pass visited it, passing along the
// entry's item. Entries without a source are passed over; nothing is drawn, sorted or removed.
void VisitBuckets(RenderItemLists& lists, uint32_t passId, std::span<const uint32_t> buckets)
{
    for (uint32_t bucket : buckets) {
        for (RenderItemEntry& entry : lists.Bucket(passId, bucket).entries) {
            if (entry.source)
                entry.source->OnBucketVisit(passId, entry.item);
        }
    }
}

// The ten bucket numbers of a row, for the passes that report all of them to their sources.
constexpr std::array<uint32_t, 10> kAllBuckets {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

} // namespace

// Opens the file-local SetStates to other source files, with the same rule: the three states are
// kept by pointer and must outlive the draw.
void SetPassStates(DrawState& drawState, const BlendState* blend, const DepthStencilState* depth,
                   const RasterState* raster)
{
    SetStates(drawState, blend, depth, raster);
}

// Opens the file-local SortAndDraw to other source files. Sorting comes first, so the order of the
// bucket's entries is changed for later readers of the list too.
void SortAndDrawBucket(OcclusionPass& pass, Renderer* renderer, const DrawState& drawState,
                       const ShaderEffectSet& effects, const RenderView& view, RenderItemLists& lists, uint32_t bucket,
                       bool occlusion)
{
    SortAndDraw(pass, renderer, drawState, effects, view, lists, bucket, occlusion);
}

// The frame buffer is borrowed from the view as a plain pointer, so the request must not be used
// after the view has let go of its target.
ViewClearRequest ClearRequestOf(const RenderView& view)
{
    ViewClearRequest request;
    request.frameBuffer = view.target.Get();
    request.colour = view.clearColour;
    request.flags = view.clearFlags;
    request.depth = view.depthClearValue;
    request.stencil = view.stencilClearValue;
    return request;
}

void ClearViewTarget(RenderContext& context, const ViewClearRequest& request, std::span<const ViewportRect> viewports)
{
    // Without viewports the rectangle keeps its default values, and these are what the scissor
    // calls below receive.
    ViewportRect rect;
    if (!viewports.empty())
        rect = viewports[0];
    if (request.frameBuffer) {
        int32_t width = 0;
        int32_t height = 0;
        TargetSize(*request.frameBuffer, width, height);
        // A viewport of 960 x 1080 at the origin of a 1920 x 1080 target is not the whole, so the
        // scissor goes on and the other half keeps its contents. Without a frame buffer there is
        // no size to compare with, and the scissor stays off.
        const bool whole = rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height;
        context.SetScissor(!whole, rect.x, rect.y, rect.width, rect.height);
    } else {
        context.SetScissor(false, rect.x, rect.y, rect.width, rect.height);
    }
    if ((request.flags & RenderView::kClearColour) != 0) {
        // The blend state is set before the clear because it carries the colour write mask, which
        // glClear obeys; a mask left by an earlier pass would keep channels from being cleared.
        if (const BlendState* blend = StockStates::OpaqueBlend())
            context.SetBlendState(*blend);
        else
            context.SetBlendState(BlendState {});
        context.ClearColour(request.frameBuffer, request.colour[0], request.colour[1], request.colour[2],
                            request.colour[3]);
    }
    // Masks out the colour bit, which was dealt with above. With flags 7 (colour, depth and
    // stencil) the value passed on is 6, and both buffers go in one clear.
    const uint32_t depthStencil = request.flags & (RenderView::kClearDepth | RenderView::kClearStencil);
    if (depthStencil != 0) {
        if (const DepthStencilState* depth = StockStates::DepthLess())
            context.SetDepthStencilState(*depth);
        else
            context.SetDepthStencilState(DepthStencilState {});
        context.ClearDepthStencil(request.frameBuffer, uint32_t(request.stencil), depthStencil, request.depth);
    }
    // Turns the scissor off again so that the draws that follow are not cut to the clear
    // rectangle.
    context.SetScissor(false, rect.x, rect.y, rect.width, rect.height);
}

// Goes from cheap to costly and keeps an entry when in doubt: first the always-visible flag, then
// the grace frames, then the box test. An entry without an item has no box to test, so it counts
// as visible.
bool VisibilityPredicate::operator()(const RenderItemEntry& entry) const
{
    if (entry.source) {
        if ((entry.source->flags & Drawable::kAlwaysVisible) != 0)
            return true;
        // The row check keeps the index inside visibilityFrames. The stored number is the first
        // frame without grace: with 120 stored, frame 119 still keeps the entry and frame 120 goes
        // on to the box test.
        if (m_pass.Id() < Drawable::kPassRows && m_pass.FrameNumber() < entry.source->visibilityFrames[m_pass.Id()])
            return true;
    }
    if (!entry.item)
        return true;
    return m_pass.TestBox(entry.item->occlusionBounds, m_view, 1.0f);
}

bool OcclusionFlag(const OcclusionPass& pass, const RenderView& view)
{
    // Both must hold: a pass whose occlusion is active but has no recent results draws its buckets
    // unculled instead of trusting old ones.
    return pass.IsOcclusionActiveForView(view) && pass.HasRecentOcclusion();
}

// The target must not be null, since its size is read first; callers check this. The viewport
// covers the full size with the depth range 0 to 1 and replaces whatever viewports were set.
void TargetWholeFrameBuffer(DrawState& drawState, RenderContext& context, FrameBuffer* target)
{
    int32_t width = 0;
    int32_t height = 0;
    TargetSize(*target, width, height);
    TargetState& targetState = drawState.MutableTargetState();
    const ViewportRect whole {0, 0, width, height, 0.0f, 1.0f};
    targetState.SetViewports(&whole, 1);
    targetState.SetFrameBuffer(context, target);
}

bool BeginViewTarget(DrawState& drawState, RenderContext& context, const RenderView& view)
{
    TargetState& target = drawState.MutableTargetState();
    // All of the view's viewports go into the draw state, though the clear below is confined to
    // the first of them.
    target.SetViewports(view.Viewports().begin(), view.Viewports().Size());
    target.SetFrameBuffer(context, view.target.Get());
    ClearViewTarget(context, ClearRequestOf(view),
                    std::span<const ViewportRect>(view.Viewports().begin(), view.Viewports().Size()));
    return true;
}

// ---- Occlusion image

OcclusionImagePass::OcclusionImagePass()
    : FullScreenPass(PassId::kOcclusionImage)
{
    BlendState minimum;
    // Merges images by keeping the smaller value per channel: 0.3 drawn over 0.7 leaves 0.3, and
    // 0.9 then changes nothing. OpenGL ignores the source and destination factors for GL_MIN, but
    // blending itself must be enabled.
    minimum.target.blendEnable = true;
    minimum.target.sourceRgb = GL_ONE;
    minimum.target.destinationRgb = GL_ONE;
    minimum.target.equationRgb = GL_MIN;
    minimum.target.sourceAlpha = GL_ONE;
    minimum.target.destinationAlpha = GL_ZERO;
    minimum.target.equationAlpha = GL_MIN;
    minimum.target.writeMask = 0x0F;
    Stamp(m_minimumBlend, minimum);
    m_layout.Init();
    // The class name is spelled out because a virtual call in a constructor would not reach an
    // override anyway; the destructor does the same for its release.
    OcclusionImagePass::CreateResources();
}

OcclusionImagePass::~OcclusionImagePass()
{
    OcclusionImagePass::ReleaseResources();
}

void OcclusionImagePass::CreateResources()
{
    FullScreenPass::CreateResources();
    // Does nothing without a device or when the quad already exists, so a repeated call makes no
    // second buffer.
    if (!RenderDevice::Get() || m_quad.Name() != 0)
        return;
    (void)m_quad.CreateVertexBuffer(uint32_t(sizeof kFullScreenQuad), kFullScreenQuad.data());
}

void OcclusionImagePass::ReleaseResources()
{
    m_layout.Reset();
    if (m_quad.Name() != 0)
        m_quad.Release();
    FullScreenPass::ReleaseResources();
}

void OcclusionImagePass::DrawImage(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects)
{
    RenderContext* context = RenderDevice::DrawContext();
    if (!renderer || !m_depthTexture || !context)
        return;
    // Works on a copy so that the caller's draw state keeps its program, textures and states. From
    // here on there is no early return, and the copy is released at the end.
    DrawState copy;
    copy.CopyFrom(drawState);
    auto& lookupScale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    // The lookup-scale effect belongs to the renderer and is shared, so its size is saved here,
    // switched to the depth texture's size for this draw and put back at the end. The switch has
    // to come before the active effects set up the program.
    const float previousWidth = lookupScale.Width();
    const float previousHeight = lookupScale.Height();
    const TextureDesc& depthDesc = m_depthTexture->Desc();
    lookupScale.SetViewport(float(depthDesc.width), float(depthDesc.height));

    SetStates(copy, StockStates::OpaqueBlend(), StockStates::DepthOff(), StockStates::CullBack());
    PipelineState& pipeline = copy.MutablePipelineState();
    TargetState& target = copy.MutableTargetState();
    // Merging by minimum needs the target's earlier contents, so no clear is requested in that
    // case. Otherwise a clear to zero is asked for, and nothing of the previous image shows
    // through.
    if (m_ownBlend) {
        pipeline.blend = &m_minimumBlend.state;
    } else {
        const std::array<float, 4> zero {0.0f, 0.0f, 0.0f, 0.0f};
        target.SetClearColours(&zero, 1);
        target.clearFlags |= kClearColour;
    }
    ShaderEffectSet allowed;
    allowed.Set(kEffectViewportlookupscale);
    if (depthDesc.samples > 1)
        allowed.Set(kEffectMsaa);
    // An effect takes part when this draw knows it and the caller has it on. The multisampling
    // effect also needs a depth texture with more than one sample, so the program matches the
    // texture it reads.
    const ShaderEffectSet active = allowed & effects;
    SharedPtr<CachedProgram> cached =
        renderer->Programs().GetOrCreate(kProgramKind, &renderer->Effects(), active, m_quadFormat, 0, -1);
    if (cached) {
        ShaderProgram& program = cached->program;
        pipeline.program = &program;
        m_layout.Assign(&m_quadFormat, &m_quad);
        copy.SetVertexLayout(&m_layout);
        (void)renderer->Effects().ForEachActive(copy, program, active);
        // The texel size follows the viewport drawn into, not the depth texture: for 320 x 240 it
        // is 0.003125 by about 0.004167. With no viewport the uniform is left alone, which also
        // avoids reading an empty list.
        if (!target.viewports.IsEmpty()) {
            const ViewportRect& viewport = target.viewports[0];
            static constexpr UniformKey kTexelSize = MakeUniformKey("uTexelSize");
            program.SetUniformVec2(kTexelSize, 1.0f / float(viewport.width), 1.0f / float(viewport.height));
        }
        static constexpr UniformKey kDepthTextureKey = MakeUniformKey("uDepthTexture");
        copy.MutablePipelineState().AddTexture(0, m_depthTexture, program.GetUniformLocation(kDepthTextureKey), nullptr);
        context->ApplyDrawState(copy);
        // Four vertices as a strip make the two triangles of the full-screen quad.
        context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        ++m_drawCounter;
    }
    // Runs whether or not a program was found, so later users of the effect get back the size they
    // had.
    lookupScale.SetViewport(previousWidth, previousHeight);
    copy.Release();
}

void OcclusionImagePass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                              const RenderView&, RenderItemLists&)
{
    if (m_depthTexture)
        DrawImage(renderer, drawState, effects);
}

void DrawOcclusionImage(OcclusionPass& pass, OcclusionImagePass& imagePass, Renderer* renderer,
                        const ShaderEffectSet& effects, const RenderView& view, RenderItemLists& lists,
                        GpuTexture* depthTexture)
{
    // While the ring's oldest image is still on its way the pass keeps the images in flight
    // rather than drawing another.
    if (!pass.CanStartReadback())
        return;
    // The image pass is handed in by pointer and can serve several occlusion passes, so the depth
    // texture and the draw counter are set anew for each image.
    imagePass.SetDepthTexture(depthTexture);
    imagePass.ResetDrawCounter();
    FrameBuffer* target = pass.OcclusionTarget();
    RenderContext* context = RenderDevice::DrawContext();
    if (target && context) {
        DrawState drawState;
        TargetWholeFrameBuffer(drawState, *context, target);
        imagePass.Draw(renderer, drawState, effects, view, lists);
        drawState.Release();
    }
    pass.StartReadback();
}

// ---- Geometry

GeometryPass::GeometryPass(RenderTargetSet* targets, OcclusionImagePass* imagePass)
    : OcclusionPass(PassId::kGeometry, targets)
    , m_imagePass(imagePass)
{
    SetParticipationThreshold(kThreshold);
}

void GeometryPass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                           RenderItemLists& lists)
{
    OcclusionPass::Prepare(renderer, effects, view, lists);
    if (view.occlusionAllowed != 0)
        UpdateVisibilityFrames(lists);
}

bool GeometryPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView& view,
                         RenderItemLists&)
{
    // The frame buffer is set from outside; without one the pass is refused before any state is
    // touched.
    if (!m_frameBuffer)
        return false;
    TargetState& target = drawState.MutableTargetState();
    ViewportRect first;
    if (!view.Viewports().IsEmpty())
        first = view.Viewports()[0];
    target.SetViewports(&first, 1);
    target.SetFrameBuffer(context, m_frameBuffer);
    drawState.MutablePipelineState().program = nullptr;
    // Clears obey the scissor and the write masks whatever pass set them last: the whole target
    // is cleared, every colour channel and depth written.
    context.SetScissor(false, first.x, first.y, first.width, first.height);
    // Must come before both clears: it opens the colour channels and depth writes they depend on.
    SetClearStates(context);
    context.ClearColour(m_frameBuffer, 0.0f, 0.0f, -1.0f, 0.0f);
    GpuTexture* depthTexture = m_frameBuffer->GetDepthTexture();
    // Stencil is cleared along with depth just for the combined depth-stencil format; other depth
    // formats get the depth bit alone.
    const bool withStencil = depthTexture && depthTexture->Desc().format == TextureFormatId::kDepth24Stencil8;
    context.ClearDepthStencil(m_frameBuffer, 0, withStencil ? (kClearDepth | kClearStencil) : kClearDepth, 1.0f);
    return true;
}

void GeometryPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                        const RenderView& view, RenderItemLists& lists)
{
    DrawState copy;
    copy.CopyFrom(drawState);
    SetStates(copy, StockStates::OpaqueBlend(), StockStates::DepthLess(), StockStates::CullBack());
    // Read once, before the image for this frame is made, so buckets 0 and 1 are culled under the
    // same decision.
    const bool occlusion = OcclusionFlag(*this, view);
    const VisibilityPredicate keep(*this, view);
    for (uint32_t bucket : {0u, 1u})
        CullSortAndDrawBucket(renderer, copy, effects, view, lists, bucket, occlusion, keep);
    copy.Release();

    // Image and read-back come after the opaque buckets have been drawn. They are also made when
    // no recent results exist yet; otherwise the pass would have no way of getting its first ones.
    if (!IsOcclusionActiveForView(view))
        return;
    if (m_imagePass)
        DrawOcclusionImage(*this, *m_imagePass, renderer, effects, view, lists, m_sceneDepth);
    if (!HasRecentOcclusion())
        return;
    // The forward pass never draws what the geometry pass found hidden.
    for (uint32_t bucket : {3u, 2u}) {
        std::vector<RenderItemEntry>& entries = lists.Bucket(PassId::kForward, bucket).entries;
        // Compacts the bucket in place and keeps its order. With entries A, B, C and B hidden, A
        // stays in slot 0, C moves to slot 1 and the list is cut to two.
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!keep(entries[i])) {
                // A dropped entry leaves the list for good, so its reference on the item is given
                // back here, before its slot is overwritten or cut off.
                if (entries[i].item)
                    entries[i].item->Release();
                continue;
            }
            entries[kept++] = entries[i];
        }
        entries.resize(kept);
    }
}

void GeometryPass::VisitBucketSources(RenderItemLists& lists)
{
    VisitBuckets(lists, Id(), kAllBuckets);
}

// ---- Forward

ForwardPass::ForwardPass(RenderTargetSet* targets, const GeometryPass* geometry)
    : OcclusionPass(PassId::kForward, targets)
    , m_geometry(geometry)
{
    SetParticipationThreshold(kThreshold);
    // Less-or-equal lets a surface pass at exactly the depth already stored for it, which a strict
    // less test would reject. Writes are off because that depth is already in place.
    DepthStencilState prepass = MakeDepthState(GL_LEQUAL, false);
    Stamp(m_prepassDepth, prepass);
    SetOcclusionEnabled(true);
}

void ForwardPass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                          RenderItemLists& lists)
{
    OcclusionPass::Prepare(renderer, effects, view, lists);
    if (view.occlusionAllowed == 0)
        return;
    // When the geometry pass is active with recent results, it filters row 4 itself, so the
    // visibility frames are not updated a second time from here.
    if (m_geometry && m_geometry->IsOcclusionActive() && m_geometry->HasRecentOcclusion())
        return;
    UpdateVisibilityFrames(lists);
}

bool ForwardPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView& view,
                        RenderItemLists&)
{
    return BeginViewTarget(drawState, context, view);
}

void ForwardPass::VisitBucketSources(RenderItemLists& lists)
{
    constexpr std::array<uint32_t, 3> kBuckets {0, 1, 2};
    VisitBuckets(lists, Id(), kBuckets);
}

// ---- Reflection

ReflectionPass::ReflectionPass(RenderTargetSet* targets, OcclusionImagePass* imagePass)
    : OcclusionPass(PassId::kReflection, targets)
    , m_imagePass(imagePass)
{
    SetParticipationThreshold(kThreshold);
    // The depth test always passes but stays enabled, because OpenGL writes no depth while the
    // test is off.
    Stamp(m_alwaysDepth, MakeDepthState(GL_ALWAYS, true));
    SetOcclusionEnabled(true);
}

bool ReflectionPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                           const RenderView& view, RenderItemLists&)
{
    return BeginViewTarget(drawState, context, view);
}

void ReflectionPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                          const RenderView& view, RenderItemLists& lists)
{
    // Marked entries of the source row are drawn first, with front faces culled and depth
    // overwritten, and without an occlusion test. They use the source row's pass id, not this
    // pass's own.
    DrawState marked;
    marked.CopyFrom(drawState);
    SetStates(marked, StockStates::OpaqueBlend(), &m_alwaysDepth.state, StockStates::CullFront());
    for (RenderItemEntry& entry : lists.Bucket(PassId::kReflectionSource, 3).entries) {
        if ((entry.key & kPreDrawKeyBit) != 0 && entry.item)
            DrawEntry(entry, renderer, marked, view, PassId::kReflectionSource, effects);
    }
    marked.Release();

    // Stays false for views without active occlusion. Otherwise it is read after the image step,
    // and the four buckets below share the one answer.
    bool occlusion = false;
    if (IsOcclusionActiveForView(view)) {
        if (m_imagePass)
            DrawOcclusionImage(*this, *m_imagePass, renderer, effects, view, lists, m_reflectionDepth);
        occlusion = OcclusionFlag(*this, view);
    }
    struct Step {
        uint32_t bucket;
        const BlendState* blend;
    };
    // The order matters: buckets 0 and 1 draw opaque, then 3 and 2 blend over what is already
    // there. Bucket 0 uses a blend state of its own that differs from bucket 1's.
    const Step steps[] = {
        {0, StockStates::OpaqueRgbBlend()},
        {1, StockStates::OpaqueBlend()},
        {3, StockStates::AlphaBlend()},
        {2, StockStates::AlphaBlend()},
    };
    for (const Step& step : steps) {
        // Each step starts from a fresh copy of the caller's state, so nothing set while drawing
        // one bucket carries over to the next.
        DrawState copy;
        copy.CopyFrom(drawState);
        SetStates(copy, step.blend, StockStates::DepthLess(), StockStates::CullBack());
        SortAndDraw(*this, renderer, copy, effects, view, lists, step.bucket, occlusion);
        copy.Release();
    }
}

void ReflectionPass::VisitBucketSources(RenderItemLists& lists)
{
    VisitBuckets(lists, Id(), kAllBuckets);
}

// ---- Overlay

OverlayBucketPass::OverlayBucketPass(RenderTargetSet* targets)
    : OcclusionPass(PassId::kOverlay, targets)
{
    // A threshold of zero lets the pass take part however few entries it has.
    SetParticipationThreshold(0);
}

bool OverlayBucketPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                              const RenderView& view, RenderItemLists&)
{
    return BeginViewTarget(drawState, context, view);
}

void OverlayBucketPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists)
{
    DrawState copy;
    copy.CopyFrom(drawState);
    SetStates(copy, StockStates::OpaqueBlend(), StockStates::DepthOff(), StockStates::CullBack());
    // Neither sorted nor culled: with the depth test off, a later entry covers an earlier one, so
    // the filing order decides what ends up on top.
    for (RenderItemEntry& entry : lists.Bucket(Id(), kBucket).entries) {
        if (entry.item)
            DrawEntry(entry, renderer, copy, view, Id(), effects);
    }
    copy.Release();
}

// ---- Query occlusion

QueryOcclusionPass::QueryOcclusionPass(RenderTargetSet* targets, OcclusionImagePass* imagePass)
    : OcclusionPass(PassId::kQueryOcclusion, targets)
    , m_imagePass(imagePass)
{
    SetParticipationThreshold(kThreshold);
    // The shared frame buffer is made once here and holds no depth of its own; the scene's depth
    // is attached to it when the mode asks for that.
    m_shared = FrameBuffer::CreateShared();
}

QueryOcclusionPass::~QueryOcclusionPass()
{
    ReleaseOwnDepth();
}

bool QueryOcclusionPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                               const RenderView& view, RenderItemLists&)
{
    if (m_depthMode == 0)
        return false;
    FrameBuffer* target = ActiveTarget();
    // Checks all that the rest relies on: a valid GL name, a depth texture to draw into and a view
    // with at least one viewport. The view's viewports are not used beyond this, since the whole
    // target is drawn.
    if (!target || target->Name() == 0 || !target->GetDepthTexture() || view.Viewports().IsEmpty())
        return false;
    TargetWholeFrameBuffer(drawState, context, target);
    SetStates(drawState, StockStates::OpaqueBlend(), StockStates::DepthLess(), StockStates::CullBack());
    // As for the geometry pass: the clears cover the whole target with every channel and depth
    // written, whatever state the pass before left.
    const ViewportRect& whole = drawState.target->viewports[0];
    context.SetScissor(false, whole.x, whole.y, whole.width, whole.height);
    SetClearStates(context);
    if (!target->GetColourTextures().IsEmpty())
        context.ClearColour(target, 0.0f, 0.0f, -1.0f, 0.0f);
    // Depth is cleared just for the pass's own target. In mode 2 the depth texture is the scene's,
    // and clearing it would wipe out the depth the items are to be tested against.
    if (m_depthMode == 1 && m_ownDepth) {
        GpuTexture* depth = m_ownDepth->GetDepthTexture();
        const bool withStencil = depth->Desc().format == TextureFormatId::kDepth24Stencil8;
        context.ClearDepthStencil(m_ownDepth.Get(), 0, withStencil ? (kClearDepth | kClearStencil) : kClearDepth, 1.0f);
    }
    return true;
}

void QueryOcclusionPass::VisitBucketSources(RenderItemLists& lists)
{
    VisitBuckets(lists, Id(), kAllBuckets);
}

// ---- Object highlight

ObjectHighlightPass::ObjectHighlightPass(RenderTargetSet* targets, OcclusionImagePass* imagePass)
    : OcclusionPass(PassId::kObjectHighlight, targets)
    , m_imagePass(imagePass)
{
    SetParticipationThreshold(0);
    RasterState bias;
    bias.polygonMode = GlEnum::Fill;
    bias.cullFace = GlEnum::Back;
    // A negative factor pulls surfaces towards the viewer in proportion to their depth slope: a
    // slope of 0.01 shifts depth by -0.0325. With units at 0, a surface facing the camera squarely
    // is not shifted.
    bias.polygonOffsetFactor = -3.25f;
    bias.polygonOffsetUnits = 0.0f;
    Stamp(m_depthBias, bias);
    Stamp(m_lequalNoWrite, MakeDepthState(GL_LEQUAL, false));
    BuildBlurProgram();
}

bool ObjectHighlightPass::TargetsReady() const
{
    const auto valid = [](const FrameBuffer* frameBuffer) { return frameBuffer && frameBuffer->Name() != 0; };
    // The multisampled silhouette is optional, so its absence is fine, but one that exists without
    // a GL name makes the whole set not ready.
    return valid(m_outline.Get()) && valid(m_silhouette.Get()) &&
           (!m_multisampledSilhouette || valid(m_multisampledSilhouette.Get()));
}

void ObjectHighlightPass::VisitBucketSources(RenderItemLists& lists)
{
    VisitBuckets(lists, Id(), kAllBuckets);
}

// ---- Ambient-occlusion blur

SsaoNoise MakeSsaoNoise()
{
    SsaoNoise noise;
    Lcg30 sequence(kNoiseSeed, kNoiseMultiplier);
    // Takes two steps per texel, angle first and length second, so the order of the calls is part
    // of the result. Texel 5 fills floats 15, 16 and 17.
    for (size_t texel = 0; texel < kNoiseSize * kNoiseSize; ++texel) {
        const double angle = double(sequence.Step()) * kAngleScale;
        noise.rotations[3 * texel] = float(std::cos(angle));
        noise.rotations[3 * texel + 1] = float(std::sin(angle));
        noise.rotations[3 * texel + 2] = float(double(sequence.Step()) * kUnitScale);
    }
    // Continues the same sequence after the 32 steps used for the rotations; filling the offsets
    // first would change both tables.
    for (float& offset : noise.offsets)
        offset = float(double(sequence.Step()) * kUnitScale);
    return noise;
}

SsaoBlurPass::SsaoBlurPass()
    : FullScreenPass(PassId::kSsaoBlur)
{
    m_effectMask.Set(kEffectMsaa);
    m_effectMask.Set(kEffectViewportlookupscale);
    m_effectMask.Set(kEffectBlurVertical);
    m_layout.Init();
    SsaoBlurPass::CreateResources();
}

SsaoBlurPass::~SsaoBlurPass()
{
    SsaoBlurPass::ReleaseResources();
}

void SsaoBlurPass::CreateResources()
{
    FullScreenPass::CreateResources();
    if (!RenderDevice::Get())
        return;
    const SsaoNoise noise = MakeSsaoNoise();
    // Makes one noise texture with a single mip level and returns null when its storage cannot be
    // created. Nearest filtering with repeat wrapping lets the 4 x 4 pattern tile without mixing
    // neighbouring texels.
    const auto make = [](const char* label, uint32_t format, const void* data, uint64_t bytes) {
        SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D(label);
        TextureDesc desc;
        desc.width = kNoiseSize;
        desc.height = kNoiseSize;
        desc.format = format;
        desc.mipLevels = 1;
        const TextureLevelData level {data, bytes, false};
        if (!texture->CreateStorage2D(desc, &level, bytes))
            return SharedPtr<GpuTexture> {};
        texture->SetSamplerState(PredefinedStates::Sampler(kPassesRepeatNearestSampler), true);
        return texture;
    };
    // The byte counts match the formats: 16 texels of 12 bytes are 192 for the rotations, and 16
    // texels of 8 bytes are 128 for the offsets.
    m_rotation = make("SsaoRotationNoise", kFloat3Format, noise.rotations.data(), sizeof noise.rotations);
    m_offsets = make("SsaoOffsets", kFloat2Format, noise.offsets.data(), sizeof noise.offsets);
    // Both textures or none: if one fails, the other and the rest of the pass's resources are
    // given back.
    if (!m_rotation || !m_offsets) {
        SsaoBlurPass::ReleaseResources();
        return;
    }
    if (m_quad.Name() == 0)
        (void)m_quad.CreateVertexBuffer(uint32_t(sizeof kFullScreenQuad), kFullScreenQuad.data());
}

void SsaoBlurPass::ReleaseResources()
{
    FullScreenPass::ReleaseResources();
    m_rotation.Reset();
    m_offsets.Reset();
    m_layout.Reset();
    if (m_quad.Name() != 0)
        m_quad.Release();
}

bool SsaoBlurPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView& view,
                         RenderItemLists&)
{
    if (!m_input || !m_target.Target())
        return false;
    TargetState& target = drawState.MutableTargetState();
    if (!view.Viewports().IsEmpty()) {
        // Takes the view's last viewport, unlike the geometry pass, which takes the first. A view
        // without viewports leaves those of the draw state in place.
        const ViewportRect last = view.Viewports()[view.Viewports().Size() - 1];
        target.SetViewports(&last, 1);
    }
    target.SetFrameBuffer(context, m_target.Target().Get());
    return true;
}

// ---- Cascade debug

std::array<CascadeDebugVertex, 32> CascadeDebugVertices()
{
    // Each cube owns eight consecutive vertices, so corner 5 of cube 2 is vertex 21. Corner 5 has
    // bits 0 and 2 set, which gives negative x and positive y and z.
    std::array<CascadeDebugVertex, 32> vertices {};
    for (uint32_t cube = 0; cube < kCascadeCount; ++cube) {
        for (uint32_t corner = 0; corner < 8; ++corner) {
            CascadeDebugVertex& vertex = vertices[8 * cube + corner];
            vertex.x = (corner & 2) != 0 ? kCubeCorner : -kCubeCorner;
            vertex.y = (corner & 1) != 0 ? kCubeCorner : -kCubeCorner;
            vertex.z = (corner & 4) != 0 ? kCubeCorner : -kCubeCorner;
            vertex.cascade = uint16_t(cube);
        }
    }
    return vertices;
}

std::array<uint16_t, 144> CascadeDebugIndices()
{
    std::array<uint16_t, 144> indices {};
    // Shifts the one cube's index list by eight vertices per cube: the first triangle 2, 0, 1
    // becomes 10, 8, 9 for cube 1. The highest index is 8 * 3 + 7 = 31, the last vertex.
    for (uint32_t cube = 0; cube < kCascadeCount; ++cube) {
        for (size_t i = 0; i < kCubeIndices.size(); ++i)
            indices[36 * cube + i] = uint16_t(8 * cube + kCubeIndices[i]);
    }
    return indices;
}

CascadeDebugPass::CascadeDebugPass()
    : RenderPass(PassId::kCascadeDebug)
    , GpuResource(GpuResourceKind::Device)
{
    // A fragment passes where it lies behind the stored scene depth, which is how a box's back
    // faces find the scene points in front of them. Depth is not written, so one box does not
    // disturb the test for the next.
    Stamp(m_depth, MakeDepthState(GL_GREATER, false));
    BlendState redOnly;
    redOnly.target.blendEnable = false;
    redOnly.target.sourceRgb = GL_ONE;
    redOnly.target.destinationRgb = GL_ZERO;
    redOnly.target.equationRgb = GL_FUNC_ADD;
    // Bit 0 of the mask is red, so the target's green, blue and alpha keep their contents.
    redOnly.target.writeMask = 0x01;
    Stamp(m_blend, redOnly);
    // Registering is what brings the device reset calls to OnDeviceReset; the geometry is built
    // right away too, if there is a device.
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
    (void)BuildGeometry();
}

CascadeDebugPass::~CascadeDebugPass()
{
    ReleaseGeometry();
}

bool CascadeDebugPass::BuildGeometry()
{
    // Built once and shared by all instances. The order follows the fields of CascadeDebugVertex:
    // three floats, the cascade index and the padding value that fills the vertex to 16 bytes.
    static const std::array<VertexAttributeDesc, 3> attributes = [] {
        std::array<VertexAttributeDesc, 3> made;
        made[0].Init("aPos", kFloat3AttributeFormat, 0, 0, 0);
        made[1].Init("aCascadeIndex", kShortAttributeFormat, 0, 14, 0);
        made[2].Init("aDummy0", kShortAttributeFormat, 0, 15, 0);
        return made;
    }();
    if (!RenderDevice::Get())
        return false;
    const std::array<uint16_t, 144> indices = CascadeDebugIndices();
    const std::array<CascadeDebugVertex, 32> vertices = CascadeDebugVertices();
    const bool indexed = m_indices.Create(uint32_t(sizeof indices), indices.data(), GL_UNSIGNED_SHORT);
    m_attributes.Assign(attributes.data(), int32_t(attributes.size()));
    // The vertex buffer is tried just when the index buffer succeeded. Any failure releases what
    // was made, so HasGeometry does not report a half-built set.
    const bool filled = indexed && m_vertices.CreateVertexBuffer(uint32_t(sizeof vertices), vertices.data());
    if (!filled) {
        ReleaseGeometry();
        return false;
    }
    return true;
}

// Checks each buffer's name before releasing it, so it can be called after a failed build, on a
// device reset and again from the destructor.
void CascadeDebugPass::ReleaseGeometry()
{
    if (m_indices.Name() != 0)
        m_indices.Release();
    if (m_vertices.Name() != 0)
        m_vertices.Release();
    m_attributes.Clear();
}

void CascadeDebugPass::OnDeviceReset(int32_t phase)
{
    // Phase 0 gives the buffers back and phase 1 builds them anew; other phases are ignored.
    if (phase == 0)
        ReleaseGeometry();
    else if (phase == 1)
        (void)BuildGeometry();
}

bool CascadeDebugPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView&,
                             RenderItemLists&)
{
    if (!m_target)
        return false;
    TargetWholeFrameBuffer(drawState, context, m_target);
    return true;
}

// ---- Deferred shadows

DeferredShadowsPass::DeferredShadowsPass()
    : FullScreenPass(PassId::kDeferredShadows)
{
    // Hashes the names once at construction, in the order of kUniformNames, so index i of the
    // hashes belongs to name i.
    for (size_t i = 0; i < kUniformNames.size(); ++i)
        m_uniformHashes[i] = FnvHashCString(kUniformNames[i]);
    // Limits the resolve program to the effects that bear on it: sunlight, the shadow quality
    // levels, translucent shadows, view transforms, multisampling and lookup scale. An effect
    // missing here cannot reach the program through this mask.
    for (size_t id : {kEffectSunlightDirectLighting, kEffectSunlightShadows, kEffectShadowsQualityLow,
                      kEffectShadowsQualityMed, kEffectShadowsQualityHigh, kEffectShadowsQualityUltra,
                      kEffectTranslucentShadows, kEffectViewTransforms, kEffectMsaa, kEffectViewportlookupscale})
        m_effectMask.Set(id);
}

bool DeferredShadowsPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                                const RenderView&, RenderItemLists&)
{
    // Checked first because TargetWholeFrameBuffer reads the target's size straight away. Nothing
    // is cleared here.
    if (!m_target)
        return false;
    TargetWholeFrameBuffer(drawState, context, m_target);
    return true;
}

}
