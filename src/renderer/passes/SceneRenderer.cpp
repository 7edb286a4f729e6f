/*
 * Turns the models and drawables registered with a renderer into per-pass render items and then
 * draws the view's passes from them. Groups and submitters write into one shared set of lists,
 * reached through m_lists, which is either the renderer's own or one supplied by the caller.
 * RenderView collects first, then lets the passes prepare and uploads the camera block, and
 * finally begins, draws and ends each admitted pass on the device's main context. A pass mask is
 * applied in the same way when preparing and when running.
 */
#include "renderer/passes/SceneRenderer.h"

#include "core/CameraMatrices.h"
#include "gl/DrawState.h"
#include "gl/RenderDevice.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

// A zero mask admits every pass. Otherwise the id picks a bit modulo 32, so ids 32 apart share
// one: mask 8 admits both id 3 and id 35.
bool Admits(uint32_t mask, const RenderPass& pass)
{
    return mask == 0 || ((mask >> (pass.Id() % 32)) & 1) != 0;
}

void CopyMatrix(std::array<float, 16>& out, const Matrix44& matrix)
{
    std::memcpy(out.data(), matrix.m, sizeof matrix.m);
}

} // namespace

// Three 4x4 float matrices take 192 bytes, leaving 32 for the camera position and depth parameters
// at 16 each.
static_assert(sizeof(ViewTransformsBlockData) == 224, "the \"ViewTransforms\" block is 224 bytes in std140");

void SubmitterGroup::SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                         const ShaderEffectSet& effects)
{
    // Models not yet finalised are skipped for this collection only, since the state is tested
    // again each time. Entries must not be null.
    for (SubmittableModel* model : models) {
        if (model->state == SubmittableModel::kFinalised)
            model->SubmitToRenderLists(lists, renderer, view, effects, nullptr);
    }
}

SceneRenderer::SceneRenderer(Renderer* renderer, ShaderEffectRegistry* effects,
                             std::span<const PassDescriptor> descriptors, size_t submitterReserve,
                             size_t groupReserve)
    : m_renderer(renderer)
    , m_effects(effects)
    , m_ownLists(descriptors)
{
    m_submitters.reserve(submitterReserve);
    m_groups.reserve(groupReserve);
}

SceneRenderer::SceneRenderer(Renderer* renderer, ShaderEffectRegistry* effects, RenderItemLists& lists,
                             size_t submitterReserve, size_t groupReserve)
    : SceneRenderer(renderer, effects, std::span<const PassDescriptor> {}, submitterReserve, groupReserve)
{
    // The delegated constructor builds m_ownLists with no descriptors, then collection and drawing
    // are redirected here to the caller's lists, which must outlive their use by this object.
    m_lists = &lists;
}

SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::AddSubmitter(Drawable* submitter)
{
    // Null and already registered pointers are ignored, as a duplicate would submit its items
    // twice per collection. The pointer is dereferenced later, so it must stay valid.
    if (submitter && std::find(m_submitters.begin(), m_submitters.end(), submitter) == m_submitters.end())
        m_submitters.push_back(submitter);
}

void SceneRenderer::AddSubmitterGroup(SubmitterGroup* group)
{
    if (group && std::find(m_groups.begin(), m_groups.end(), group) == m_groups.end())
        m_groups.push_back(group);
}

void SceneRenderer::RemoveSubmitterGroup(SubmitterGroup* group)
{
    // Overwrites the entry with the last one and shrinks the vector, which avoids shifting but
    // changes submission order: removing A from A, B, C leaves C, B. An unknown group changes
    // nothing.
    auto found = std::find(m_groups.begin(), m_groups.end(), group);
    if (found == m_groups.end())
        return;
    *found = m_groups.back();
    m_groups.pop_back();
}

void SceneRenderer::CollectRenderItems(void* context, const hvn::RenderView& view, void* sceneRoot,
                                       const ShaderEffectSet& effects)
{
    // Items from the previous collection must go first, or they would be drawn again alongside the
    // new ones.
    m_lists->ReleaseAll();
    m_lists->SetSortMode(4, 0, 2);
    m_lists->SetSortMode(4, 1, 2);
    for (SubmitterGroup* group : m_groups)
        group->SubmitToRenderLists(*m_lists, m_renderer, view, effects);
    for (Drawable* submitter : m_submitters)
        submitter->SubmitToRenderLists(*m_lists, m_renderer, view, effects);
    AfterCollect(context, view, sceneRoot, effects);
}

void SceneRenderer::AfterCollect(void*, const hvn::RenderView&, void*, const ShaderEffectSet&) {}

void SceneRenderer::PreparePasses(const hvn::RenderView& view, const ShaderEffectSet& effects, const uint32_t& mask)
{
    for (RenderPass* pass : view.Passes()) {
        if (Admits(mask, *pass))
            pass->Prepare(m_renderer, effects, view, *m_lists);
    }
    // The camera block is written once per call if the view has any pass at all, even when the
    // mask admits none of them.
    if (view.Passes().IsEmpty() || !m_effects)
        return;
    ViewTransformsBlockData block;
    FillViewTransforms(block, view.camera);
    m_effects->EffectAs<ViewTransformsEffect>(kEffectViewTransforms).WriteBlock(block);
}

void SceneRenderer::RunPasses(const hvn::RenderView& view, RenderContext& context, const ShaderEffectSet& effects,
                              const uint32_t& mask)
{
    for (RenderPass* pass : view.Passes()) {
        if (!Admits(mask, *pass))
            continue;
        DrawState drawState;
        // When Begin returns false, Draw and End are both skipped, but the pass's fresh draw state
        // is still released below.
        if (pass->Begin(drawState, context, effects, view, *m_lists)) {
            pass->Draw(m_renderer, drawState, effects, view, *m_lists);
            pass->End(drawState, context, effects, *m_lists);
        }
        drawState.Release();
    }
}

void SceneRenderer::RenderView(void* context, const hvn::RenderView& view, void* sceneRoot,
                               const ShaderEffectSet& effects, const uint32_t& mask)
{
    CollectRenderItems(context, view, sceneRoot, effects);
    PreparePasses(view, effects, mask);
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    // Without a device or main context, collection and preparation have still taken place; only
    // the drawing is left out.
    if (main)
        RunPasses(view, *main, effects, mask);
}

void SceneRenderer::RenderSubtree(void* context, const hvn::RenderView& view, void* subtreeRoot,
                                  const ShaderEffectSet& effects)
{
    // Zero is the mask value that Admits treats as no filtering.
    const uint32_t everyPass = 0;
    PreparePasses(view, effects, everyPass);
    CollectRenderItems(context, view, subtreeRoot, effects);
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (main)
        RunPasses(view, *main, effects, everyPass);
}

void SceneRenderer::FillViewTransforms(ViewTransformsBlockData& block, const CameraMatrices& camera)
{
    CameraMatrices recovered;
    // Eye position and combined matrix are rebuilt from the view and projection, so the block
    // agrees with those two matrices whatever the camera's own derived fields hold.
    CameraMatrices::Set(recovered, camera.view, camera.projection);
    block.cameraPosition = {recovered.eye.x, recovered.eye.y, recovered.eye.z};
    CopyMatrix(block.viewMatrix, camera.view);
    CopyMatrix(block.projectionMatrix, camera.projection);
    CopyMatrix(block.viewProjMatrix, recovered.viewProjection);
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    ViewTransforms::GetNearFar(camera, nearDepth, farDepth);
    // Packs the terms for recovering distance from a 0 to 1 depth d as x / (z + d * y). Near 1 and
    // far 100 give 100, -99, 100, 1, so d = 0 yields 1 and d = 1 yields 100.
    block.zBufferParams = {nearDepth * farDepth, nearDepth - farDepth, farDepth, nearDepth};
}

}
