#pragma once
// Particle systems: each holds emitters that are stepped once per frame, drops the ones that have
// ended and keeps a bounding box and particle total over the ones that remain.

#include "core/BoundingBox.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"

#include <cstdint>
#include <future>
#include <span>
#include <vector>

namespace hvn {

class ThreadPool;

struct ParticleEmitterDefinition;
struct ParticleEffectorDefinition;
class ParticleSystem;
class TileQuery;

// One live particle. Channels are the four colour bytes as floats (0..255); the packed colour is
// channel 3 << 24 | channel 2 << 16 | channel 1 << 8 | channel 0.
struct Particle {
    Vector3f position;
    float w = 0.0f;
    Vector3f direction;
    float speed = 0.0f;
    // The emitter's box extends by the size on each side of the position.
    float size = 0.0f;
    float age = 0.0f;
    float lifetime = 0.0f;
    float angularSpeed = 0.0f;
    // channel[3], channel[2], channel[1], channel[0] in memory order.
    float channel3 = 0.0f;
    float channel2 = 0.0f;
    float channel1 = 0.0f;
    float channel0 = 0.0f;
    float rotation = 0.0f;  // radians in [0, 2 pi)
    uint32_t packedColour = 0;
    uint8_t colourFading = 0;  // channels 3..1 still fade
    uint8_t alphaFading = 0;   // channel 0 still fades
    uint8_t velocityChanged = 0;
};

// A force of the registry's table, per second: target 0 pushes the direction, 1 the position.
struct ParticleForce {
    Vector3f vector;
    int32_t target = 0;
};

// An effector placed in a system: its definition, position and the x and z of its direction
// (the y comes from the definition).
struct ParticleEffector {
    const ParticleEffectorDefinition* definition = nullptr;
    Vector3f position;
    float directionX = 0.0f;
    float directionZ = 0.0f;
};

// What new emitters take from the renderer: the tile query (null: no level culling), the emitter
// definition table and the global force table. Read-only while systems update.
struct ParticleRegistry {
    TileQuery* tileQuery = nullptr;
    std::span<const ParticleEmitterDefinition> definitions;
    std::vector<ParticleForce> forces;
};

// What a model keeps for one particle emitter of its mesh: the index of the emitter's definition
// in the registry's table. Its address keys the emitter that follows it in a system.
struct ParticleEmitterSource {
    uint32_t definitionIndex = 0;
};

// One emitter of a system, bound to a source triangle that its owner refreshes every frame.
// `age` counts the system's updates and `lifetime` holds the count at the last refresh. Up to
// 128 particles live inside the emitter; more take a heap buffer (doubling).
struct ParticleEmitter {
    // Spawning stops for good at this many particles plus one.
    static constexpr size_t kParticleLimit = 2048;
    static constexpr size_t kInlineParticles = 128;
    // The longest integration step; longer frames are cut into steps of this length.
    static constexpr float kSubStep = 0.02f;

    // The address of the record the emitter follows (its key in the system), and the reference
    // that keeps that record alive while the emitter exists (emitters made by an upsert).
    const void* source = nullptr;
    SharedPtr<ParticleEmitterSource> sourceRecord;
    const ParticleEmitterDefinition* definition = nullptr;
    const ParticleRegistry* registry = nullptr;
    const ParticleSystem* system = nullptr;
    TileQuery* tileQuery = nullptr;
    // Floor heights of levels 0..3 at the emitter's tile, then the ceiling.
    int32_t heights[5] = { 0, 0, 0, 0, 0 };
    uint8_t levelPending = 0;
    int32_t level = -1;
    Vector3f points[3];
    Vector3f centre;
    Vector3f normal;
    uint8_t active = 1;
    uint8_t sourceChanged = 1;
    int32_t age = 0;
    int32_t lifetime = 0;
    uint8_t emissionStopped = 0;
    uint8_t sourceDegenerate = 0;
    SmallVector<Particle, kInlineParticles> particles;
    // Neither counted nor bounded by its system (the hidden flag).
    uint8_t excluded = 0;
    SmallVector<uint32_t, 4> forceIndices;
    // Effector definition ids: id + 1 for the first list, ~id for the second.
    SmallVector<int32_t, 4> effectorEntries;
    float spawnAccumulator = 0.0f;
    float yawBase = 0.0f;
    float yawRange = 0.0f;
    float pitchBase = 0.0f;
    float pitchRange = 0.0f;

    ParticleEmitter() = default;
    // A new emitter of `definition`: its lists copied in, the accumulator drawn from the calling
    // thread's generator, the tile query taken from the registry, the source changed.
    ParticleEmitter(const ParticleEmitterDefinition& definition, const ParticleRegistry* registry,
                    const ParticleSystem* system, const void* source);

    // Stores the source triangle; a changed point sets sourceChanged, three equal points set
    // sourceDegenerate (and clear it otherwise).
    void SetPoints(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2);

    // Advances the emitter by dt seconds in steps of at most 0.02 s: spawns, ages, drags and
    // accelerates, applies effectors and forces, moves, culls by level, sizes, fades and spins
    // its particles, and writes their box (empty when there are none). dt <= 0 only refreshes a
    // pending level and leaves the box alone. Never ends an emitter: answers false. Touches only
    // this emitter; reads its definition, system effectors and registry forces.
    [[nodiscard]] bool Update(BoundingBox& box, float dt);

private:
    void QueryLevel();
    void Spawn(const ParticleEmitterDefinition& def, float h);
    void SpawnOne(const ParticleEmitterDefinition& def);
    void ApplyEffectors(float h);
    void CullByLevel(const ParticleEmitterDefinition& def);
};

// The per-emitter step a system runs; ParticleEmitter::Update unless a test or tool puts its own.
using ParticleEmitterStep = bool (*)(ParticleEmitter& emitter, BoundingBox& box, float dt);

// Any thread may update a system, one thread at a time.
class ParticleSystem {
public:
    // Emitters run this many updates past their lifetime before they are dropped regardless.
    static constexpr int32_t kLifetimeGrace = 50;

    // An upsert makes no emitter past this many.
    static constexpr size_t kMaxEmitters = 4096;

    explicit ParticleSystem(ParticleEmitterStep step = nullptr);

    // The emitter following `source` (found by address) refreshed for this frame, made first when
    // the system has none and holds fewer than kMaxEmitters: it takes the registry's definition
    // at the source's index, the registry's tile query and a shared reference to the source.
    // Then: a stop flag stops its emission for good, the hidden flag is stored, changed points
    // replace the old ones (and mark the source changed), it becomes active, three equal points
    // make it degenerate, and its refresh count takes its update count. Null, changing nothing,
    // without a source, without a registry or definition at that index for a new emitter, or at
    // the limit. Main thread only, never while the system updates.
    ParticleEmitter* UpsertEmitter(const SharedPtr<ParticleEmitterSource>& source, const Vector3f& p0,
                                   const Vector3f& p1, const Vector3f& p2, bool stopEmission, bool hidden);
    // The same for a source whose owner keeps it alive for as long as the system holds its
    // emitter: `key` is its address and `definitionIndex` its definition in the registry.
    ParticleEmitter* UpsertEmitter(const void* key, uint32_t definitionIndex, const Vector3f& p0, const Vector3f& p1,
                                   const Vector3f& p2, bool stopEmission, bool hidden);

    // Resets the box and the total, steps every active emitter once and removes the ones that
    // ended, moving the last emitter into the freed slot.
    void Update(float dt);

    BoundingBox bounds = BoundingBox::Empty();
    uint64_t particleTotal = 0;
    std::vector<ParticleEmitter> emitters;
    // The placed effectors the emitters' effector entries name; read-only while systems update.
    std::vector<ParticleEffector> effectors;
    // Where upserted emitters take their definitions, tile query and forces (borrowed).
    const ParticleRegistry* registry = nullptr;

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
// by a worker once Run returns. A job the pool refuses (it is stopping) has its range stepped by
// the calling thread. Main thread only.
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
