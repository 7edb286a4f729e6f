/*
 * Turns one terrain mesh, or chosen groups of it, into a pooled render item and draws it. Create
 * copies the matrix, transition and group ids out of the mesh and the caller's span, while the
 * mesh itself is only pointed to. Draw takes the mesh's program slot for the pass, sets the
 * uniforms and textures its active effects call for, and passes the group list to
 * DrawTerrainGroups. Texture units and the point-light effect sit in the renderer's
 * TerrainDrawContext, shared by all terrain items.
 */
#include "renderer/terrain/TerrainRenderItem.h"

#include "core/Clock.h"
#include "core/FrameClock.h"
#include "core/TypePool.h"
#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/items/PartDrawInputs.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/items/SpareItemBlocks.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/terrain/TerrainDrawContext.h"
#include "scene/PointLightGrid.h"
#include "shaders/RenderUtilities.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "textures/TextureAtlas.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

// Items are filed and released on the main thread only, so the pool takes no lock.
using TerrainItemPool = TypePool<TerrainRenderItem, TerrainRenderItem::kPoolCapacity, void, OwnerThreadOnly>;

constexpr UniformKey kTerrainTextureAnimationTime = MakeUniformKey("uTextureAnimationTime");
constexpr UniformKey kGridSize = MakeUniformKey("uGridSize");
constexpr UniformKey kTerrainFade = MakeUniformKey("uFade");
constexpr UniformKey kTerrainIrradiance = MakeUniformKey("uIrradianceSHCoefs");
constexpr UniformKey kTerrainObjectShadowAtten = MakeUniformKey("uObjectShadowAtten");
constexpr UniformKey kTerrainModelMatrix = MakeUniformKey("uModelMatrix");
constexpr UniformKey kTerrainStippleNear = MakeUniformKey("uStippleTransparencyClipNearParams");
constexpr UniformKey kTerrainStippleFar = MakeUniformKey("uStippleTransparencyClipFarParams");

// The point lights of the square under the mesh: the list's own rectangle at the mesh's level.
void ApplyTerrainPointLights(Renderer& renderer, const TerrainMesh& mesh, const Matrix44& model,
                             PipelineState& pipeline, ShaderProgram& program, const ShaderEffectSet& active)
{
    // Elements 12 and 14 are the x and z of the mesh's translation, which select the square whose
    // lights apply.
    const SharedPtr<PointLightGridRecord> list = PointLightGridRegistry::Find(PointLightListKeyAt(model.m[12], model.m[14]));
    // Leaving here first means no texture unit is reserved until a square actually has lights.
    if (!list || !HoldsLights(*list))
        return;
    TerrainDrawContext& context = renderer.TerrainContext();
    if (context.pointLightUnit == RenderItemDrawer::kNoTextureUnit)
        context.pointLightUnit = renderer.ReserveSamplerSlot(kPointLightGridSamplerSlot);
    // These fields sit on the shared record, so they are set again for each draw, just before the
    // list is applied. A negative level counts as 0.
    list->drawClampLimits = list->clampBounds;
    list->drawLevel = std::max(mesh.levelIndex, 0);
    ApplyPointLightList(context.pointLights, *list, context.pointLightUnit, pipeline, program, active);
}

} // namespace

// Builds an item that can be drawn later without the caller's data. Only the mesh and the layout
// remain plain pointers, so both must outlive the item. A null mesh is accepted here and makes
// Draw return early.
RenderItemPtr TerrainRenderItem::Create(TerrainMesh* mesh, std::span<const uint8_t> groups,
                                        const OrientedBox& worldBox, float depth, const VertexLayout* layout)
{
    void* memory = TakeItemMemory<TerrainItemPool, TerrainRenderItem>("TerrainRenderItem");
    auto* item = new (memory) TerrainRenderItem;
    item->occlusionBounds = worldBox;
    item->viewDepth = depth;
    item->mesh = mesh;
    item->layout = layout;
    if (mesh != nullptr) {
        // Relaxed order is enough for a lone flag value; it gives no ordering for the mesh's other
        // fields.
        item->flags = mesh->draw.state.load(std::memory_order_relaxed);
        // Copied, so a later move of the mesh does not alter an item already filed.
        if (mesh->draw.modelMatrix != nullptr)
            std::memcpy(item->modelMatrix.m, mesh->draw.modelMatrix, sizeof item->modelMatrix.m);
        item->transition = mesh->draw.transition != nullptr ? *mesh->draw.transition : 0.0f;
    }
    // The span belongs to the caller, so the ids are copied. An empty list is kept as such and
    // means the whole mesh.
    item->groups.Resize(groups.size());
    if (!groups.empty())
        std::memcpy(item->groups.Data(), groups.data(), groups.size());
    return RenderItemPtr(item);
}

int32_t TerrainRenderItem::PooledCount()
{
    return TerrainItemPool::Count();
}

size_t TerrainRenderItem::SpareHeapBlocks()
{
    return SpareItemBlocks<TerrainRenderItem>::Instance().Count();
}

// Decided by address: true for an item in the pool's own storage, false for one on the heap.
bool TerrainRenderItem::IsPooled() const
{
    return TerrainItemPool::Owns(this);
}

// Ends the object by hand, as Create used placement new, and then returns its memory. The item
// must not be used after this.
void TerrainRenderItem::Release()
{
    this->~TerrainRenderItem();
    GiveItemMemory<TerrainItemPool>(this);
}

RenderItemDrawer* TerrainRenderItem::GetDrawer(Renderer& renderer) const
{
    return &renderer.TerrainContext();
}

// Fills two parallel arrays, one entry per group in the order given. Ids the mesh does not know
// and groups without triangles are left out; an id listed twice is drawn twice.
void CollectTerrainGroupDraws(const TerrainMesh& mesh, std::span<const uint8_t> groups, TerrainGroupDraws& out)
{
    // The caller may reuse the same output, so earlier ranges are dropped first.
    out.firsts.Resize(0);
    out.counts.Resize(0);
    for (uint8_t id : groups) {
        const TerrainGroupRange* range = mesh.groups.FindValue(int32_t(id));
        if (range == nullptr || range->triangleCount <= 0)
            continue;
        out.firsts.PushBack(range->firstVertex);
        // The draw call counts vertices, so a group of 20 triangles gives 60.
        out.counts.PushBack(3 * range->triangleCount);
    }
}

// Applies the state and issues a single draw call. No ids means the whole mesh, whereas ids that
// all turn out empty give a multi-draw with a count of 0, which draws nothing.
void DrawTerrainGroups(RenderContext& context, DrawState& state, const TerrainMesh& mesh, std::span<const uint8_t> groups)
{
    context.ApplyDrawState(state);
    if (groups.empty()) {
        context.DrawArrays(GL_TRIANGLES, 0, 3 * mesh.triangleCount);
        return;
    }
    TerrainGroupDraws draws;
    CollectTerrainGroupDraws(mesh, groups, draws);
    context.MultiDrawArrays(int32_t(draws.counts.Size()), draws.firsts.Data(), draws.counts.Data());
}

// Draws the mesh for one pass on a copy of the caller's state. Two effect sets matter here: active
// belongs to the mesh's slot and says what its program uses, while effects is what the caller has
// switched on for this draw.
void TerrainRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                             const ShaderEffectSet& effects)
{
    RenderContext* context = RenderDevice::DrawContext();
    // passId is checked before it indexes the mesh's pass slots below.
    if (renderer == nullptr || mesh == nullptr || passId >= PassStateTable::kPassCount || context == nullptr)
        return;
    const PassProgramSlot& slot = mesh->renderPart.passes[passId];
    // A program that is not ready skips the mesh for this draw, unless the view's flag asks to
    // wait.
    if (!slot.ReadyToDraw((view.flags & RenderView::kWaitForPrograms) != 0))
        return;
    DrawState copy;
    copy.CopyFrom(drawState);
    ShaderProgram& program = slot.entry->program;
    program.WaitCompiled();
    PipelineState& pipeline = copy.MutablePipelineState();
    pipeline.program = &program;
    const ShaderEffectSet& active = slot.active;
    ShaderEffectRegistry& registry = renderer->Effects();

    // The viewport map effect is one object shared through the registry, so it must be pointed at
    // this mesh's map before ForEachActive applies it.
    if (active.Has(kEffectViewportmap)) {
        program.SetUniformFloat(kTerrainTextureAnimationTime, WrapTextureAnimationTime(FrameClock::Global().SecondsSinceStart()));
        registry.EffectAs<ViewportMapEffect>(kEffectViewportmap).PointAt(mesh->draw.viewportMapId, MonotonicMilliseconds());
    }
    (void)registry.ForEachActive(copy, program, active);
    if (active.Has(kEffectTextureAtlas) && mesh->draw.atlas && mesh->draw.atlas->atlas
        && effects.Has(kEffectTextureAlbedoGlobal)) {
        TerrainDrawContext& terrain = renderer->TerrainContext();
        // The atlas units are the shared terrain geometry's material units, known once it exists.
        if (terrain.atlasTextureUnit == RenderItemDrawer::kNoTextureUnit) {
            if (SharedGeometry* geometry = renderer->Geometry()) {
                terrain.atlasTextureUnit = int32_t(geometry->Terrain().textureUnits[0]);
                terrain.atlasSettingsTextureUnit = int32_t(geometry->Terrain().textureUnits[1]);
            }
        }
        BindTextureAtlas(pipeline, program, mesh->draw.atlas->atlas->DrawBinding(), terrain.atlasTextureUnit,
                         terrain.atlasSettingsTextureUnit);
        program.SetUniformFloat(kGridSize, float(mesh->draw.atlasGridSize));
    }
    // Without transitions the fade is forced to 0, whatever value the item captured.
    program.SetUniformFloat(kTerrainFade, effects.Has(kEffectTransitions) ? transition : 0.0f);
    if (active.Has(kEffectIrradianceLighting)) {
        const int32_t location = program.GetUniformLocation(kTerrainIrradiance);
        // A location below 0 means the linked program has no such uniform, so nothing is uploaded.
        if (location >= 0) {
            if (effects.Has(kEffectSoftDisableIrradiance)) {
                // Seven vec4 values: the first three are (0, 0, 0, 1), and the other four are zero
                // because the initialiser leaves them out.
                const float neutral[28] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
                program.SetUniformVec4ArrayAt(location, 7, neutral);
            } else {
                program.SetUniformVec4ArrayAt(location, 7, mesh->draw.irradiance[0].data());
            }
        }
    }
    if (active.Has(kEffectPointLighting))
        ApplyTerrainPointLights(*renderer, *mesh, modelMatrix, pipeline, program, active);
    if (active.Has(kEffectSunlightDirectLighting))
        program.SetUniformFloat(kTerrainObjectShadowAtten, 1.0f);
    // Pass 0 gets model times view-projection in the model matrix uniform; the other passes get
    // the plain model matrix.
    if (passId != 0) {
        program.SetUniformMat4ByName(kTerrainModelMatrix, modelMatrix.m, true);
    } else {
        Matrix44 combined;
        Matrix44::Multiply(combined, modelMatrix, view.camera.viewProjection);
        program.SetUniformMat4ByName(kTerrainModelMatrix, combined.m, true);
        // In pass 0 the culled side depends on the level: level 0 drops front faces, other levels
        // drop back faces.
        pipeline.raster = mesh->levelIndex == 0 ? StockStates::CullFront() : StockStates::CullBack();
    }
    if (active.Has(kEffectStippleClipPlaneFade)) {
        program.SetUniformVec2(kTerrainStippleNear, view.stippleClipNear[0], view.stippleClipNear[1]);
        program.SetUniformVec2(kTerrainStippleFar, view.stippleClipFar[0], view.stippleClipFar[1]);
    }
    // The cast is needed only because the setter takes a non-const pointer, while the item holds
    // the layout as const.
    copy.SetVertexLayout(const_cast<VertexLayout*>(layout));
    // Comes last, because DrawTerrainGroups applies the state and every uniform and texture has to
    // be in place by then.
    DrawTerrainGroups(*context, copy, *mesh, std::span<const uint8_t>(groups.Data(), groups.Size()));
    copy.Release();
}

} // namespace hvn
