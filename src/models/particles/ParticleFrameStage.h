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

private:
    ParticleDefinitionSet& m_definitions;
    ThreadPool& m_pool;
    ParticleUpdateSplit m_split;
};

} // namespace hvn
