/*
 * Files a particle batch into a view's render lists and adapts the batch to the interface its
 * items draw from. Submission skips batches with nothing to show, then for each matching pass
 * narrows the slot's effects, prepares its program and packs a sort key from program and depth.
 * The items later read the same slots and emitters through the source, so both it and the batch
 * have to stay alive until the items are drawn.
 */
#include "renderer/particles/ParticleSubmission.h"

#include "models/ParticleBatch.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint8_t kParticleBothCompileFlags = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;
constexpr uint8_t kParticleKeyLayer = 0;

} // namespace

size_t ParticleBatchDrawSource::EmitterCount() const
{
    return m_batch.system.emitters.size();
}

ParticleDrawEmitter ParticleBatchDrawSource::Emitter(size_t index) const
{
    const ParticleEmitter& emitter = m_batch.system.emitters[index];
    ParticleDrawEmitter drawn;
    // A hidden emitter keeps its index and is only flagged, so indices here match those of the
    // system's emitters.
    drawn.disabled = emitter.excluded != 0;
    // A view of the emitter's own storage, valid only while that array is neither resized nor
    // freed.
    drawn.particles = std::span<const Particle>(emitter.particles.Data(), emitter.particles.Size());
    return drawn;
}

PassStateTable& ParticleBatchDrawSource::Slots()
{
    return m_batch.renderData.passes;
}

const PassStateTable& ParticleBatchDrawSource::Slots() const
{
    return m_batch.renderData.passes;
}

float ParticleBatchDepth(const ParticleBatch& batch, const RenderView& view)
{
    const BoundingBox& box = batch.bounds;
    const float x = (box.min.x + box.max.x) * 0.5f;
    const float y = (box.min.y + box.max.y) * 0.5f;
    const float z = (box.min.z + box.max.z) * 0.5f;
    const Matrix44& m = view.camera.view;
    // Only the view matrix's z terms are needed. With m[10] = 1, m[14] = 5 and the other two 0, a
    // centre at z = 10 gives 15, while z = -10 gives -5 and is raised to 0.
    return std::max(0.0f, x * m.m[2] + y * m.m[6] + z * m.m[10] + m.m[14]);
}

uint32_t SubmitParticleBatch(ParticleBatchDrawSource& source, RenderItemLists& lists, const RenderView& view,
                             const ShaderEffectSet& effects, const SortKeyServices& services)
{
    ParticleBatch& batch = source.Batch();
    if (batch.LiveParticles() == 0 || batch.bounds.IsEmpty())
        return 0;
    if ((view.ViewMask() & batch.renderData.passMask) == 0)
        return 0;
    const float depth = ParticleBatchDepth(batch, view);
    uint32_t filed = 0;
    for (const RenderPass* pass : view.Passes()) {
        const uint32_t passId = pass->Id();
        // The range test comes first because it guards both the shift and the slot index. A mask
        // of 0x14 lets through passes 2 and 4.
        if (passId >= PassStateTable::kPassCount || (batch.renderData.passMask & (1u << passId)) == 0)
            continue;
        ProgramKind kind = ProgramKind::Particle;
        if (passId == 0) {
            if (!effects.Has(kEffectTranslucentShadows))
                continue;
            kind = ProgramKind::ParticleShadow;
        }
        PassProgramSlot& slot = source.Slots()[passId];
        // The active effects are settled before Prepare, and the key is packed after both so that
        // it carries the slot's current program id.
        slot.ComputeActive(effects);
        if (services.cache != nullptr && services.particleLayout != nullptr)
            slot.Prepare(services.effectObjects, *services.cache, uint32_t(kind), *services.particleLayout,
                         int32_t(passId), kParticleBothCompileFlags);
        const RenderSortKey key = PackRenderSortKey(lists.Bucket(passId, kParticleBucket).sortMode, kParticleCategory,
                                                    slot.ProgramId(), kParticleKeyLayer, depth);
        lists.Add(key, ParticleRenderItem::Create(&source, depth), nullptr, kParticleBucket, passId);
        ++filed;
    }
    return filed;
}

} // namespace hvn
