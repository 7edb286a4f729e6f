#pragma once
// Particle systems: each holds emitters that are stepped once per frame, drops the ones that have
// ended and keeps a bounding box and particle total over the ones that remain.

#include "core/BoundingBox.h"
#include "core/Vector3f.h"

#include <cstdint>
#include <future>
#include <vector>

namespace hvn {

class ThreadPool;

struct Particle {
    Vector3f position;
    Vector3f velocity;
    float age = 0.0f;
};

// One emitter of a system. `age` and `lifetime` count updates.
struct ParticleEmitter {
    uint8_t active = 1;
    int32_t age = 0;
    int32_t lifetime = 0;
    // Neither counted nor bounded by its system.
    uint8_t excluded = 0;
    std::vector<Particle> particles;

    // Advances the emitter by dt seconds. Answers true when the emitter has ended; otherwise
    // fills `box` with its particles' bounds, leaving it empty when it has none.
    //
    // FIXME: spawning, moving and colliding particles are not written yet; until they are, an
    // emitter keeps the particles it has and bounds them, and ends only by age.
    [[nodiscard]] bool Update(BoundingBox& box, float dt);
};

// The per-emitter step a system runs; ParticleEmitter::Update unless a test or tool puts its own.
using ParticleEmitterStep = bool (*)(ParticleEmitter& emitter, BoundingBox& box, float dt);

// Any thread may update a system, one thread at a time.
class ParticleSystem {
public:
    // Emitters run this many updates past their lifetime before they are dropped regardless.
    static constexpr int32_t kLifetimeGrace = 50;

    explicit ParticleSystem(ParticleEmitterStep step = nullptr);

    // Resets the box and the total, steps every active emitter once and removes the ones that
    // ended, moving the last emitter into the freed slot.
    void Update(float dt);

    BoundingBox bounds = BoundingBox::Empty();
    uint64_t particleTotal = 0;
    std::vector<ParticleEmitter> emitters;

private:
    ParticleEmitterStep m_step;
};

// Updates systems [first, last) of a list in index order; what one pool job runs.
struct ParticleUpdateTask {
    std::vector<ParticleSystem*>* systems = nullptr;
    float dt = 0.0f;
    size_t first = 0;
    size_t last = 0;

    void Run() const;
};

// Steps every system once per frame, split over a pool: parts - 1 jobs take equal contiguous
// ranges and the calling thread takes the rest, then waits for every job, so no system is touched
// by a worker once Run returns. Main thread only.
class ParticleUpdateSplit {
public:
    // partCount 0 takes max(4, hardware threads).
    explicit ParticleUpdateSplit(uint32_t partCount = 0);

    void Run(ThreadPool& pool, std::vector<ParticleSystem*>& systems, float dt);
    // Waits for every job of the last Run (Run already does; kept for callers that rebuild data
    // the jobs read).
    void Wait();

    [[nodiscard]] uint32_t PartCount() const { return m_partCount; }
    // The ranges Run hands to jobs (first..last-1) and to the calling thread (last), for n systems.
    [[nodiscard]] std::vector<ParticleUpdateTask> Plan(std::vector<ParticleSystem*>& systems, float dt) const;

private:
    uint32_t m_partCount;
    // One per job, reused every frame.
    std::vector<std::future<void>> m_futures;
};

} // namespace hvn
