#pragma once

#include "core/BoundingBox.h"
#include "core/BucketAllocator.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"
#include "models/ModelPointRecord.h"
#include "models/RenderObject.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace hvn {

class ParticleBatch;

// A table of 32-bit values of an emitter state, its entries from the thread's bucket pools.
using ParticleTable = std::vector<int32_t, SafeBucketAllocatorSTL<int32_t>>;

// The particle state of one triangle attachment record: where its three points are in the
// world, whether they moved, and what its emitter definition gives it at the start.
struct ParticleEmitterState {
    // The record, kept alive by the state.
    SharedPtr<ModelPointRecord> record;
    const ParticleEmitterDefinition* definition = nullptr;
    ParticleDefinitionSet* definitions = nullptr;
    ParticleBatch* batch = nullptr;
    int32_t index = -1;
    Vector3f points[3];
    bool aliveThisFrame = false;
    bool moved = true;
    int32_t counter = 0;
    int32_t counterAtUpdate = 0;
    bool forced = false;
    // All three points are equal.
    bool degenerate = false;
    // The caller's flag: 1 for a hidden record.
    int32_t flag = 0;
    ParticleTable tableA;
    ParticleTable tableB;
    // Uniform in [0, 1), drawn when the state is made.
    float random = 0.0f;
};

// The particle state of one single-point attachment record: its world position and the direction
// of its point definition turned into the world.
struct ParticlePointSource {
    SharedPtr<ModelPointRecord> record;
    const ParticleEffectorDefinition* definition = nullptr;
    ParticleDefinitionSet* definitions = nullptr;
    ParticleBatch* batch = nullptr;
    Vector3f position;
    Vector3f direction;
    float value = 0.0f;
    // The value as it was at the last update.
    float previousValue = 0.0f;
};

// A render object of its own that draws the particles of model emitters sharing one definition
// set: each emitter state drives one emitter of the batch's particle system, and each point
// source places one effector in it. It stays listed with its definition set for as long as it
// lives, which is how the frame finds the systems to step. Main thread only, apart from the
// system's step on a pool worker while the main thread waits.
class ParticleBatch final : public RenderObject {
public:
    // The passes a batch draws in: 0, 2 and 4.
    static constexpr uint32_t kPassMask = 0x15;

    explicit ParticleBatch(ParticleDefinitionSet& definitions);
    ParticleBatch(const ParticleBatch&) = delete;
    ParticleBatch& operator=(const ParticleBatch&) = delete;
    ~ParticleBatch() override;

    // A batch holds at most this many emitter states and as many point sources.
    static constexpr uint32_t kMaxRecords = 4096;

    // Lists the batch with its definition set unless it is listed already.
    void Register();

    // Refreshes the emitter state of a triangle record with its world points, making the state
    // first when the batch has none for the record (and room: kMaxRecords). A record whose id
    // has no emitter definition gets no state. The system's emitter of the record follows: made
    // when missing, moved to the points, hidden by a flag other than 0, kept alive for this frame.
    void UpdateEmitter(const SharedPtr<ModelPointRecord>& record, const Vector3f& p0, const Vector3f& p1,
                       const Vector3f& p2, bool force, int32_t flag);
    // The point source of a single-point record, made when the batch has none for it (null when
    // the batch is full or the record's id has no point definition).
    ParticlePointSource* FindOrAddPointSource(const SharedPtr<ModelPointRecord>& record);
    // Puts every point source into the system as a placed effector (its definition, position
    // and the x and z of its world direction), before the system steps.
    void PlaceEffectors();
    // Particles the system held after its last step, hidden emitters left out.
    [[nodiscard]] uint64_t LiveParticles() const { return system.particleTotal; }
    // Whether the definition set has both emitter and point definitions.
    [[nodiscard]] bool HasDefinitions() const;
    // Sizes a table of an emitter state: the same count zeroes it, 0 frees it, an empty table
    // gets `count` zeroed entries; a table of another size is left as it is.
    static void SizeTable(ParticleTable& table, uint32_t count);

    [[nodiscard]] const std::vector<ParticleEmitterState>& EmitterStates() const { return m_emitters; }
    [[nodiscard]] const std::vector<ParticlePointSource>& PointSources() const { return m_points; }

    BoundingBox bounds = BoundingBox::Empty();
    PassRenderData renderData;
    // The particles of the batch's emitters, keyed by the records of the emitter states (which
    // the states keep alive), with the definition set's registry.
    ParticleSystem system;
    ParticleDefinitionSet* definitions;
    // Depths of the particles at the last sort.
    float nearestDepth = 3.4028235e38f;
    float farthestDepth = -3.4028235e38f;

private:
    std::vector<ParticleEmitterState> m_emitters;
    std::vector<ParticlePointSource> m_points;
};

// The renderer's particle batches with the references that keep them.
using ParticleBatchList = std::vector<SharedPtr<ParticleBatch>>;

// How models reach the renderer's choice of batch for an emitter (the renderer sits above the
// models and installs its own). Main thread.
class ParticleBatchFinder {
public:
    virtual ~ParticleBatchFinder() = default;
    // The index in batches of the batch for a triangle record: the one that already holds its
    // emitter state, else one whose emitters all suit the record's emitter definition, else a
    // new batch appended to the list. Never fails.
    [[nodiscard]] virtual size_t FindParticleBatch(ParticleBatchList& batches, const ModelPointRecord& record) = 0;
};

// One entry of a caller's sorted list of hidden attachments: a record whose visibility key is
// present with a flag that is not 0 is hidden.
struct HiddenAttachment {
    int32_t key = 0;
    uint8_t flag = 0;
};

} // namespace hvn
