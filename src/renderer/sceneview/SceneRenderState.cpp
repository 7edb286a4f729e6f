/*
 * Builds the state a scene's view renders share and fills its render-item lists. A view render
 * first stores its walk's stamp and view index in the state. The collection then reaches
 * AfterCollect with that state as its context and descends from the root node, where each stamped
 * node's owner submits itself to a draw target over the lists. The nodes must therefore be stamped
 * before the collection starts. Instance records take a separate path that involves no stamps.
 */
#include "renderer/sceneview/SceneRenderState.h"

#include "core/OrientedBox.h"
#include "renderer/Renderer.h"
#include "renderer/items/RenderListsDrawTarget.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/particles/ParticleSubmission.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"

#include <memory>

namespace hvn {

SceneRenderItemLists::SceneRenderItemLists(Renderer* renderer, std::span<const PassDescriptor> passes)
    : RenderItemLists(passes)
    , m_renderer(renderer)
{
}

void SceneRenderItemLists::VisitNode(int32_t frameStamp, RenderSubmission& submission, SceneNode* node,
                                     uint32_t viewIndex)
{
    // The range test must come before the stamp lookup; kMapViewSlot itself is still a valid slot.
    if (node != nullptr && viewIndex <= SceneNode::kMapViewSlot && node->ViewStamp(viewIndex) == frameStamp)
        CollectNode(frameStamp, submission, *node, viewIndex);
}

// The node's own stamp is not tested here, so a direct call files the node whatever its
// visibility; only its children are checked.
void SceneRenderItemLists::CollectNode(int32_t frameStamp, RenderSubmission& submission, SceneNode& node,
                                       uint32_t viewIndex)
{
    if (node.owner != nullptr) {
        submission.worldMatrix = &node.UpdateWorldMatrix();
        // One submission serves the whole descent, so a value left by an earlier user must not
        // reach this owner.
        submission.instanceValue = 0;
        node.owner->SubmitForRender(submission);
        submission.worldMatrix = nullptr;
    }
    // One stamp comparison per child skips its whole subtree when the view culled it.
    VisitChildrenPrefetched(node.Children(), [&](SceneNode& child) {
        VisitNode(frameStamp, submission, &child, viewIndex);
    });
}

// The submission points into the records while an entity submits itself, so the array behind the
// span must not grow or move during the loop.
void SceneRenderItemLists::SubmitInstances(std::span<const SceneInstanceRecord> records, RenderSubmission& submission)
{
    for (const SceneInstanceRecord& record : records) {
        if (record.entity == nullptr)
            continue;
        submission.instanceValue = record.value;
        submission.worldMatrix = &record.transform;
        record.entity->SubmitForRender(submission);
    }
    submission.instanceValue = 0;
    submission.worldMatrix = nullptr;
}

SceneViewRenderer::SceneViewRenderer(Renderer* renderer, SceneRenderItemLists& lists, size_t submitterReserve,
                                     size_t groupReserve)
    : SceneRenderer(renderer, renderer ? &renderer->Effects() : nullptr, lists, submitterReserve, groupReserve)
    , m_sceneLists(lists)
{
}

void SceneViewRenderer::AfterCollect(void* context, const hvn::RenderView& view, void* sceneRoot,
                                     const ShaderEffectSet& effects)
{
    if (context == nullptr || sceneRoot == nullptr)
        return;
    // The cast is unchecked: the context must have been passed as a SceneRenderState pointer.
    SceneRenderState& state = *static_cast<SceneRenderState*>(context);
    // The lists were emptied before this collection: no item points at the earlier sources.
    m_particleSources.clear();
    RenderListsDrawTarget target(m_sceneLists, state.submitSettings, view, effects);
    // Filed items still point at these sources after this call returns, so they live in a member;
    // a deque keeps its elements' addresses when more are appended.
    target.SetParticleSources(&m_particleSources);
    RenderSubmission submission;
    submission.flags = view.submissionFlags;
    submission.passMask = view.ViewMask();
    submission.target = &target;
    // A negative index files no nodes. It is tested before the cast, which would turn -1 into
    // 4294967295.
    if (state.walkIndex >= 0)
        m_sceneLists.VisitNode(state.walkStamp, submission, static_cast<SceneNode*>(sceneRoot),
                               uint32_t(state.walkIndex));
}

SceneRenderState::SceneRenderState(Renderer* renderer, size_t instanceCapacity)
    : firstLists(renderer, kFirstListPasses)
    , secondLists(renderer, kSecondListPasses)
    , secondaryRenderer(renderer, firstLists, 0, 0)
    , mainRenderer(renderer, secondLists, 0, 0)
    , m_renderer(renderer)
{
    // A negative view index becomes a huge size_t, so the test still answers but writes no
    // visibility byte.
    mainVisibility = [](std::span<uint8_t> visibility, SceneDrawRecordData&, const Frustum& frustum,
                        int32_t viewIndex, const BoundingBox&, const OrientedBox& box) {
        return TestBoxInFrustum(visibility, frustum, size_t(viewIndex), box);
    };
    instancesA.reserve(instanceCapacity);
    instancesB.reserve(instanceCapacity);
    // SceneView::Render later writes only block 0, with its first two frusta and first matrix; the
    // rest keeps these starting values until something else writes it.
    for (ViewBlock& view : views) {
        ViewTransforms::SetIdentity(view.transforms);
        for (Frustum& frustum : view.frusta)
            Frustum::Reset(frustum);
        view.matrices.fill(Matrix44 {});
    }
    workList.reserve(4);
    if (renderer != nullptr) {
        drawableSet = renderer->DrawableSets().Acquire(-1);
        // Both renderers receive a raw pointer, so drawableSet must keep the set alive while it is
        // registered.
        secondaryRenderer.AddSubmitterGroup(drawableSet.get());
        mainRenderer.AddSubmitterGroup(drawableSet.get());
    }
}

// The member is not reset, so ReleaseGpuObjects can still clear the set afterwards.
void SceneRenderState::DetachDrawableSet()
{
    if (!drawableSet)
        return;
    secondaryRenderer.RemoveSubmitterGroup(drawableSet.get());
    mainRenderer.RemoveSubmitterGroup(drawableSet.get());
    // The registry may hold the last other reference: ours keeps the set alive through the call.
    const std::shared_ptr<DrawableSet> held = drawableSet;
    if (m_renderer != nullptr)
        m_renderer->DrawableSets().Remove(held);
}

void SceneRenderState::ReleaseGpuObjects()
{
    if (drawableSet)
        drawableSet->Clear();
}

// The main drawables and the walk stamp are left alone, as SceneView::Render resets both itself.
void SceneRenderState::Empty()
{
    instancesA.clear();
    instancesB.clear();
    firstLists.ReleaseAll();
    secondLists.ReleaseAll();
}

SceneRenderStateFactory SceneRenderState::Factory()
{
    return [](Renderer* renderer) -> std::unique_ptr<SceneRenderStateBase> {
        return std::make_unique<SceneRenderState>(renderer);
    };
}

bool SceneRenderState::TestBoxInFrustum(std::span<uint8_t> results, const Frustum& frustum, size_t index,
                                        const OrientedBox& box)
{
    const Containment answer = Frustum::TestOrientedBox(frustum.planes, box);
    // An index past the span loses only the stored byte: with 4 results and index 4, an
    // intersecting box still returns true.
    if (index < results.size())
        results[index] = uint8_t(answer);
    return answer != Containment::Outside;
}

// Both matrices are applied to the same input point, so `projection` must already include the view
// transform for position and depth to agree. For example, clip x 2, y 1, w 4 and depth 4 give
// (0.5, -0.25, -4) without keepSign.
void SceneRenderState::ProjectToScreen(Vector3f& point, const Matrix44& view, const Matrix44& projection,
                                       bool keepSign)
{
    const float* p = projection.m;
    const float* v = view.m;
    const float clipX = point.x * p[0] + point.y * p[4] + point.z * p[8] + p[12];
    const float clipY = point.x * p[1] + point.y * p[5] + point.z * p[9] + p[13];
    const float clipW = point.x * p[3] + point.y * p[7] + point.z * p[11] + p[15];
    if (clipW < 0.0f) {
        point.z = keepSign ? 1.0f : -1.0f;
        return;
    }
    // Depth needs the original x and y, so it is computed before they are overwritten.
    const float depth = point.x * v[2] + point.y * v[6] + point.z * v[10] + v[14];
    point.x = clipX / clipW;
    point.y = -(clipY / clipW);
    point.z = keepSign ? depth : -depth;
}

} // namespace hvn
