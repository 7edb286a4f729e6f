#pragma once
// Particle batches filed into a view's render lists: one ParticleRenderItem per pass of the view
// the batch draws in, under the program its slot prepares for the effects that pass allows.

#include "renderer/items/RenderSortKeys.h"
#include "renderer/particles/ParticleRenderItem.h"

#include <cstdint>

namespace hvn {

class ParticleBatch;
class RenderItemLists;
class RenderView;

// A particle batch as the particle items draw it: the emitters of its system (a hidden emitter
// is drawn disabled) with the batch's own program slots. The batch must outlive the items filed
// with this source. Main thread only.
class ParticleBatchDrawSource final : public ParticleDrawSource {
public:
    explicit ParticleBatchDrawSource(ParticleBatch& batch) : m_batch(batch) {}

    [[nodiscard]] size_t EmitterCount() const override;
    [[nodiscard]] ParticleDrawEmitter Emitter(size_t index) const override;
    [[nodiscard]] PassStateTable& Slots() override;
    [[nodiscard]] const PassStateTable& Slots() const override;

    [[nodiscard]] ParticleBatch& Batch() const { return m_batch; }

private:
    ParticleBatch& m_batch;
};

// Particles are blended back to front with the other see-through items.
inline constexpr uint32_t kParticleBucket = 2;
// The category byte of particle items: after model parts (2), before terrain (4).
inline constexpr uint8_t kParticleCategory = 3;

// The view depth a batch sorts by: that of the centre of its bounds, none below 0.
[[nodiscard]] float ParticleBatchDepth(const ParticleBatch& batch, const RenderView& view);

// Files the batch's items for the passes of the view it draws in (its pass mask): the lit pass 4
// and the reflection pass 2 with the particle program, the shadow pass 0 with the particle shadow
// program only while the view draws translucent shadows (a shadow map would otherwise take every
// quad as a solid square). Each slot narrows to the view's effects and is prepared when the
// services have a cache and the particle layout. A batch without live particles files nothing.
// Answers the items filed. `source` draws the batch and must outlive the lists' items.
uint32_t SubmitParticleBatch(ParticleBatchDrawSource& source, RenderItemLists& lists, const RenderView& view,
                             const ShaderEffectSet& effects, const SortKeyServices& services);

} // namespace hvn
