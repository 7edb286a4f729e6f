/*
 * Submits and draws a sky made of up to two cube maps and two models that cross-fade. SubmitSkyBox
 * works out the fade, prepares the programs of the models and of the sky quad, and files one
 * pooled item per pass taken. When that item is drawn, it renders the models first, centred on the
 * camera, and then a viewport-sized quad with the cube maps. Program slots live in the sky and its
 * parts, so submission has to prepare them before a draw can use them.
 */
#include "renderer/sky/SkyBoxItems.h"

#include "core/Matrix44.h"
#include "core/TypePool.h"
#include "core/Vector3f.h"
#include "gl/DrawState.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/Model.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"

#include <GL/glew.h>

#include <array>
#include <cstring>
#include <new>

namespace hvn {

namespace {

using SkyItemPool = TypePool<SkyBoxRenderItem, SkyBoxRenderItem::kPoolCapacity>;

constexpr uint32_t kSkyBucket = 3;
// Mesh parts with this bit are skipped both when programs are prepared and when the model is
// drawn.
constexpr uint64_t kSkyHiddenFlag = uint64_t(1) << 10;
constexpr uint8_t kSkyBothCompileFlags = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;

// Writes both outcomes, because slots persist between submissions and an effect set earlier must
// be cleared once its condition ends.
void AssignSkyEffect(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

// Pass 2 always takes the sky; pass 4 takes it only when the caller asks.
bool TakesPass(uint32_t passId, bool includeShadowPass)
{
    return passId == 2 || (passId == 4 && includeShadowPass);
}

// Settles the effects of one mesh part for one pass and asks for the matching program. The allowed
// set must be complete before ComputeActive derives the active set from it, and Prepare comes last
// because it needs the final active set.
void PreparePartPass(PassProgramSlot& slot, const MeshPart& part, const SkyBoxModel& sky,
                     const SkyBoxSubmitSettings& settings, const ShaderEffectSet& effects)
{
    for (size_t id : {7, 15, 20, 23, 25, 27, 29, 42, 46, 49, 53, 97, 103})
        slot.allowed.Clear(id);
    slot.allowed.Set(kEffectPushToFarplane);
    AssignSkyEffect(slot.allowed, kEffectTint, sky.exposure != 0.0f);
    slot.ComputeActive(effects);
    // Written to the active set after ComputeActive, so it follows the part's own flags: either of
    // the two bits in 0x6 is enough.
    AssignSkyEffect(slot.active, kEffectTextureAlphaUsage, (part.renderData.flags & 0x6) != 0);
    if (settings.services.cache != nullptr && settings.services.modelLayout != nullptr)
        slot.Prepare(settings.services.effectObjects, *settings.services.cache, uint32_t(ProgramKind::ModelGeometry),
                     *settings.services.modelLayout, 4, kSkyBothCompileFlags);
}

// Prepares the programs of a loaded sky model for the passes the sky takes part in.
void PrepareModel(Model& model, const SkyBoxModel& sky, const SkyBoxSubmitSettings& settings, const RenderView& view,
                  const ShaderEffectSet& effects, bool includeShadowPass)
{
    // A model still loading is passed over; SubmitSkyBox calls again on each submission, so its
    // parts are prepared once it is finalised.
    if (model.state < ModelState::Finalised)
        return;
    for (MeshPartRef& meshRef : model.meshParts) {
        if ((meshRef->renderData.flags & kSkyHiddenFlag) != 0)
            continue;
        for (const RenderPass* pass : view.Passes()) {
            if (TakesPass(pass->Id(), includeShadowPass))
                PreparePartPass(meshRef->renderData.passes[pass->Id()], *meshRef, sky, settings, effects);
        }
    }
    // Quad parts are drawn in pass 4 only, so without that pass there is nothing left to prepare.
    if (!includeShadowPass)
        return;
    for (QuadBatchPartRef& quadRef : model.quadParts) {
        for (const RenderPass* pass : view.Passes()) {
            if (pass->Id() != 4)
                continue;
            PassProgramSlot& slot = quadRef->renderData.passes[4];
            slot.allowed.Set(kEffectPushToFarplane);
            AssignSkyEffect(slot.allowed, kEffectLowPrecision, quadRef->geometry->flags != 0);
            AssignSkyEffect(slot.allowed, kEffectSunlightDirectLighting, effects.Has(kEffectLightScattering));
            slot.ComputeActive(effects);
            // Only the active set loses the effect. The allowed set is left alone, so a later
            // submission to an HDR target can have it back.
            if (!settings.hdrTarget)
                slot.active.Clear(kEffectHdrScale);
            if (settings.services.cache != nullptr && settings.services.quadLayout != nullptr)
                slot.Prepare(settings.services.effectObjects, *settings.services.cache, kQuadBillboardProgram,
                             *settings.services.quadLayout, 4, kSkyBothCompileFlags);
        }
    }
}

} // namespace

// With a window from 1000 to 3000, a clock of 1500 gives 500 / 2000 = 0.25, and 3000 or later
// gives 1. If the view has no transitions, a sky with a window jumps straight to 1.
float SkyBoxFadeFactor(const SkyBoxModel& sky, uint64_t now, const ShaderEffectSet& effects)
{
    // Equal ends mean no fade; leaving here also keeps the division below from having a zero
    // divisor.
    if (sky.fadeStart == sky.fadeEnd)
        return 0.0f;
    if (sky.fadeEnd > now && effects.Has(kEffectTransitions)) {
        // A clock still before the window's start shows A fully.
        if (now <= sky.fadeStart)
            return 0.0f;
        // The clock is past fadeStart here, so the unsigned subtraction cannot wrap.
        return float(double(now - sky.fadeStart) / double(sky.fadeEnd - sky.fadeStart));
    }
    return 1.0f;
}

// Class 2 with program 5 gives 0x0100000000FF0005 and class 1 gives 0x0800000000FF0005, so the top
// byte decides the order before the program id counts.
RenderSortKey SkyBoxSortKey(uint16_t programId, uint32_t orderClass)
{
    const uint64_t top = orderClass == 2 ? 0x01 : 0x08;
    return top << 56 | 0xFF0000u | programId;
}

// Files one item for each of the view's passes that takes the sky. Nothing is filed if the sky
// shares no flag bit with the view, if global albedo texturing is off, or if the sky has neither
// map nor model.
void SubmitSkyBox(SkyBoxModel& sky, RenderItemLists& lists, const SkyBoxSubmitSettings& settings,
                  const RenderView& view, const ShaderEffectSet& effects, bool includeShadowPass)
{
    if ((sky.flags & view.flags) == 0 || !effects.Has(kEffectTextureAlbedoGlobal))
        return;
    const SharedPtr<GpuTexture> cubeA = sky.cubeMapA;
    const SharedPtr<GpuTexture> cubeB = sky.cubeMapB;
    if (!cubeA && !cubeB && !sky.modelA && !sky.modelB)
        return;
    // Computed once, so the order class, the transition effect and every item of this submission
    // agree. With map A alone, a fade of 0 gives class 1 and a fade of 0.5 gives class 2; map B
    // alone is always class 2.
    const float fade = SkyBoxFadeFactor(sky, settings.now, effects);
    // Class 1 while map A shows alone or both maps exist; a sky model always puts it in class 2.
    uint32_t orderClass = (cubeA && cubeB) || (cubeA && !(fade > 0.0f)) ? 1 : 2;
    for (const SharedPtr<Model>& model : {sky.modelA, sky.modelB}) {
        if (!model)
            continue;
        PrepareModel(*model, sky, settings, view, effects, includeShadowPass);
        orderClass = 2;
    }
    for (const RenderPass* pass : view.Passes()) {
        const uint32_t passId = pass->Id();
        if (!TakesPass(passId, includeShadowPass))
            continue;
        PassProgramSlot& slot = sky.passStates[passId];
        AssignSkyEffect(slot.allowed, kEffectSunlightDirectLighting, effects.Has(kEffectLightScattering));
        // Also on at a fade of 0, which includes a sky without a fade window; it goes off only
        // when the fade reaches 1.
        AssignSkyEffect(slot.allowed, kEffectSkyboxTransition, fade < 1.0f);
        slot.ComputeActive(effects);
        if (settings.services.cache != nullptr && settings.skyLayout != nullptr)
            slot.Prepare(settings.services.effectObjects, *settings.services.cache, uint32_t(ProgramKind::SkyBox),
                         *settings.skyLayout, -1, kSkyBothCompileFlags);
        // The key is built after Prepare because it carries the slot's program id. The item is
        // filed even if the program is not ready, and Draw checks that again.
        lists.Add(SkyBoxSortKey(slot.ProgramId(), orderClass), SkyBoxRenderItem::Create(&sky, fade), nullptr,
                  kSkyBucket, passId);
    }
}

// Builds the item in pool memory, or on the heap when the pool is used up. The item holds only a
// plain pointer to its owner and Draw reads the sky through it, so the sky must outlive the item.
RenderItemPtr SkyBoxRenderItem::Create(SkyBoxModel* owner, float fade)
{
    void* memory = SkyItemPool::AcquireOrAllocate("SkyBoxRenderItem");
    auto* item = new (memory) SkyBoxRenderItem();
    item->owner = owner;
    item->fade = fade;
    // The sky surrounds the camera, so it has no bounds that a visibility test could use.
    item->flags = kAlwaysVisible;
    return RenderItemPtr(item);
}

int32_t SkyBoxRenderItem::PooledCount()
{
    return SkyItemPool::Count();
}

// Counterpart of Create: placement new calls for an explicit destructor call before the memory
// goes back. The item must not be touched afterwards.
void SkyBoxRenderItem::Release()
{
    this->~SkyBoxRenderItem();
    SkyItemPool::ReleaseOrFree(this);
}

namespace {

// The clip-space point (x, y, z) taken back through the inverse of view x projection: a world
// position (the point relative to the camera when the view has no translation).
Vector3f Unproject(const Matrix44& inverse, float x, float y, float z)
{
    const Vector4f p = Matrix44::Transform(Vector4f {x, y, z, 1.0f}, inverse);
    // The perspective divide; a w of zero is replaced by 1 so the result stays finite.
    const float w = p.w != 0.0f ? p.w : 1.0f;
    return Vector3f {p.x / w, p.y / w, p.z / w};
}

// The four strip vertices of the sky quad over a W x H viewport: pixel position, the near-plane
// corner of the camera turned but not moved (the cube map direction), and the far-plane corner
// of the view seen from the camera (the scattering ray).
std::array<float, 32> SkyQuadVertices(const RenderView& view, float width, float height)
{
    Matrix44 rotation = view.camera.view;
    // Elements 12 to 14 hold the translation. Without it the near corners depend on the camera's
    // rotation alone, so the cube map does not shift as the camera moves.
    rotation.m[12] = rotation.m[13] = rotation.m[14] = 0.0f;
    Matrix44 turned;
    Matrix44::Multiply(turned, rotation, view.camera.projection);
    // A copy, because the inversion below works in place and the view's own matrix must stay as it
    // is.
    Matrix44 whole = view.camera.viewProjection;
    (void)Matrix44::Inverse(turned);
    (void)Matrix44::Inverse(whole);
    const Vector4f& eye = view.camera.eye;
    // Strip order: the two corners at y = height first, then the two at y = 0, so four vertices
    // form two triangles that fill the viewport.
    const float corners[4][2] {{0.0f, height}, {width, height}, {0.0f, 0.0f}, {width, 0.0f}};
    std::array<float, 32> out {};
    for (int i = 0; i < 4; ++i) {
        const float x = corners[i][0];
        const float y = corners[i][1];
        // For a width of 800, x = 0 maps to -1 and x = 800 to 1. An empty viewport falls back to
        // -1 instead of dividing by zero.
        const float ndcX = width > 0.0f ? 2.0f * x / width - 1.0f : -1.0f;
        const float ndcY = height > 0.0f ? 2.0f * y / height - 1.0f : -1.0f;
        const Vector3f nearCorner = Unproject(turned, ndcX, ndcY, -1.0f);
        const Vector3f farCorner = Unproject(whole, ndcX, ndcY, 1.0f);
        // Eight floats per vertex, so four vertices fill the 32 exactly; the order has to match
        // the quad's vertex layout.
        float* v = out.data() + i * 8;
        v[0] = x;
        v[1] = y;
        v[2] = nearCorner.x;
        v[3] = nearCorner.y;
        v[4] = nearCorner.z;
        // Subtracting the eye turns the far corner from a world position into a ray from the
        // camera.
        v[5] = farCorner.x - eye.x;
        v[6] = farCorner.y - eye.y;
        v[7] = farCorner.z - eye.z;
    }
    return out;
}

// Draws the listed mesh parts of a sky model centred on the camera, and in the forward pass its
// quad parts, without sorting them into buckets.
void DrawSkyModel(Renderer& renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                  const ShaderEffectSet& effects, Model& model, const Vector<uint8_t>& partList)
{
    // The model's own matrix is overwritten with an identity moved to the eye, so the sky model
    // follows the camera and can never be approached. The write stays in the model after the draw.
    float* world = model.drawParams.modelMatrix;
    std::fill(world, world + 16, 0.0f);
    world[0] = world[5] = world[10] = world[15] = 1.0f;
    world[12] = view.camera.eye.x;
    world[13] = view.camera.eye.y;
    world[14] = view.camera.eye.z;
    OrientedBox bounds;
    BoundingBox::ToOrientedBox(model.bounds, bounds);
    for (uint8_t index : partList) {
        // The part list is separate from the model, so an index beyond its parts is skipped.
        if (index >= model.meshParts.Size())
            continue;
        MeshPart& part = *model.meshParts[index];
        if ((part.renderData.flags & kSkyHiddenFlag) != 0)
            continue;
        // The item lives for this one draw only and goes back when the pointer leaves scope,
        // without passing through the lists.
        RenderItemPtr item = MeshPartRenderItem::Create(&part, 0, 0.0f);
        item->occlusionBounds = bounds;
        renderer.MeshDrawer().Draw(renderer, static_cast<const MeshPartRenderItem&>(*item), drawState, view, passId,
                                   effects);
    }
    if (passId != 4)
        return;
    for (QuadBatchPartRef& quad : model.quadParts) {
        RenderItemPtr item = QuadBatchRenderItem::Create(quad.Get(), 0.0f);
        renderer.QuadDrawer().Draw(renderer, static_cast<const QuadBatchRenderItem&>(*item), drawState, view, passId,
                                   effects);
    }
}

} // namespace

// Draws the sky models, then the cube map quad over the viewport. The models depend only on their
// own state, so they appear even when the sky has no cube map or its quad program is not ready.
void SkyBoxRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                            const ShaderEffectSet& effects)
{
    SharedGeometry* geometry = renderer != nullptr ? renderer->Geometry() : nullptr;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    if (owner == nullptr || geometry == nullptr || context == nullptr || passId >= PassStateTable::kPassCount)
        return;
    SkyBoxModel& sky = *owner;
    ScatteringQuad& quad = geometry->Scattering();

    // A private copy, so the sky's depth-stencil state reaches the models and the quad but not the
    // caller's state.
    DrawState local;
    local.CopyFrom(drawState);
    local.MutablePipelineState().depthStencil = &quad.depthStencil;

    if (sky.modelA && sky.modelA->state >= ModelState::Finalised)
        DrawSkyModel(*renderer, local, view, passId, effects, *sky.modelA, sky.partListA);
    if (sky.modelB && sky.modelB->state >= ModelState::Finalised)
        DrawSkyModel(*renderer, local, view, passId, effects, *sky.modelB, sky.partListB);

    PassProgramSlot& slot = sky.passStates[passId];
    // With one map only, both samplers get that map, so neither unit is left without a texture;
    // the use flags below tell the program which map really exists.
    GpuTexture* first = sky.cubeMapA ? sky.cubeMapA.Get() : sky.cubeMapB.Get();
    GpuTexture* second = sky.cubeMapB ? sky.cubeMapB.Get() : sky.cubeMapA.Get();
    if (first == nullptr || slot.entry == nullptr
        || !slot.ReadyToDraw((view.flags & RenderView::kWaitForPrograms) != 0)) {
        // The models may already be drawn by now; only the quad is dropped, and the copied state
        // still has to be released.
        local.Release();
        return;
    }
    ShaderProgram& program = slot.entry->program;
    DrawState skyState;
    skyState.CopyFrom(local);
    PipelineState& pipeline = skyState.MutablePipelineState();
    pipeline.program = &program;

    float width = 0.0f;
    float height = 0.0f;
    // The view's own viewport comes first, then the one in the draw state. If both are missing the
    // size stays 0, which the guards below and in SkyQuadVertices allow for.
    if (!view.Viewports().IsEmpty()) {
        width = float(view.Viewports()[0].width);
        height = float(view.Viewports()[0].height);
    } else if (!skyState.MutableTargetState().viewports.IsEmpty()) {
        width = float(skyState.MutableTargetState().viewports[0].width);
        height = float(skyState.MutableTargetState().viewports[0].height);
    }
    // Maps pixels to clip space: with a width of 800, x = 800 becomes 800 * 2 / 800 - 1 = 1.
    // Elements 12 and 13 hold the shift by -1.
    float pixels[16] {};
    pixels[0] = width > 0.0f ? 2.0f / width : 0.0f;
    pixels[5] = height > 0.0f ? 2.0f / height : 0.0f;
    pixels[10] = 1.0f;
    pixels[12] = -1.0f;
    pixels[13] = -1.0f;
    pixels[15] = 1.0f;

    const std::array<float, 32> vertices = SkyQuadVertices(view, width, height);
    // The buffer belongs to the shared geometry and is refilled on each draw, because its corners
    // depend on this view's camera and viewport.
    quad.buffer.ReplaceContents(GL_ARRAY_BUFFER, uint32_t(sizeof vertices), vertices.data());

    (void)renderer->Effects().ForEachActive(skyState, program, slot.active);
    static constexpr UniformKey kProjection = MakeUniformKey("uProjectionMatrix");
    static constexpr UniformKey kUseFirst = MakeUniformKey("uSkyBoxUseFirst");
    static constexpr UniformKey kUseSecond = MakeUniformKey("uSkyBoxUseSecond");
    static constexpr UniformKey kMap1 = MakeUniformKey("uSkyBoxMap1");
    static constexpr UniformKey kMap2 = MakeUniformKey("uSkyBoxMap2");
    static constexpr UniformKey kInterpolant = MakeUniformKey("uSkyBoxInterpolant");
    static constexpr UniformKey kExposure = MakeUniformKey("uExposure");
    program.SetUniformMat4ByName(kProjection, pixels, false);
    program.SetUniformInt(kUseFirst, sky.cubeMapA ? 1 : 0);
    program.SetUniformInt(kUseSecond, sky.cubeMapB ? 1 : 0);
    pipeline.AddTexture(0, first, program.GetUniformLocation(kMap1), nullptr);
    pipeline.AddTexture(1, second, program.GetUniformLocation(kMap2), nullptr);
    program.SetUniformFloat(kInterpolant, fade);
    program.SetUniformFloat(kExposure, sky.exposure);

    // Layout, textures and program must all be in the state before it is applied, and it must be
    // applied before the draw call.
    skyState.SetVertexLayout(&quad.layout);
    context->ApplyDrawState(skyState);
    context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    skyState.Release();
    local.Release();
}

} // namespace hvn
