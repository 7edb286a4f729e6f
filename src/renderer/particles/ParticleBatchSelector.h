#pragma once

#include "models/ParticleBatch.h"

#include <cstddef>

namespace hvn {

class ParticleDefinitionSet;

// The renderer's choice of particle batch for a model's emitter: batches share their draws, so
// an emitter joins a batch whose emitters all draw with the same material state. Main thread.
class ParticleBatchSelector final : public ParticleBatchFinder {
public:
    explicit ParticleBatchSelector(ParticleDefinitionSet& definitions) : m_definitions(definitions) {}

    // The batch already holding the record's emitter state; else the first batch whose emitter
    // states all suit the record's emitter definition (DrawCompatible); else a new batch over
    // the renderer's definitions, appended. A record without a definition (they are still
    // loading, or its id is past them) takes the first batch when there is one.
    [[nodiscard]] size_t FindParticleBatch(ParticleBatchList& batches, const ModelPointRecord& record) override;

    // Two emitter definitions draw alike when they share their texture (value Q) and alpha.
    [[nodiscard]] static bool DrawCompatible(const ParticleEmitterDefinition& a, const ParticleEmitterDefinition& b);

private:
    ParticleDefinitionSet& m_definitions;
};

} // namespace hvn
