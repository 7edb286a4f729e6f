/*
 * Runs a frame's particle stepping on the pool, building the shared definitions beforehand when
 * they are missing, and hands each listed batch the box its system ended with.
 */
#include "models/particles/ParticleFrameStage.h"

#include "models/ParticleBatch.h"
#include "models/particles/ParticleDefinitionSet.h"

namespace hvn {

void ParticleFrameStage::Run(std::vector<ParticleSystem*>& systems, float dt)
{
    // A failed Load skips only the build; the systems still step this frame.
    if (m_definitions.NeedsBuild() && m_definitions.Load()) {
        m_split.Wait();
        m_definitions.BuildEmitters();
        m_definitions.BuildEffectors();
        m_definitions.FreeDecoded();
    }
    m_split.Run(m_pool, systems, dt);
}

void ParticleFrameStage::RunListedBatches(float dt)
{
    m_listed.clear();
    for (ParticleBatch* batch : m_definitions.batches) {
        batch->PlaceEffectors();
        m_listed.push_back(&batch->system);
    }
    Run(m_listed, dt);
    for (ParticleBatch* batch : m_definitions.batches)
        batch->bounds = batch->system.bounds;
}

} // namespace hvn
