/*
 * Draws mesh parts and quad batches for one pass, and supplies the thresholds, tints and sort-key
 * facts that go with them. Both Draw methods take the same path: check the part and context, let
 * BeginPartDraw prepare a private copy of the pass's draw state, set the per-part uniforms, choose
 * a vertex layout, issue the ranges and release the copy. The program has to be ready before any
 * uniform is set, and the uniforms have to be in place before the ranges are drawn. The mesh
 * drawer keeps its point-light sampler unit and scratch effect from one draw to the next, while
 * the quad drawer owns two vertex tables that it registers and later withdraws.
 */
#include "renderer/items/PartDrawers.h"

#include "core/FrameClock.h"
#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/Clock.h"
#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/QuadBatchPart.h"
#include "renderer/Renderer.h"
#include "renderer/items/PartDrawInputs.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/RenderUtilities.h"
#include "shaders/ShaderEffectId.h"
#include "scene/PointLightGrid.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "textures/TextureAtlas.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hvn {

namespace {

void ReleaseTable(VertexLayoutRegistry* registry, VertexAttributeSet& table)
{
    // Only the table's own entry goes: an equal format registered first under the same hash
    // belongs to someone else and stays findable.
    if (registry != nullptr && registry->Find(table.Hash()) == &table)
        registry->Unregister(table);
    // Clearing comes last because the lookup above reads the table's hash. It also runs when there
    // is no registry.
    table.Clear();
}

} // namespace

namespace {

// Half a step below zero, so it lies under every threshold an alpha byte can give; the smallest of
// those, for byte 0, is 0.5 / 255.
constexpr float kNoAlphaTest = -0.5f / 255.0f;
constexpr float kSpecialMaterialThreshold = (90.0f + 0.5f) / 255.0f;

constexpr UniformKey kFade = MakeUniformKey("uFade");
constexpr UniformKey kVertexScale = MakeUniformKey("uVertexScale");
constexpr UniformKey kAlphaTestThreshold = MakeUniformKey("uAlphaTestThreshold");
constexpr UniformKey kTint = MakeUniformKey("uTint");
constexpr UniformKey kHighlightScale = MakeUniformKey("uHighlightScale");
constexpr UniformKey kTextureAnimationTime = MakeUniformKey("uTextureAnimationTime");
constexpr UniformKey kModelMatrix = MakeUniformKey("uModelMatrix");
constexpr UniformKey kWorldMatrix = MakeUniformKey("uWorldMatrix");
constexpr UniformKey kStippleNear = MakeUniformKey("uStippleTransparencyClipNearParams");
constexpr UniformKey kStippleFar = MakeUniformKey("uStippleTransparencyClipFarParams");
constexpr UniformKey kObjectShadowAtten = MakeUniformKey("uObjectShadowAtten");
constexpr UniformKey kIrradiance = MakeUniformKey("uIrradianceSHCoefs");
constexpr UniformKey kRefractionParams = MakeUniformKey("uRefractionParams");

// Whether `point` lies inside the box, whose axes may carry scale.
bool BoxContains(const OrientedBox& box, const Vector4f& point)
{
    // The offset from the centre is projected on each axis in turn, and the point is inside when
    // no projection exceeds that axis's half extent. Points exactly on a face count as inside.
    const float d[3] = {point.x - box.centre.x, point.y - box.centre.y, point.z - box.centre.z};
    const Vector3f* axes[3] = {&box.axisX, &box.axisY, &box.axisZ};
    const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    for (int i = 0; i < 3; ++i) {
        const Vector3f& a = *axes[i];
        const float lengthSquared = a.x * a.x + a.y * a.y + a.z * a.z;
        // An axis without length would divide by zero below, so a box with such an axis contains
        // nothing.
        if (lengthSquared <= 0.0f)
            return false;
        // Dividing by the squared length measures in units of the axis, so its scale counts. With
        // axis (2, 0, 0), half extent 3 and an offset of 5 along x, t is 10 / 4 = 2.5 and passes:
        // the box reaches 6 units that way.
        const float t = (d[0] * a.x + d[1] * a.y + d[2] * a.z) / lengthSquared;
        if (std::fabs(t) > half[i])
            return false;
    }
    return true;
}

// The atlas a part's materials were bound to: the model's only binding, else the binding of the
// part's turn among the parts with draw ranges, quad parts first.
TextureAtlas* PartAtlas(const Model* model, const void* part)
{
    if (model == nullptr || model->materialBindings.IsEmpty())
        return nullptr;
    const auto& bindings = model->materialBindings;
    if (bindings.Size() == 1)
        return bindings[0] ? bindings[0]->atlas.Get() : nullptr;
    // Turns count just the parts that have draw ranges. With one quad part with ranges, one
    // without and then a mesh part with ranges, the mesh part has turn 1 and takes bindings[1]. A
    // turn past the bindings, or an empty binding, gives no atlas.
    size_t turn = 0;
    for (const QuadBatchPartRef& quad : model->quadParts) {
        if (quad->drawRanges.IsEmpty())
            continue;
        if (quad.Get() == part)
            return turn < bindings.Size() && bindings[turn] ? bindings[turn]->atlas.Get() : nullptr;
        ++turn;
    }
    for (const MeshPartRef& mesh : model->meshParts) {
        if (mesh->drawRanges.IsEmpty())
            continue;
        if (mesh.Get() == part)
            return turn < bindings.Size() && bindings[turn] ? bindings[turn]->atlas.Get() : nullptr;
        ++turn;
    }
    // The part has no draw ranges or is not among the model's parts, so it never had a turn.
    return nullptr;
}

void BindAtlas(PipelineState& pipeline, ShaderProgram& program, TextureAtlas* atlas, const RenderItemDrawer& drawer)
{
    if (atlas == nullptr)
        return;
    BindTextureAtlas(pipeline, program, atlas->DrawBinding(), drawer.atlasTextureUnit,
                     drawer.atlasSettingsTextureUnit);
}

// The pose as the model programs read it: three rows (x, y, z outputs with the translation last)
// per bone.
void BindPose(const PoseBuffer& pose, uint64_t boneCount, uint64_t labelFloats, ShaderProgram& program)
{
    // The vector starts zeroed, so bones past the end of the pose's transforms are sent as zero
    // rows while the count still matches what the geometry asks for.
    std::vector<float> rows(size_t(boneCount) * 12);
    const BoneTransform* transforms = pose.Transforms();
    for (uint64_t bone = 0; bone < boneCount && bone < pose.TransformCount(); ++bone) {
        const BoneTransform& t = transforms[bone];
        for (int row = 0; row < 3; ++row) {
            float* out = &rows[size_t(bone) * 12 + size_t(row) * 4];
            // The linear part is stored column by column, so a row gathers every third value: row
            // 1 reads linear[1], linear[4] and linear[7], then translation[1].
            out[0] = t.linear[0 * 3 + row];
            out[1] = t.linear[1 * 3 + row];
            out[2] = t.linear[2 * 3 + row];
            out[3] = t.translation[row];
        }
    }
    BoneUniformData data;
    // This points into the local vector, which therefore has to live until SetBoneUniforms has
    // returned.
    data.boneTransforms = rows.data();
    data.boneCount = int32_t(boneCount);
    data.labelDeltas = pose.Colours();
    // Four floats make one label. The smaller of the requested and the held float counts is used,
    // so the count never runs past the pose's colours.
    data.labelCount = int32_t(std::min<uint64_t>(labelFloats, pose.ColourFloatCount()) / 4);
    SetBoneUniforms(&data, program);
}

float TextureAnimationTime()
{
    return WrapTextureAnimationTime(FrameClock::Global().SecondsSinceStart());
}

void SetIrradiance(ShaderProgram& program, const ShaderEffectSet& viewEffects, const Model* model)
{
    const SphericalHarmonicsLighting& own = model != nullptr ? model->lighting : SphericalHarmonicsLighting::Neutral();
    const int32_t location = program.GetUniformLocation(kIrradiance);
    // A negative location means the program does not have this uniform. Otherwise seven vec4
    // values are read in a row from the first vector on.
    if (location >= 0)
        program.SetUniformVec4ArrayAt(location, 7, &ChooseIrradiance(viewEffects, own).vectors[0].x);
}

const ModelDrawParams& ParamsOf(const Model* model)
{
    // Static, because callers keep the returned reference for the whole draw. A part without an
    // owner thus reads default parameters and needs no null checks later.
    static const ModelDrawParams kNoModel {};
    return model != nullptr ? model->drawParams : kNoModel;
}

// The program rule of both part draws: nothing (null) while the pass slot's program is not
// ready; else the copy of the pass's draw state takes the program, waited for, and the active
// effects apply themselves. A mesh part's viewport map is pointed at first, so that the effect
// binds the part's map.
ShaderProgram* BeginPartDraw(Renderer& renderer, const PassProgramSlot& slot, const RenderView& view,
                             const DrawState& drawState, DrawState& copy, const PartSurfaceInputs* surface)
{
    // The view's flag decides whether the slot may wait for its program. Without it, a program
    // that is still being prepared means the part is skipped for this draw.
    if (!slot.ReadyToDraw((view.flags & RenderView::kWaitForPrograms) != 0))
        return nullptr;
    // Later changes to the program, raster and depth state go into this copy, so the pass's own
    // draw state stays as it was for the next part.
    copy.CopyFrom(drawState);
    ShaderProgram& program = slot.entry->program;
    program.WaitCompiled();
    copy.MutablePipelineState().program = &program;
    ShaderEffectRegistry& registry = renderer.Effects();
    if (surface != nullptr && slot.active.Has(kEffectViewportmap)) {
        program.SetUniformFloat(kTextureAnimationTime, TextureAnimationTime());
        registry.EffectAs<ViewportMapEffect>(kEffectViewportmap).PointAt(surface->viewportMapId,
                                                                          MonotonicMilliseconds());
    }
    (void)registry.ForEachActive(copy, program, slot.active);
    return &program;
}

} // namespace

float MeshPartAlphaThreshold(uint8_t alphaByte, uint32_t passId, PartMaterialUse material, bool alphaEnabled,
                             float fade, bool viewTransitions, bool taskRunning)
{
    // The half step puts the threshold between two neighbouring 8-bit alpha values: byte 127 gives
    // 127.5 / 255 = 0.5, above alpha 127 / 255 and below 128 / 255.
    const float fromByte = (float(alphaByte) + 0.5f) / 255.0f;
    // This case is decided first, so in these two passes neither the part's byte nor its fade or
    // task changes the special material's threshold.
    if ((passId == 0 || passId == 9) && material == PartMaterialUse::Special)
        return kSpecialMaterialThreshold;
    // A part counts as fading when its fade is negative and the view has transitions. A negative
    // fade in a view without transitions is ignored.
    const bool notFading = !(fade < 0.0f) || !viewTransitions;
    // The test is dropped just when alpha is off, the material is the default, the part is not
    // fading and no task runs. If one of these fails, the threshold from the byte applies.
    if (!alphaEnabled && material == PartMaterialUse::Default && notFading)
        return taskRunning ? fromByte : kNoAlphaTest;
    return fromByte;
}

float QuadBatchAlphaThreshold(uint8_t alphaByte, PartMaterialUse material)
{
    // Fade, pass and task play no part here, and the special material is treated like an own one.
    return material == PartMaterialUse::Default ? kNoAlphaTest : (float(alphaByte) + 0.5f) / 255.0f;
}

TintUniforms ChooseTint(const ModelDrawParams& model, bool highlighted, bool tintActive)
{
    TintUniforms out;
    // The highlight colour's alpha switches the whole highlight path. At zero or below, the scale
    // is left unset and the tint is set just for programs with the tint effect.
    if (!(model.highlightColour[3] > 0.0f)) {
        if (tintActive) {
            out.setTint = true;
            std::copy_n(model.tint, 4, out.tint);
        }
        return out;
    }
    // From here both uniforms are set, even for a part that is neither highlighted nor tinted; it
    // sends the initial values of TintUniforms, so nothing from an earlier draw with the same
    // program remains.
    out.setTint = true;
    out.setScale = true;
    if (highlighted) {
        std::copy_n(model.highlightColour, 4, out.tint);
        out.scale = model.highlightScale;
    } else if (tintActive) {
        std::copy_n(model.tint, 4, out.tint);
        // A plain tint goes through the same two uniforms as a highlight; the negative scale
        // accompanies it in place of the model's highlight scale.
        out.scale = -0.5f;
    }
    return out;
}

MeshPartKeyFacts MeshPartFactsOf(const MeshPart& part, const MaterialTable* materials)
{
    MeshPartKeyFacts facts;
    facts.flagWord = part.renderData.flags;
    // A part without draw ranges has no first range to take a sort key from and gets 255, the
    // highest value a byte holds.
    facts.layer = part.drawRanges.IsEmpty() ? uint8_t(255) : part.drawRanges[0].sortKey;
    facts.hasAtlas = PartAtlas(part.owner, &part) != nullptr;
    // Without a material table the material fact keeps its initial value.
    if (materials != nullptr)
        facts.material = MaterialUseOf(*materials, std::span<const DrawRange>(part.drawRanges.Data(), part.drawRanges.Size()));
    if (part.animator != nullptr) {
        facts.hasTask = true;
        facts.taskStatus[0] = part.animator->alwaysAnimate ? 1 : 0;
        facts.taskStatus[1] = part.animator->renderMode;
    }
    facts.animationByte = part.geometry ? part.geometry->boneSlotCount : uint8_t(0);
    return facts;
}

void MeshPartDrawer::Draw(Renderer& renderer, const MeshPartRenderItem& item, const DrawState& drawState,
                          const RenderView& view, uint32_t passId, const ShaderEffectSet& effects)
{
    MeshPart* drawnPart = item.part;
    RenderContext* context = RenderDevice::DrawContext();
    // The pass index is checked before it is used to index the part's pass slots below.
    if (drawnPart == nullptr || !drawnPart->geometry || passId >= PassRenderData::kPassCount || context == nullptr)
        return;
    const PassProgramSlot& slot = drawnPart->renderData.passes[passId];
    DrawState copy;
    const PartSurfaceInputs& surface = drawnPart->surface;
    ShaderProgram* drawn = BeginPartDraw(renderer, slot, view, drawState, copy, &surface);
    if (drawn == nullptr)
        return;
    ShaderProgram& program = *drawn;
    PipelineState& pipeline = copy.MutablePipelineState();
    const MeshGeometry& geometry = *drawnPart->geometry;
    const Model* model = drawnPart->owner;
    const ModelDrawParams& params = ParamsOf(model);
    const ShaderEffectSet& active = slot.active;
    const MeshPartKeyFacts facts = MeshPartFactsOf(*drawnPart, &renderer.Materials());

    const bool transitions = effects.Has(kEffectTransitions);
    // Without transitions the shader gets a fade of 0. The alpha threshold below is handed the raw
    // fade together with the transitions flag and makes the same distinction itself.
    program.SetUniformFloat(kFade, transitions ? params.fade : 0.0f);
    program.SetUniformFloat(kVertexScale, geometry.positionScale);
    // A part with a single bone normally needs no pose, but an animating task can move that bone,
    // so it is bound then too. Reserve comes before BindPose, which reads the buffer.
    if (geometry.boneSlotCount > 1 || facts.TaskAnimating()) {
        const uint64_t labelFloats = 4 * uint64_t(geometry.labelSlotCount);
        drawnPart->pose.Reserve(geometry.boneSlotCount, labelFloats, 0);
        BindPose(drawnPart->pose, geometry.boneSlotCount, labelFloats, program);
    }
    if (active.Has(kEffectTextureAtlas))
        BindAtlas(pipeline, program, PartAtlas(model, drawnPart), *this);
    if (active.Has(kEffectTextureAlphaUsage) || active.Has(kEffectVertexColour)) {
        program.SetUniformFloat(kAlphaTestThreshold,
                                MeshPartAlphaThreshold(drawnPart->renderData.alphaThreshold, passId, facts.material,
                                                       active.Has(kEffectAlphaEnabled), params.fade, transitions,
                                                       facts.hasTask && facts.taskStatus[0] != 0));
    }
    // These values also serve the first run of the object-highlight pass further down, so they
    // have to be set before any ranges are drawn.
    const TintUniforms tint = ChooseTint(params, item.highlight != 0, active.Has(kEffectTint));
    if (tint.setTint)
        program.SetUniformVec4(kTint, tint.tint);
    if (tint.setScale)
        program.SetUniformFloat(kHighlightScale, tint.scale);
    if (active.Has(kEffectPointLighting))
        ApplyPointLights(renderer, params, pipeline, program, active);
    if (UsesOwnEnvironmentMap(effects, active, surface)) {
        EffectDraw environmentDraw {pipeline, program, active};
        (void)renderer.Effects()
            .EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping)
            .ApplyOwnMap(environmentDraw, surface.environmentMap.Get(), surface.environmentWeight);
    }
    if (active.Has(kEffectIrradianceLighting))
        SetIrradiance(program, effects, model);
    program.SetUniformFloat(kTextureAnimationTime, TextureAnimationTime());

    Matrix44 modelMatrix;
    std::copy_n(params.modelMatrix, 16, modelMatrix.m);
    // In pass 0 uModelMatrix carries the model and view-projection matrices multiplied together;
    // in the other passes it carries the model matrix alone.
    if (passId != 0) {
        program.SetUniformMat4ByName(kModelMatrix, modelMatrix.m, true);
    } else {
        Matrix44 combined;
        Matrix44::Multiply(combined, modelMatrix, view.camera.viewProjection);
        program.SetUniformMat4ByName(kModelMatrix, combined.m, true);
        // The combined matrix no longer yields world positions, so the point-light shadow pass
        // gets the plain model matrix as well.
        if (effects.Has(kEffectPointLightShadowsPass))
            program.SetUniformMat4ByName(kWorldMatrix, modelMatrix.m, true);
    }
    if (active.Has(kEffectRefraction))
        program.SetUniformVec4(kRefractionParams, surface.refraction);
    if (active.Has(kEffectStippleClipPlaneFade)) {
        program.SetUniformVec2(kStippleNear, view.stippleClipNear[0], view.stippleClipNear[1]);
        program.SetUniformVec2(kStippleFar, view.stippleClipFar[0], view.stippleClipFar[1]);
    }
    if (active.Has(kEffectSunlightDirectLighting))
        program.SetUniformFloat(kObjectShadowAtten, params.objectShadowAttenuation);

    const int32_t itemLevel = item.LevelOfDetail(passId);
    // The layout belongs to one detail level, so the item's level is first resolved against the
    // number of index lists the geometry has. DrawLod is given the item's level itself.
    const uint32_t level = DrawnLevel(itemLevel, geometry.indexListCount);
    copy.SetVertexLayout(const_cast<VertexLayout*>(&geometry.layouts[level]));
    const std::span<const DrawRange> records(drawnPart->drawRanges.Data(), drawnPart->drawRanges.Size());

    if (passId == PassId::kObjectHighlight) {
        // Two runs are needed when the model has a visible second highlight colour and the item
        // carries group information. The first run uses the tint set earlier; the uniforms are
        // then overwritten for the second group set, so the order of the two runs matters.
        if (params.secondHighlightColour[3] > 0.0f && !records.empty() && item.hiddenGroups.has_value()) {
            DrawLod(*context, copy, geometry, itemLevel, records, item.hiddenGroups, kHighlightFirstGroups, {});
            const float zero[4] {0, 0, 0, 0};
            // A part that is not highlighted draws its second groups with a zero tint and scale,
            // rather than with the first run's values.
            const bool highlighted = item.highlight != 0;
            program.SetUniformVec4(kTint, highlighted ? params.secondHighlightColour : zero);
            program.SetUniformFloat(kHighlightScale, highlighted ? params.secondHighlightScale : 0.0f);
            DrawLod(*context, copy, geometry, itemLevel, records, item.hiddenGroups, kHighlightSecondGroups,
                    {});
        } else {
            DrawLod(*context, copy, geometry, itemLevel, records, item.hiddenGroups, kHighlightAllGroups, {});
        }
    } else {
        // With the eye inside the box, the part may be seen from within, where culling would drop
        // faces turned away from it. The raster state changes in the copy, so it affects this draw
        // alone.
        if (passId == 0 && effects.Has(kEffectPointLightShadowsPass)
            && BoxContains(item.occlusionBounds, view.camera.eye)) {
            pipeline.raster = StockStates::FillNoCullNoMultisample();
        }
        // Occlusion queries are passed on here alone; the highlight runs above hand over an empty
        // set.
        DrawLod(*context, copy, geometry, itemLevel, records, item.hiddenGroups, 0, item.queries);
    }
    copy.Release();
}

void MeshPartDrawer::ApplyPointLights(Renderer& renderer, const ModelDrawParams& params, PipelineState& pipeline,
                                      ShaderProgram& program, const ShaderEffectSet& active)
{
    // Elements 12 and 14 are the x and z of the model's translation. A model at x 40000, z 70000
    // falls in square (1, 2), whose key is 1 | 2 << 8 = 513. The shared pointer keeps the list
    // alive through the draw.
    const SharedPtr<PointLightGridRecord> list =
        PointLightGridRegistry::Find(PointLightListKeyAt(params.modelMatrix[12], params.modelMatrix[14]));
    if (!list || !HoldsLights(*list))
        return;
    // The sampler unit is reserved the first time a list with lights is met and reused by later
    // draws of this drawer.
    if (m_pointLightUnit == kNoTextureUnit)
        m_pointLightUnit = renderer.ReserveSamplerSlot(kPointLightGridSamplerSlot);
    // Rectangle and level are written into the shared list itself, so they hold for this model
    // until the next draw overwrites them. They have to be set before ApplyPointLightList, which
    // copies them into the scratch effect. A negative level becomes 0.
    list->drawClampLimits = PointLightWorkingRect(list->clampBounds, params.pointLightMin, params.pointLightMax);
    list->drawLevel = std::max(params.level, 0);
    ApplyPointLightList(m_pointLights, *list, m_pointLightUnit, pipeline, program, active);
}

void QuadBatchDrawer::Draw(Renderer& renderer, const QuadBatchRenderItem& item, const DrawState& drawState,
                           const RenderView& view, uint32_t passId, const ShaderEffectSet& effects)
{
    QuadBatchPart* drawnPart = item.part;
    RenderContext* context = RenderDevice::DrawContext();
    if (drawnPart == nullptr || !drawnPart->geometry || passId >= PassRenderData::kPassCount || context == nullptr)
        return;
    const PassProgramSlot& slot = drawnPart->renderData.passes[passId];
    DrawState copy;
    // No surface is passed, so the viewport map is not pointed at a map for quad batches.
    ShaderProgram* drawn = BeginPartDraw(renderer, slot, view, drawState, copy, nullptr);
    if (drawn == nullptr)
        return;
    ShaderProgram& program = *drawn;
    PipelineState& pipeline = copy.MutablePipelineState();
    const QuadGeometry& geometry = *drawnPart->geometry;
    const Model* model = drawnPart->owner;
    const ModelDrawParams& params = ParamsOf(model);
    program.SetUniformFloat(kFade, params.fade);
    if (geometry.boneSlotCount > 1) {
        const uint64_t labelFloats = 4 * uint64_t(geometry.labelSlotCount);
        // Quad batches reserve eight more floats for each billboard label slot, where mesh parts
        // pass 0.
        drawnPart->pose.Reserve(geometry.boneSlotCount, labelFloats, 8 * uint64_t(geometry.billboardLabelSlotCount));
        BindPose(drawnPart->pose, geometry.boneSlotCount, labelFloats, program);
    }
    BindAtlas(pipeline, program, PartAtlas(model, drawnPart), *this);
    const std::span<const DrawRange> records(drawnPart->drawRanges.Data(), drawnPart->drawRanges.Size());
    program.SetUniformFloat(kAlphaTestThreshold,
                            QuadBatchAlphaThreshold(drawnPart->renderData.alphaThreshold,
                                                    MaterialUseOf(renderer.Materials(), records)));
    if (slot.active.Has(kEffectIrradianceLighting))
        SetIrradiance(program, effects, model);
    // Unlike mesh parts, quad batches get the plain model matrix in pass 0 too.
    program.SetUniformMat4ByName(kModelMatrix, params.modelMatrix, true);
    // Replaces the depth state in the copy: quads are still hidden by nearer geometry but leave no
    // depth, so they do not hide what is drawn after them.
    pipeline.depthStencil = StockStates::DepthTestNoWrite();
    copy.SetVertexLayout(const_cast<VertexLayout*>(&geometry.layout));
    DrawQuadRanges(geometry, *context, copy, records, item.hiddenGroups);
    copy.Release();
}

QuadBatchDrawer::~QuadBatchDrawer()
{
    // The registry finds tables by address, so its entries have to go before these members are
    // destroyed. ReleaseTable accepts a null registry and then just clears the table.
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    ReleaseTable(registry, floatQuadTable);
    ReleaseTable(registry, shortQuadTable);
}

void QuadBatchDrawer::RegisterQuadTables()
{
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    // Without a registry the tables stay unregistered, which the destructor copes with because it
    // looks each one up before withdrawing it.
    if (registry == nullptr)
        return;
    registry->Register(floatQuadTable);
    registry->Register(shortQuadTable);
}

} // namespace hvn
