/*
 * Prepares a part's pass slot and packs the sort key its render item is filed under. Each builder
 * keeps one order: the effect rules settle the allowed and active effects, the slot is prepared
 * with the services' cache and vertex format, and the slot's program id then goes into the key.
 * The steps share the slot, which belongs to the caller and keeps its state afterwards.
 */
#include "renderer/items/RenderSortKeys.h"

#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "shaders/PassStateTable.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderEffectId.h"

namespace hvn {

namespace {

// Clearing matters as much as setting: a slot outlives the call, so a bit left from an earlier one
// would otherwise stay in its allowed set.
void SetOrClear(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

void PrepareWith(PassProgramSlot& slot, const SortKeyServices& services, uint32_t kind,
                 const VertexAttributeSet* layout, int32_t passTag)
{
    if (services.cache == nullptr || layout == nullptr)
        return;
    slot.Prepare(services.effectObjects, *services.cache, kind, *layout, passTag,
                 PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock);
}

} // namespace

SortKeyServices RendererKeyServices(Renderer& renderer)
{
    // hdrScaleView is not filled in here and stays false, so quad batch keys built from the result
    // drop HDR_SCALE unless the caller sets it.
    SortKeyServices services;
    services.cache = &renderer.Programs();
    services.effectObjects = &renderer.Effects();
    if (SharedGeometry* geometry = renderer.Geometry()) {
        services.modelLayout = &geometry->Meshes().format;
        // Both quad formats name the same attributes in the same order: a program built with
        // one binds the other's vertex arrays alike.
        services.quadLayout = &geometry->Billboards().floatFormat;
        services.particleLayout = &geometry->Particles().format;
    }
    return services;
}

void ApplyMeshPartEffectRules(PassProgramSlot& slot, const MeshPartKeyFacts& facts, const ShaderEffectSet& viewEffects,
                              bool alpha, bool stipple)
{
    // 0x21 is bits 0 and 5: a flag word of 0x20 allows the map, 0x02 does not. For stipple this is
    // false, so the atlas below then depends on the alpha path alone.
    const bool normalMap = !stipple && (facts.flagWord & 0x21) != 0;
    if (!stipple)
        SetOrClear(slot.allowed, kEffectNormalMap, normalMap);
    slot.ComputeActive(viewEffects);
    const bool alphaPath = !(facts.material == PartMaterialUse::Default && !alpha);
    SetOrClear(slot.active, kEffectAlphaEnabled, alphaPath);
    // The && binds before the ?:. With animation byte 1, an animating task turns this on for the
    // alpha path; off that path 1 > 1 decides, and it is off.
    const bool animated = alphaPath && facts.TaskAnimating() ? true : facts.animationByte > 1;
    SetOrClear(slot.active, kEffectAnimationVertex, animated);
    SetOrClear(slot.active, kEffectTextureAtlas, facts.hasAtlas && (normalMap || alphaPath));
}

void ApplyQuadBatchEffectRules(PassProgramSlot& slot, bool lowPrecision, const ShaderEffectSet& viewEffects,
                               bool hdrScaleView)
{
    // Both rules change the allowed set, so they come before the active set is computed; HDR_SCALE
    // is taken out of the result afterwards.
    SetOrClear(slot.allowed, kEffectLowPrecision, lowPrecision);
    SetOrClear(slot.allowed, kEffectSunlightDirectLighting, viewEffects.Has(kEffectLightScattering));
    slot.ComputeActive(viewEffects);
    if (!hdrScaleView)
        slot.active.Clear(kEffectHdrScale);
}

RenderSortKey MakeMeshPartSortKey(uint32_t mode, PassProgramSlot& slot, const MeshPartKeyFacts& facts,
                                  const SortKeyServices& services, const ShaderEffectSet& viewEffects, float depth,
                                  int32_t passTag, bool alpha)
{
    ApplyMeshPartEffectRules(slot, facts, viewEffects, alpha, false);
    PrepareWith(slot, services, kAlphaTestModelProgram, services.modelLayout, passTag);
    // The program id is read after the slot is prepared, as that may change it. Mode 2, program 5,
    // layer 255 and depth 10.2 give 0x0200050000000A00: category 2, program 5, depth 10, inverted
    // layer 0.
    return PackRenderSortKey(mode, kModelPartCategory, slot.ProgramId(), facts.layer, depth);
}

RenderSortKey MakeMeshPartStippleSortKey(uint32_t mode, PassProgramSlot& slot, const MeshPartKeyFacts& facts,
                                         const SortKeyServices& services, const ShaderEffectSet& viewEffects,
                                         float depth, uint8_t category, bool alpha)
{
    ApplyMeshPartEffectRules(slot, facts, viewEffects, alpha, true);
    PrepareWith(slot, services, kStippleModelProgram, services.modelLayout, kStipplePassTag);
    return PackRenderSortKey(mode, category, slot.ProgramId(), facts.layer, depth);
}

RenderSortKey MakeQuadBatchSortKey(uint32_t mode, PassProgramSlot& slot, bool lowPrecision, uint8_t layer,
                                   const SortKeyServices& services, const ShaderEffectSet& viewEffects, float depth)
{
    ApplyQuadBatchEffectRules(slot, lowPrecision, viewEffects, services.hdrScaleView);
    PrepareWith(slot, services, kQuadBillboardProgram, services.quadLayout, kQuadBatchPassTag);
    return PackRenderSortKey(mode, kModelPartCategory, slot.ProgramId(), layer, depth);
}

} // namespace hvn
