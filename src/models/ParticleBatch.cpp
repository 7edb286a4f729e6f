/*
 * Turns model attachment records into the emitters and effectors of one particle system.
 * Construction prepares the pass data, gives the system its registry and lists the batch with its
 * definition set; destruction unlists it, so the set must outlive the batch. Updating a triangle
 * record reaches the system at once. A point source is only found or made here, and its placement
 * reaches the system when PlaceEffectors runs, so that call belongs after the sources change and
 * before the step.
 */
#include "models/ParticleBatch.h"

#include "models/particles/ThreadRandom.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>
#include <cstddef>

namespace hvn {

namespace {

// The shader features of the three passes a batch draws in: passes 4, 0 and 2 (the last one clips).
constexpr uint8_t kMainPassEffects[] = { 55, 71, 93, 50, 28, 29, 31, 32, 33, 34, 46, 53, 60, 92, 7, 95, 48, 65 };
constexpr uint8_t kDepthPassEffects[] = { 55, 71 };
constexpr uint8_t kReflectionPassEffects[] = { 55, 71, 28, 93, 50, 46, 53, 7, 78, 65 };

// The render-data flag that makes the pass sets carry the material feature.
constexpr uint64_t kMaterialEffectFlag = 0x1;
constexpr uint64_t kInitialFlags = 0x2;

} // namespace

ParticleBatch::ParticleBatch(ParticleDefinitionSet& definitions)
    : RenderObject(RenderFlag::kMarked | RenderFlag::kUnfiltered | RenderFlag::kAnimated)
    , definitions(&definitions)
{
    renderData.flags = kInitialFlags;
    struct PassEffects {
        uint32_t pass;
        const uint8_t* ids;
        size_t count;
    };
    const PassEffects sets[] = {
        { 4, kMainPassEffects, sizeof kMainPassEffects },
        { 0, kDepthPassEffects, sizeof kDepthPassEffects },
        { 2, kReflectionPassEffects, sizeof kReflectionPassEffects },
    };
    for (const PassEffects& set : sets) {
        ShaderEffectSet& effects = renderData.passes[set.pass].allowed;
        effects = ShaderEffectSet::FromIdList(set.ids, set.count);
        // FromIdList has just replaced the whole set, so the material feature is decided
        // afterwards. With the initial flags 0x2, bit 0x1 is unset and the feature is cleared in
        // all three passes.
        if ((renderData.flags & kMaterialEffectFlag) != 0)
            effects.Set(kEffectKV8Material);
        else
            effects.Clear(kEffectKV8Material);
    }
    renderData.passMask = kPassMask;
    system.registry = &definitions.Registry();
    Register();
}

ParticleBatch::~ParticleBatch()
{
    renderData.Clear();
    // A destroyed batch must not stay listed: the set would hand it out again.
    Vector<ParticleBatch*>& batches = definitions->batches;
    for (size_t i = 0; i < batches.Size(); ++i) {
        if (batches[i] == this) {
            // Later entries move down one place, which keeps the remaining batches in their order.
            for (size_t k = i + 1; k < batches.Size(); ++k)
                batches[k - 1] = batches[k];
            batches.PopBack();
            break;
        }
    }
}

void ParticleBatch::Register()
{
    for (ParticleBatch* batch : definitions->batches) {
        if (batch == this)
            return;
    }
    definitions->batches.PushBack(this);
}

} // namespace hvn

namespace hvn {

namespace {

bool SamePoint(const Vector3f& a, const Vector3f& b)
{
    // Exact comparison: the smallest change counts as a move, and a NaN coordinate never equals
    // itself.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

} // namespace

bool ParticleBatch::HasDefinitions() const
{
    return !definitions->Emitters().empty() && !definitions->Effectors().empty();
}

void ParticleBatch::SizeTable(ParticleTable& table, uint32_t count)
{
    if (count == table.size()) {
        std::fill(table.begin(), table.end(), 0);
    } else if (count == 0) {
        // Swapping with an empty temporary gives the storage back, where clear() would keep the
        // capacity.
        ParticleTable().swap(table);
    } else if (table.empty()) {
        table.assign(count, 0);
    }
}

void ParticleBatch::UpdateEmitter(const SharedPtr<ModelPointRecord>& record, const Vector3f& p0, const Vector3f& p1,
                                  const Vector3f& p2, bool force, int32_t flag)
{
    ParticleEmitterState* state = nullptr;
    // Records are matched by address, not by attachment id, so two records with the same id get
    // separate states.
    for (ParticleEmitterState& candidate : m_emitters) {
        if (candidate.record.Get() == record.Get()) {
            state = &candidate;
            break;
        }
    }
    if (state == nullptr) {
        // Tested only after the search, so a full batch still refreshes the records it already
        // holds.
        if (m_emitters.size() >= kMaxRecords)
            return;
        // An id past the definitions names nothing to emit.
        const std::vector<ParticleEmitterDefinition>& emitters = definitions->Emitters();
        if (!record || record->attachmentId >= emitters.size())
            return;
        const ParticleEmitterDefinition& definition = emitters[record->attachmentId];
        ParticleEmitterState& made = m_emitters.emplace_back();
        made.record = record;
        // Points into the definition set's own vector, which must not reallocate or shrink while
        // the state lives.
        made.definition = &definition;
        made.definitions = definitions;
        made.batch = this;
        made.random = UniformRandomFloat();
        SizeTable(made.tableA, uint32_t(definition.list1.size()));
        std::copy(definition.list1.begin(), definition.list1.end(), made.tableA.begin());
        const size_t countB = definition.list2.size();
        // One table holds both lists, told apart by sign for non-negative entries: list2 is stored
        // plus one, list3 as its complement. With list2 {0, 3} and list3 {0, 2} the table becomes
        // 1, 4, -1, -3, so even a zero entry shows which list it came from.
        SizeTable(made.tableB, uint32_t(countB + definition.list3.size()));
        for (size_t i = 0; i < countB; ++i)
            made.tableB[i] = definition.list2[i] + 1;
        for (size_t i = 0; i < definition.list3.size(); ++i)
            made.tableB[countB + i] = ~definition.list3[i];
        state = &made;
    }

    // Force only raises the mark; a later call without it leaves the state forced.
    if (force)
        state->forced = true;
    state->flag = flag;
    const Vector3f points[3] = { p0, p1, p2 };
    for (int i = 0; i < 3; ++i) {
        // A new state starts with moved set, so it counts as moved even if its points equal the
        // defaults. Nothing in this method resets the mark.
        if (!SamePoint(state->points[i], points[i])) {
            state->points[i] = points[i];
            state->moved = true;
        }
    }
    state->aliveThisFrame = true;
    // Two equal pairs are enough, as the third equality follows from them.
    state->degenerate = SamePoint(p0, p1) && SamePoint(p1, p2);
    state->counterAtUpdate = state->counter;
    // The state holds the record, so its address keys the emitter for as long as the state lives.
    (void)system.UpsertEmitter(record.Get(), record->attachmentId, p0, p1, p2, false, flag != 0);
}

void ParticleBatch::PlaceEffectors()
{
    // Effector i always mirrors point source i; resizing first also drops effectors beyond the
    // current sources.
    system.effectors.resize(m_points.size());
    for (size_t i = 0; i < m_points.size(); ++i) {
        const ParticlePointSource& source = m_points[i];
        ParticleEffector& effector = system.effectors[i];
        effector.definition = source.definition;
        effector.position = source.position;
        effector.directionX = source.direction.x;
        effector.directionZ = source.direction.z;
    }
}


// The returned pointer goes into a vector that may reallocate, so use it before the next source is
// added.
ParticlePointSource* ParticleBatch::FindOrAddPointSource(const SharedPtr<ModelPointRecord>& record)
{
    for (ParticlePointSource& source : m_points) {
        if (source.record.Get() == record.Get())
            return &source;
    }
    if (m_points.size() >= kMaxRecords)
        return nullptr;
    const std::vector<ParticleEffectorDefinition>& effectors = definitions->Effectors();
    if (!record || record->attachmentId >= effectors.size())
        return nullptr;
    ParticlePointSource& made = m_points.emplace_back();
    made.record = record;
    made.definition = &effectors[record->attachmentId];
    made.definitions = definitions;
    made.batch = this;
    return &made;
}

} // namespace hvn
