#pragma once

#include <cstdint>
#include <vector>

#include "models/particles/ParticleSystem.h"

namespace hvn {

class ParticleDefinitionSet;
class ThreadPool;

// The frame's particle work, before anything draws: while the runtime definitions do not exist,
// load them and, once loaded, build both tables and free the decoded records (after every update
// job has finished, since the jobs read the tables); then step every system on the pool and wait.
// Main thread only.
class ParticleFrameStage {
public:
    ParticleFrameStage(ParticleDefinitionSet& definitions, ThreadPool& pool, uint32_t partCount = 0)
        : m_definitions(definitions), m_pool(pool), m_split(partCount)
    {
    }

    void Run(std::vector<ParticleSystem*>& systems, float dt);
    // Run over the systems of every batch listed with the definition set: each batch first
    // places its point sources as effectors, and takes its system's box as its bounds after.
    void RunListedBatches(float dt);

    [[nodiscard]] ParticleDefinitionSet& Definitions() { return m_definitions; }
    // Systems stepped by the last RunListedBatches.
    [[nodiscard]] size_t SteppedSystems() const { return m_listed.size(); }

private:
    ParticleDefinitionSet& m_definitions;
    ThreadPool& m_pool;
    ParticleUpdateSplit m_split;
    // Reused every frame.
    std::vector<ParticleSystem*> m_listed;
};

} // namespace hvn
