/*
 * Turns one water surface into a pooled render item and issues its indexed draw. Create copies the
 * box, depth and matrix at submission but keeps a bare pointer to the surface, so the surface must
 * outlive the item. Draw takes the program of the item's slot, uploads the surface's parameters,
 * binds its textures through the units held in the renderer's WaterDrawContext and draws. Release
 * returns the item to the pool or the heap.
 */
#include "renderer/water/WaterRenderItem.h"

#include "core/TypePool.h"
#include "gl/DrawState.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/water/WaterSurface.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// Items are filed and released on the main thread only, so the pool takes no lock.
using WaterItemPool = TypePool<WaterRenderItem, WaterRenderItem::kPoolCapacity, void, OwnerThreadOnly>;

constexpr UniformKey kFeatureFlags = MakeUniformKey("uWaterFeatureFlags");
constexpr UniformKey kTickFadeFoam = MakeUniformKey("uWaterTickFadeFoamScaleFoamDepth");
constexpr UniformKey kFlowMeta = MakeUniformKey("uWaterFlowMeta");
constexpr UniformKey kExtinctionColour = MakeUniformKey("uWaterExtinctionColour");
constexpr UniformKey kExtinctionStrength = MakeUniformKey("uWaterExtinctionStrength");
constexpr UniformKey kNormalBrdf = MakeUniformKey("uWaterNormalBRDFParams");
constexpr UniformKey kWaterColour = MakeUniformKey("uWaterColour");
constexpr UniformKey kFlowMotion = MakeUniformKey("uWaterFlow_FlowSpeedInv_YTranslate");
constexpr UniformKey kUvRotation = MakeUniformKey("uWaterUVRotationMatrix");
constexpr UniformKey kSpecularColour = MakeUniformKey("uWaterSpecularColour");
constexpr UniformKey kFoamTiling = MakeUniformKey("uWaterFoamScale");
constexpr UniformKey kShoreFoamFactor = MakeUniformKey("uWaterDepthFoam");
constexpr UniformKey kShoreFoamColour = MakeUniformKey("uWaterDepthFoamRGBA");
constexpr UniformKey kReflectionStrength = MakeUniformKey("uWaterReflectionStrength");
constexpr UniformKey kNormalStrengthReflected = MakeUniformKey("uWaterNormalMapStrengthRef");
constexpr UniformKey kNormalStrengthEnvironment = MakeUniformKey("uWaterNormalMapStrengthEnv");
constexpr UniformKey kWaterObjectShadowAtten = MakeUniformKey("uObjectShadowAtten");
constexpr UniformKey kWaterModelMatrix = MakeUniformKey("uModelMatrix");
constexpr UniformKey kCausticsMap = MakeUniformKey("uCausticsMap");
// Indexed by texture role, so the order must match WaterSurface::textures and
// SharedTextureIds::kWater.
constexpr std::array<UniformKey, 4> kTextureSamplers {
    MakeUniformKey("uWaterTextureFlow1"), MakeUniformKey("uWaterTextureFlow2"), MakeUniformKey("uWaterTextureFoam"),
    MakeUniformKey("uWaterTextureMask")};
// Light loses red fastest under water: the distances (in world units) over which each channel fades.
constexpr float kExtinction[3] {4.5f, 75.0f, 300.0f};
constexpr float kExtinctionScale = 0.0002f;
// These are compared with the pass id given to Draw; WaterSurface files its items for pass 2 under
// id 6.
constexpr uint32_t kCausticsPass = 7;
constexpr uint32_t kMapPass = 5;
constexpr uint32_t kReflectedPass = 6;
constexpr uint32_t kReadWriteAccess = 2;

// Reserves a sampler slot the first time a role is used and keeps the unit in the context, so
// later items get the same unit without another reservation. Roles 0 to 3 are the surface
// textures, 4 is the caustics map.
int32_t UnitOf(Renderer& renderer, WaterDrawContext& context, size_t role)
{
    int32_t& unit = context.units[role];
    if (unit == RenderItemDrawer::kNoTextureUnit) {
        const int32_t slot = role == WaterDrawContext::kCausticsUnit ? EffectSamplerSlot::kCaustics
                                                                     : int32_t(SharedTextureIds::kWater[role]);
        unit = renderer.ReserveSamplerSlot(slot);
    }
    return unit;
}

} // namespace

// The reference is writable and shared: a draw uploads the values as they stand at that moment, so
// whoever changes them has to restore them before other water is drawn.
std::array<float, 4>& WaterFeatureFlags()
{
    static std::array<float, 4> flags {1.0f, 1.0f, 1.0f, 1.0f};
    return flags;
}

RenderItemPtr WaterRenderItem::Create(WaterSurface* surface, uint32_t slot, const OrientedBox& worldBox, float depth,
                                      const Matrix44& model, float lift)
{
    // The memory comes from the pool or, once that is full, from the heap, which is why an item
    // must end through Release and not through delete.
    void* memory = WaterItemPool::AcquireOrAllocate("WaterRenderItem");
    auto* item = new (memory) WaterRenderItem;
    item->occlusionBounds = worldBox;
    item->viewDepth = depth;
    item->surface = surface;
    item->slot = slot;
    item->modelMatrix = model;
    // Only x and z carry the packing offset: a translation of 100 becomes 16483, while y gets just
    // the lift.
    item->modelMatrix.m[12] += kPositionOffset;
    item->modelMatrix.m[13] += lift;
    item->modelMatrix.m[14] += kPositionOffset;
    // A null surface still makes an item; its flags keep their defaults and Draw returns at once.
    if (surface != nullptr)
        item->flags = surface->state;
    return RenderItemPtr(item);
}

int32_t WaterRenderItem::PooledCount()
{
    return WaterItemPool::Count();
}

bool WaterRenderItem::IsPooled() const
{
    return WaterItemPool::Owns(this);
}

void WaterRenderItem::Release()
{
    // The destructor has to run while the memory is still the item's; after ReleaseOrFree nothing
    // may touch `this`.
    this->~WaterRenderItem();
    WaterItemPool::ReleaseOrFree(this);
}

RenderItemDrawer* WaterRenderItem::GetDrawer(Renderer& renderer) const
{
    return &renderer.WaterContext();
}

void WaterRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                           const ShaderEffectSet& effects)
{
    RenderContext* context = RenderDevice::DrawContext();
    if (renderer == nullptr || surface == nullptr || context == nullptr || slot >= PassStateTable::kPassCount)
        return;
    // An empty index buffer is never drawn: GL would read nothing, but a recorded draw still costs.
    if (surface->IndexCount() < 3 || surface->layout.indexBuffer == nullptr)
        return;
    // The readiness test has to come before `entry` is dereferenced; a slot that is not ready
    // skips this draw.
    const PassProgramSlot& programSlot = surface->programSlots[slot];
    if (!programSlot.ReadyToDraw((view.flags & RenderView::kWaitForPrograms) != 0))
        return;
    // The caller's state is const, so this surface's program, textures, blend and layout go onto a
    // copy that is released at the end.
    DrawState copy;
    copy.CopyFrom(drawState);
    ShaderProgram& program = programSlot.entry->program;
    // GL uniform locations exist only once a program is linked, so this wait has to precede the
    // uploads.
    program.WaitCompiled();
    PipelineState& pipeline = copy.MutablePipelineState();
    pipeline.program = &program;
    // `active` is the set computed for the slot's program, `effects` the one passed in for this
    // draw; the uniform groups follow the first, the fade and the blend the second.
    const ShaderEffectSet& active = programSlot.active;
    ShaderEffectRegistry& registry = renderer->Effects();
    (void)registry.ForEachActive(copy, program, active);
    WaterDrawContext& water = renderer->WaterContext();

    if (active.Has(kEffectWaterParameters)) {
        program.SetUniformVec4(kFeatureFlags, WaterFeatureFlags().data());
        // Without the transitions effect in this draw the fade is sent as 0, whatever the surface
        // holds.
        program.SetUniformFloat4(kTickFadeFoam, surface->tick, effects.Has(kEffectTransitions) ? surface->fade : 0.0f,
                                 surface->foamScale, surface->foamDepth);
        program.SetUniformVec4(kFlowMeta, surface->flowMeta.data());
        program.SetUniformVec3(kExtinctionColour, kExtinction);
        program.SetUniformFloat(kExtinctionStrength, kExtinctionScale);
        program.SetUniformVec4(kNormalBrdf, surface->normalBrdf.data());
        // The definition's own look: its colour, highlight, shore foam, reflection and flow.
        // A program leaves out what its variant does not read, and those names find no location.
        program.SetUniformVec4(kWaterColour, surface->colour.data());
        program.SetUniformVec4(kFlowMotion, surface->flowMotion.data());
        program.SetUniformMat3(kUvRotation, surface->uvRotation.data());
        program.SetUniformVec3(kSpecularColour, surface->specularColour.data());
        program.SetUniformFloat(kFoamTiling, surface->foamScale);
        program.SetUniformFloat(kShoreFoamFactor, surface->shoreFoamFactor);
        program.SetUniformVec4(kShoreFoamColour, surface->shoreFoamColour.data());
        program.SetUniformFloat(kReflectionStrength, surface->reflectionStrength);
        program.SetUniformFloat(kNormalStrengthReflected, surface->normalMapStrengths[0]);
        program.SetUniformFloat(kNormalStrengthEnvironment, surface->normalMapStrengths[1]);
        for (size_t role = 0; role < surface->textures.size(); ++role) {
            // A role can be empty, for example when the definition names no texture for it; no
            // unit is reserved for it then.
            GpuTexture* texture = surface->textures[role].Get();
            if (texture == nullptr)
                continue;
            pipeline.AddTexture(UnitOf(*renderer, water, role), texture,
                                program.GetUniformLocation(kTextureSamplers[role]), nullptr, 0);
        }
    }
    if (active.Has(kEffectSunlightDirectLighting))
        program.SetUniformFloat(kWaterObjectShadowAtten, 1.0f);
    if (passId == kCausticsPass) {
        // With the stencil effect active the program samples the map through a texture unit;
        // otherwise the map is bound as a read-write image.
        GpuTexture* map = registry.EffectAs<CausticsEffect>(kEffectCaustics).technique.causticsMap;
        if (map != nullptr) {
            if (active.Has(kEffectCausticsStencil))
                pipeline.AddTexture(UnitOf(*renderer, water, WaterDrawContext::kCausticsUnit), map,
                                    program.GetUniformLocation(kCausticsMap), nullptr, 0);
            else
                map->BindImage(*context, 0, 0, kReadWriteAccess);
        }
    }
    program.SetUniformMat4ByName(kWaterModelMatrix, modelMatrix.m, true);
    // Pass 5 draws opaque in every case and pass 6 keeps the blend it was given; passes 4 and 7
    // turn opaque when refraction is on.
    if (passId != kReflectedPass && (effects.Has(kEffectRefraction) || passId == kMapPass))
        pipeline.blend = StockStates::OpaqueBlend();
    copy.SetVertexLayout(&surface->layout);
    // GL draws with the state bound at the time of the call, so the copy is applied first. The
    // index type below has to match the surface's uint16_t indices.
    context->ApplyDrawState(copy);
    context->DrawIndexed(GL_TRIANGLES, int32_t(surface->IndexCount()), 0, GL_UNSIGNED_SHORT);
    copy.Release();
}

} // namespace hvn
