#include "models/particles/ParticleSystem.h"

#include "core/ThreadPool.h"
#include "models/particles/ParticleDefinitionSet.h"

#include <algorithm>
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
    ParticleEmitter* emitter = nullptr;
    for (ParticleEmitter& candidate : emitters) {
        if (candidate.source == source.Get()) {
            emitter = &candidate;
            break;
        }
    }
    if (emitter == nullptr) {
        if (emitters.size() >= kMaxEmitters || registry == nullptr
            || source->definitionIndex >= registry->definitions.size())
            return nullptr;
        emitters.emplace_back(registry->definitions[source->definitionIndex], registry, this, source.Get());
        emitter = &emitters.back();
        emitter->sourceRecord = source;
    }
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
            if (emitter.excluded == 0)
                particleTotal += emitter.particles.Size();
            ++i;
            continue;
        }
        emitter.age += 1;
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
    m_futures.resize(m_partCount - 1);
}

std::vector<ParticleUpdateTask> ParticleUpdateSplit::Plan(std::vector<ParticleSystem*>& systems, float dt) const
{
    const size_t n = systems.size();
    size_t parts = m_partCount;
    size_t per = 1;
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
        plan.push_back({ &systems, dt, 0, n });
    }
    return plan;
}

void ParticleUpdateSplit::Run(ThreadPool& pool, std::vector<ParticleSystem*>& systems, float dt)
{
    const std::vector<ParticleUpdateTask> plan = Plan(systems, dt);
    for (size_t j = 0; j + 1 < plan.size(); ++j) {
        const ParticleUpdateTask task = plan[j];
        m_futures[j] = pool.Submit([task] { task.Run(); });
    }
    plan.back().Run();
    Wait();
}

void ParticleUpdateSplit::Wait()
{
    for (std::future<void>& future : m_futures) {
        if (future.valid())
            future.get();
    }
}

} // namespace hvn
