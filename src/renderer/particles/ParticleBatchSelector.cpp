#include "renderer/particles/ParticleBatchSelector.h"

#include "core/HeapShared.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <algorithm>

namespace hvn {

bool ParticleBatchSelector::DrawCompatible(const ParticleEmitterDefinition& a, const ParticleEmitterDefinition& b)
{
    return a.valueQ == b.valueQ && a.alpha == b.alpha;
}

size_t ParticleBatchSelector::FindParticleBatch(ParticleBatchList& batches, const ModelPointRecord& record)
{
    for (size_t i = 0; i < batches.size(); ++i) {
        if (!batches[i])
            continue;
        for (const ParticleEmitterState& state : batches[i]->EmitterStates()) {
            if (state.record.Get() == &record)
                return i;
        }
    }
    const std::vector<ParticleEmitterDefinition>& emitters = m_definitions.Emitters();
    // A record without a definition (none loaded yet, or an id past them) gets no emitter state
    // in any batch: the first batch does, so that asking every frame adds no batch.
    if (record.attachmentId >= emitters.size() && !batches.empty() && batches[0])
        return 0;
    if (record.attachmentId < emitters.size()) {
        const ParticleEmitterDefinition& wanted = emitters[record.attachmentId];
        for (size_t i = 0; i < batches.size(); ++i) {
            if (!batches[i])
                continue;
            const std::vector<ParticleEmitterState>& states = batches[i]->EmitterStates();
            const bool suits = std::all_of(states.begin(), states.end(), [&](const ParticleEmitterState& state) {
                return state.definition != nullptr && DrawCompatible(*state.definition, wanted);
            });
            if (suits)
                return i;
        }
    }
    batches.push_back(MakeHeapShared<ParticleBatch>(m_definitions));
    return batches.size() - 1;
}

} // namespace hvn
