/*
 * Keeps emitters alive through regular refreshes and steps them across threads. An upsert finds or
 * creates an emitter by its source address and restarts its grace period; Update then ages it,
 * runs the step function, and drops it once the step reports an end or the refreshes stop. The
 * split cuts the list of systems into contiguous ranges, so no two jobs share a system as long as
 * the list holds no duplicates. Upserts change the emitter vector without a lock, so they must not
 * overlap an update of the same system.
 */
#include "models/particles/ParticleSystem.h"

#include "core/ThreadPool.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

namespace hvn {

namespace {

bool DefaultStep(ParticleEmitter& emitter, BoundingBox& box, float dt)
{
    return emitter.Update(box, dt);
}

} // namespace

ParticleSystem::ParticleSystem(ParticleEmitterStep step)
    : m_step(step != nullptr ? step : DefaultStep)
{
}

ParticleEmitter* ParticleSystem::UpsertEmitter(const SharedPtr<ParticleEmitterSource>& source, const Vector3f& p0,
                                               const Vector3f& p1, const Vector3f& p2, bool stopEmission, bool hidden)
{
    if (!source)
        return nullptr;
    const size_t before = emitters.size();
    ParticleEmitter* emitter = UpsertEmitter(source.Get(), source->definitionIndex, p0, p1, p2, stopEmission, hidden);
    // A grown vector means the emitter was just made; an existing one already follows this address
    // and keeps the reference it has.
    if (emitter != nullptr && emitters.size() != before)
        emitter->sourceRecord = source;
    return emitter;
}

ParticleEmitter* ParticleSystem::UpsertEmitter(const void* key, uint32_t definitionIndex, const Vector3f& p0,
                                               const Vector3f& p1, const Vector3f& p2, bool stopEmission, bool hidden)
{
    if (key == nullptr)
        return nullptr;
    ParticleEmitter* emitter = nullptr;
    for (ParticleEmitter& candidate : emitters) {
        if (candidate.source == key) {
            emitter = &candidate;
            break;
        }
    }
    if (emitter == nullptr) {
        if (emitters.size() >= kMaxEmitters || registry == nullptr || definitionIndex >= registry->definitions.size())
            return nullptr;
        // Appending can reallocate the vector, and Update moves emitters between slots, so a
        // returned pointer holds only until the next new emitter or update.
        emitters.emplace_back(registry->definitions[definitionIndex], registry, this, key);
        emitter = &emitters.back();
    }
    // Only ever set here: a later upsert with stopEmission false does not restart spawning.
    if (stopEmission)
        emitter->emissionStopped = 1;
    emitter->excluded = hidden ? 1 : 0;
    emitter->SetPoints(p0, p1, p2);
    emitter->active = 1;
    emitter->lifetime = emitter->age;
    return emitter;
}

void ParticleSystem::Update(float dt)
{
    bounds = BoundingBox::Empty();
    particleTotal = 0;
    size_t i = 0;
    while (i < emitters.size()) {
        ParticleEmitter& emitter = emitters[i];
        if (emitter.active == 0) {
            // An inactive emitter neither ages nor steps and adds nothing to the box, but its
            // particles still count.
            if (emitter.excluded == 0)
                particleTotal += emitter.particles.Size();
            ++i;
            continue;
        }
        emitter.age += 1;
        // An emitter last refreshed at age 10 is stepped through age 60 and dropped at 61 without
        // another step.
        if (emitter.age <= emitter.lifetime + kLifetimeGrace) {
            BoundingBox box = BoundingBox::Empty();
            if (!m_step(emitter, box, dt)) {
                if (emitter.excluded == 0) {
                    if (!box.IsEmpty()) {
                        BoundingBox::AddPoint(bounds, Vector3f { box.min.x, box.min.y, box.min.z });
                        BoundingBox::AddPoint(bounds, Vector3f { box.max.x, box.max.y, box.max.z });
                    }
                    particleTotal += emitter.particles.Size();
                }
                ++i;
                continue;
            }
        }
        // Ended: the last emitter takes this slot, and this index is visited again.
        if (i + 1 != emitters.size())
            emitters[i] = std::move(emitters.back());
        emitters.pop_back();
    }
}

void ParticleUpdateTask::Run() const
{
    for (size_t i = first; i < last; ++i)
        (*systems)[i]->Update(dt);
}

ParticleUpdateSplit::ParticleUpdateSplit(uint32_t partCount)
    : m_partCount(partCount != 0 ? partCount : std::max(4u, std::thread::hardware_concurrency()))
{
    // A plan has at most m_partCount ranges and the last stays with the caller, so every job has
    // its own slot.
    m_futures.resize(m_partCount - 1);
}

std::vector<ParticleUpdateTask> ParticleUpdateSplit::Plan(std::vector<ParticleSystem*>& systems, float dt) const
{
    const size_t n = systems.size();
    size_t parts = m_partCount;
    size_t per = 1;
    // With 4 parts, 10 systems split as [0,2), [2,4), [4,6), [6,10): the last range absorbs the
    // remainder. With 3 systems there are 3 ranges of one.
    if (n > parts)
        per = n / parts;
    else
        parts = n;
    std::vector<ParticleUpdateTask> plan;
    if (parts > 1) {
        for (size_t j = 0; j + 1 < parts; ++j)
            plan.push_back({ &systems, dt, j * per, (j + 1) * per });
        plan.push_back({ &systems, dt, (parts - 1) * per, n });
    } else {
        // An empty list still yields one range, [0,0), so Run can rely on plan.back().
        plan.push_back({ &systems, dt, 0, n });
    }
    return plan;
}

namespace {

// Waits for a job; false when the pool refused it (a pool that is stopping drops new jobs and
// their futures report a broken promise), so that its systems were never stepped.
bool JobRan(std::future<void>& future)
{
    // Covers slots never used and futures already collected, since get() leaves a future invalid;
    // a Wait after a completed Run therefore returns at once.
    if (!future.valid())
        return true;
    try {
        future.get();
    } catch (const std::future_error& error) {
        if (error.code() != std::future_errc::broken_promise)
            throw;
        return false;
    }
    return true;
}

} // namespace

void ParticleUpdateSplit::Run(ThreadPool& pool, std::vector<ParticleSystem*>& systems, float dt)
{
    const std::vector<ParticleUpdateTask> plan = Plan(systems, dt);
    for (size_t j = 0; j + 1 < plan.size(); ++j) {
        const ParticleUpdateTask task = plan[j];
        // The task is copied, but it points at the caller's list, which must stay unchanged until
        // the jobs are collected.
        m_futures[j] = pool.Submit([task] { task.Run(); });
    }
    plan.back().Run();
    // A refused job's range is stepped here instead: every system moves once a frame.
    for (size_t j = 0; j + 1 < plan.size(); ++j) {
        if (!JobRan(m_futures[j]))
            plan[j].Run();
    }
}

void ParticleUpdateSplit::Wait()
{
    for (std::future<void>& future : m_futures)
        (void)JobRan(future);
}

} // namespace hvn
