/*
 * Serves the water views of one render: it finds the water, keeps the reflection and caustics
 * state, and draws the side views. Bind indexes the map squares under the root by grid position,
 * and the water queries look squares up there. Cameras, strengths and the screen box are written
 * into the renderer's shared effect objects, where later steps read them back. RenderView then
 * draws the bound scene through the context's secondary renderer, from nodes stamped by a walk.
 */
#include "renderer/sceneview/RendererWaterHost.h"

#include "core/FrameClock.h"
#include "gl/FrameBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneWalk.h"
#include "scene/MapSquare.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneNode.h"
#include "scene/SquareWaterSurfaces.h"
#include "shaders/BlockEffects.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"

#include <algorithm>

namespace hvn {

RendererWaterHost::RendererWaterHost(Renderer& renderer)
    : m_renderer(renderer)
{
}

// The index is rebuilt on each call and holds plain pointers into the scene, so the squares must
// outlive the use of this binding.
void RendererWaterHost::Bind(SceneRenderState& context, SceneNode* root, const ShaderEffectSet& effects,
                             int32_t frameStamp, const std::array<float, 4>& background)
{
    m_context = &context;
    m_root = root;
    m_effects = &effects;
    m_frameStamp = frameStamp;
    m_background = background;
    // Emptied before the root test, so a render without a scene reports 0 by 0 squares and not
    // those of the previous render.
    m_squares.clear();
    m_countX = 0;
    m_countZ = 0;
    if (root == nullptr)
        return;
    // The scene hangs its squares' nodes directly under the root.
    for (SceneNode* child : root->Children()) {
        const SceneEntity* owner = child != nullptr ? child->owner : nullptr;
        // The kind check is what makes the cast to MapSquare below valid; children without an
        // owner or of another kind are passed over.
        if (owner == nullptr || owner->Kind() != int32_t(EntityKind::MapSquare))
            continue;
        const auto* square = static_cast<const MapSquare*>(owner);
        if (square->squareX < 0 || square->squareZ < 0)
            continue;
        // If two squares claim the same position, the later child replaces the earlier one.
        m_squares[{square->squareX, square->squareZ}] = square;
        // The counts are the highest index plus one, not the number of squares: squares at (0, 0)
        // and (3, 1) give 4 by 2. Positions in between may be vacant, which the lookups answer as
        // no water.
        m_countX = std::max(m_countX, square->squareX + 1);
        m_countZ = std::max(m_countZ, square->squareZ + 1);
    }
}

bool RendererWaterHost::ReflectionOn() const
{
    // Before the first Bind there is no effect set, and the answer is false.
    return m_effects != nullptr && m_effects->Has(kEffectReflection);
}

bool RendererWaterHost::CausticsOn() const
{
    return m_effects != nullptr && m_effects->Has(kEffectCaustics);
}

void RendererWaterHost::SceneSquares(int32_t& countX, int32_t& countZ) const
{
    countX = m_countX;
    countZ = m_countZ;
}

// Appends to the list without clearing it, so a caller can gather several squares. The result says
// whether the square has water at all: it can be true with nothing added when none of the surfaces
// has a plane.
bool RendererWaterHost::SquareWater(int32_t x, int32_t z, const Frustum& frustum,
                                    std::vector<WaterSurfaceCandidate>& out)
{
    const auto found = m_squares.find({x, z});
    if (found == m_squares.end())
        return false;
    const SquareWaterSurfaceList* list = found->second->WaterSurfaces();
    if (list == nullptr || !list->HasWater())
        return false;
    for (const SquareWaterSurface& surface : list->surfaces) {
        if (!surface.hasPlane)
            continue;
        const BoundingBox box = surface.WorldBox();
        WaterSurfaceCandidate& candidate = out.emplace_back();
        candidate.boxMin = {box.min.x, box.min.y, box.min.z};
        candidate.boxMax = {box.max.x, box.max.y, box.max.z};
        candidate.upY = surface.UpY();
        candidate.height = surface.position.y;
        // Surfaces outside the frustum are still listed, only marked, which leaves the choice to
        // the caller.
        candidate.inView = Frustum::TestBox(frustum, box);
    }
    return true;
}

float RendererWaterHost::FrameSeconds() const
{
    return float(FrameClock::Global().DeltaSeconds());
}

void RendererWaterHost::ResetWaterScreenBox()
{
    // The box starts empty because AddSquareToWaterScreenBox extends it square by square; without
    // the reset it would still hold the previous extent.
    m_renderer.Effects().EffectAs<ReflectionEffect>(kEffectReflection).waterScreenBox = BoundingBox::Empty();
}

// Projects each surface's world box with the reflected camera held by the effect, so SetReflection
// must have stored this view's camera first. Surfaces without a plane count here too, unlike in
// SquareWater.
void RendererWaterHost::AddSquareToWaterScreenBox(int32_t x, int32_t z)
{
    const auto found = m_squares.find({x, z});
    if (found == m_squares.end())
        return;
    const SquareWaterSurfaceList* list = found->second->WaterSurfaces();
    if (list == nullptr || !list->HasWater())
        return;
    ReflectionEffect& reflection = m_renderer.Effects().EffectAs<ReflectionEffect>(kEffectReflection);
    for (const SquareWaterSurface& surface : list->surfaces)
        AddWaterScreenBox(reflection.waterScreenBox,
                          WaterSurfaceScreenBox(surface.WorldBox(), reflection.reflectedCamera.viewProjection));
}

void RendererWaterHost::SetReflection(const CameraMatrices& camera, const Frustum&, float strength)
{
    ReflectionEffect& reflection = m_renderer.Effects().EffectAs<ReflectionEffect>(kEffectReflection);
    reflection.reflectedCamera = camera;
    reflection.contribution = strength;
}

void RendererWaterHost::SetCaustics(const CameraMatrices& camera, const Frustum&, float planeHeight)
{
    CausticsTechniqueState& technique = m_renderer.Effects().EffectAs<CausticsEffect>(kEffectCaustics).technique;
    technique.planeHeight = planeHeight;
    // The matrix is copied element by element into the technique's own array, so the caller's
    // camera need not outlive the call.
    std::copy(std::begin(camera.viewProjection.m), std::end(camera.viewProjection.m), technique.viewProjMatrix.begin());
}

bool RendererWaterHost::ReflectionTarget(RenderTargetPtr& target, int32_t& width, int32_t& height)
{
    const ReflectionEffect& reflection = m_renderer.Effects().EffectAs<ReflectionEffect>(kEffectReflection);
    // On false the three outputs keep whatever the caller had in them.
    if (!reflection.Target() || reflection.Width() <= 0 || reflection.Height() <= 0)
        return false;
    target = reflection.Target();
    width = reflection.Width();
    height = reflection.Height();
    return true;
}

void RendererWaterHost::UploadClipPlane(const std::array<float, 4>& plane)
{
    ClipPlaneBlockData data;
    data.clipPlane = plane;
    m_renderer.Effects().EffectAs<ClipPlaneEffect>(kEffectClipPlane).WriteBlock(data);
}

bool RendererWaterHost::CausticsTargets(RenderTargetPtr& compute, RenderTargetPtr& floatTarget, int32_t& s1,
                                        int32_t& s2)
{
    const std::array<RenderTargetPtr, 3>& targets = m_renderer.CausticsTargets();
    // All three targets must exist although only the second and third are handed out: the first is
    // the one ClearCausticsInteger clears.
    if (!targets[0] || !targets[1] || !targets[2])
        return false;
    floatTarget = targets[1];
    compute = targets[2];
    s1 = CausticsEffect::kSizePair[0];
    s2 = CausticsEffect::kSizePair[1];
    return true;
}

void RendererWaterHost::ClearCausticsInteger(int32_t s1)
{
    const std::array<RenderTargetPtr, 3>& targets = m_renderer.CausticsTargets();
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!context || !targets[0])
        return;
    ViewClearRequest clear;
    clear.frameBuffer = targets[0].Get();
    clear.colour = {0.0f, 0.0f, 0.0f, 0.0f};
    clear.flags = hvn::RenderView::kClearColour;
    // The cleared area is a square with s1 on both sides, so an s1 of 256 clears 256 by 256 from
    // the corner at 0, 0.
    const ViewportRect whole {0, 0, s1, s1, 0.0f, 1.0f};
    ClearViewTarget(*context, clear, std::span<const ViewportRect>(&whole, 1));
}

// The pass stays owned by the renderer's pass set. An id other than these two gives null, as does
// a renderer without passes.
RenderPass* RendererWaterHost::Pass(uint32_t id)
{
    PassSet* passes = m_renderer.Passes();
    if (passes == nullptr)
        return nullptr;
    if (id == PassId::kReflection)
        return &passes->reflection;
    if (id == PassId::kOverlay)
        return &passes->overlay;
    return nullptr;
}

// With walk set, the scene is first walked with the view's frustum to stamp its nodes. Without it,
// the draw relies on stamps left by an earlier walk with the same view index and frame stamp, so a
// first call with index 5 can walk and a second with index 5 can reuse the result.
void RendererWaterHost::RenderView(hvn::RenderView& view, const ShaderEffectSet& effects, int32_t viewIndex,
                                   bool walk)
{
    if (m_context == nullptr || m_root == nullptr)
        return;
    if (walk) {
        // The list belongs to the context and is shared by successive walks, so entries of the
        // previous view must go first.
        m_context->secondDrawables.clear();
        const SceneWalk sceneWalk(m_context->secondDrawables, m_frameStamp, view.frustum, viewIndex, viewIndex,
                                  m_context->mainVisibility);
        sceneWalk.Enter(*m_root);
    }
    // The reflection and caustics views show the world as a side picture: entities kept to the
    // main view stay out of them.
    view.submissionFlags = RenderSubmission::kFlagSecondary;
    // The collection files the nodes the walk stamped under this index.
    const SecondaryWalkScope scope(*m_context, m_frameStamp, viewIndex);
    // Draws with the effects passed in, which may differ from the set given to Bind; that one only
    // answers ReflectionOn and CausticsOn.
    m_context->secondaryRenderer.RenderView(m_context, view, m_root, effects, 0);
}

} // namespace hvn
