/*
 * Draws one particle source in one pass through the renderer's particle context. Items live in
 * pooled memory: Create builds one there, and Release destroys it and hands the memory back. Draw
 * sets uniforms, textures and pipeline state on its own copy of the draw state, then expands the
 * particles into the context's vertex array, which is uploaded and drawn each time a batch closes.
 * That array belongs to the context, so a batch's vertices last only until the next batch
 * overwrites them.
 */
#include "renderer/particles/ParticleRenderItem.h"

#include "core/Clock.h"
#include "core/FrameClock.h"
#include "core/TypePool.h"
#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/Renderer.h"
#include "renderer/items/PartDrawInputs.h"
#include "renderer/particles/ParticleDrawContext.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/RenderUtilities.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "textures/TextureAtlas.h"

#include <cstring>

namespace hvn {

namespace {

using ParticleItemPool = TypePool<ParticleRenderItem, ParticleRenderItem::kPoolCapacity, void, OwnerThreadOnly>;

constexpr float kSqrt2 = 1.4142135f;
constexpr int16_t kCornerUvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

constexpr UniformKey kParticleTextureAnimationTime = MakeUniformKey("uTextureAnimationTime");
constexpr UniformKey kParticleInvSoftScale = MakeUniformKey("uParticleInvSoftScale");

} // namespace

void WriteParticleQuad(ParticleVertex* out, const Particle& particle, uint16_t atlasSlot)
{
    // Reversed by byte, not by value: on a little-endian machine 0x11223344 is read as 44 33 22 11
    // and stored as 11 22 33 44.
    uint8_t colour[4];
    std::memcpy(colour, &particle.packedColour, sizeof colour);
    // Each corner lies this far from the centre, so the particle's size is half the side: size 10
    // gives about 14.14 and a quad 20 wide.
    const float quadSize = particle.size * kSqrt2;
    // Radians to 256ths of a turn: a rotation of pi/2 gives 64, which moves corner 0 from 160 to
    // 224.
    const float turn = particle.rotation * kParticleAngleScale;
    for (int corner = 0; corner < 4; ++corner) {
        ParticleVertex& v = out[corner];
        v.position[0] = particle.position.x;
        v.position[1] = particle.position.y;
        v.position[2] = particle.position.z;
        v.quadSize[0] = quadSize;
        v.quadSize[1] = quadSize;
        for (int b = 0; b < 4; ++b)
            v.colour[b] = colour[3 - b];
        v.atlasSlot = atlasSlot;
        // Truncated toward zero, then wrapped to a byte: -8.74 gives -8, which is 248.
        const float angle = turn + kParticleCornerAngles[corner];
        // The signed step is needed because converting a negative float straight to an unsigned
        // type is undefined. The mask wraps past a full turn: 224 + 64 = 288 gives 32.
        v.cornerAngle = uint8_t(uint32_t(int32_t(angle)) & 0xFFu);
        v.cornerUv[0] = kCornerUvs[corner][0];
        v.cornerUv[1] = kCornerUvs[corner][1];
    }
}

RenderItemPtr ParticleRenderItem::Create(ParticleDrawSource* source, float depth)
{
    void* memory = ParticleItemPool::AcquireOrAllocate("ParticleRenderItem");
    auto* item = new (memory) ParticleRenderItem;
    item->source = source;
    item->viewDepth = depth;
    return RenderItemPtr(item);
}

int32_t ParticleRenderItem::PooledCount()
{
    return ParticleItemPool::Count();
}

void ParticleRenderItem::Release()
{
    // The object was built by placement new, so it is destroyed by hand before its memory goes
    // back to the pool. Nothing may touch the item afterwards.
    this->~ParticleRenderItem();
    ParticleItemPool::ReleaseOrFree(this);
}

void ParticleRenderItem::Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
                              const ShaderEffectSet& effects)
{
    RenderContext* context = RenderDevice::DrawContext();
    // The pass id is checked here because it indexes the slot table just below.
    if (renderer == nullptr || source == nullptr || passId >= PassStateTable::kPassCount || context == nullptr)
        return;
    const PassProgramSlot& slot = source->Slots()[passId];
    if (!slot.ReadyToDraw((view.flags & RenderView::kWaitForPrograms) != 0))
        return;
    ParticleDrawContext& particles = renderer->ParticleContext();
    // State changes go to a copy, so the caller's draw state reaches the next item unchanged.
    DrawState copy;
    copy.CopyFrom(drawState);
    ShaderProgram& program = slot.entry->program;
    program.WaitCompiled();
    PipelineState& pipeline = copy.MutablePipelineState();
    pipeline.program = &program;
    const ShaderEffectSet& active = slot.active;
    ShaderEffectRegistry& registry = renderer->Effects();

    // The effect object belongs to the renderer's registry, not to this source, so it is pointed
    // at this source's map before ForEachActive runs the effects.
    if (active.Has(kEffectViewportmap)) {
        program.SetUniformFloat(kParticleTextureAnimationTime, WrapTextureAnimationTime(FrameClock::Global().SecondsSinceStart()));
        registry.EffectAs<ViewportMapEffect>(kEffectViewportmap).PointAt(source->viewportMapId, MonotonicMilliseconds());
    }
    (void)registry.ForEachActive(copy, program, active);
    if (source->atlas != nullptr)
        BindTextureAtlas(pipeline, program, source->atlas->DrawBinding(), particles.atlasTextureUnit,
                         particles.atlasSettingsTextureUnit);
    if (active.Has(kEffectSoftParticles))
        program.SetUniformFloat(kParticleInvSoftScale, 1.0f / source->softParticleScale);
    // Pass 0 changes state only when the view's effects include translucent shadows. Passes 2 and
    // 4 test depth without writing it, so overlapping quads do not hide one another.
    if (passId == 0) {
        if (effects.Has(kEffectTranslucentShadows)) {
            pipeline.blend = StockStates::MultiplyRedBlend();
            pipeline.depthStencil = StockStates::DepthLequalNoWrite();
        }
    } else if (passId == 2 || passId == 4) {
        pipeline.depthStencil = StockStates::DepthTestNoWrite();
    }
    // Program, uniforms and state must be complete by now, since the first flush already draws
    // with them.
    ExpandParticleBatches(*source, particles.Vertices(),
                          [&](size_t quads) { particles.DrawBatch(*context, copy, quads); });
    copy.Release();
}

} // namespace hvn
