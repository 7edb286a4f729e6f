/*
 * Counts the renderers that share one heap-allocated render clock and the scene node pools,
 * creating the clock on the first hold and deleting it on the last release. The clock is published
 * through an atomic pointer, and its value is read and advanced through atomic_ref, while the
 * holder count is a plain integer.
 */
#include "renderer/RendererProcessObjects.h"

#include "scene/SceneNodePools.h"

#include <atomic>
#include <cmath>
#include <new>

namespace hvn {

namespace {

int32_t g_holders = 0;
std::atomic<uint64_t*> g_renderClock {nullptr};

} // namespace

bool RendererProcessObjects::Acquire()
{
    ++g_holders;
    bool ok = true;
    // If the allocation fails, the pointer stays null and the next Acquire tries again.
    if (g_renderClock.load(std::memory_order_acquire) == nullptr) {
        auto* clock = new (std::nothrow) uint64_t(0);
        ok = clock != nullptr;
        g_renderClock.store(clock, std::memory_order_release);
    }
    // Every hold of ours is one hold of the scene pools, so the counts stay paired.
    if (!SceneNodePools::Acquire())
        ok = false;
    return ok;
}

void RendererProcessObjects::Release()
{
    // A release without a hold is ignored, so the count cannot go below zero.
    if (g_holders <= 0)
        return;
    SceneNodePools::Release();
    if (--g_holders > 0)
        return;
    delete g_renderClock.exchange(nullptr, std::memory_order_acq_rel);
}

int32_t RendererProcessObjects::Holders()
{
    return g_holders;
}

const uint64_t* RendererProcessObjects::RenderClock()
{
    return g_renderClock.load(std::memory_order_acquire);
}

uint64_t RendererProcessObjects::RenderClockNanoseconds()
{
    uint64_t* clock = g_renderClock.load(std::memory_order_acquire);
    return clock != nullptr ? std::atomic_ref<uint64_t>(*clock).load(std::memory_order_relaxed) : 0;
}

void RendererProcessObjects::AdvanceRenderClock(float frameSeconds)
{
    uint64_t* clock = g_renderClock.load(std::memory_order_acquire);
    // Written as a negated comparison so that a NaN, which fails every comparison, returns here
    // too.
    if (clock == nullptr || !(frameSeconds > 0.0f))
        return;
    // A frame of 0.5 s adds 500000000. The bound below stays under 2^64, about 1.84e19, because
    // converting a larger double to uint64_t is undefined.
    const double step = std::floor(double(frameSeconds) * 1e9);
    // A frame time that no clock could hold is not a frame time.
    if (!(step < 1.8e19))
        return;
    std::atomic_ref<uint64_t>(*clock).fetch_add(uint64_t(step), std::memory_order_relaxed);
}

BucketPool* RendererProcessObjects::SceneNodePool()
{
    return SceneNodePools::NodePool();
}

BucketPool* RendererProcessObjects::SceneTagPool()
{
    return SceneNodePools::FlagPool();
}

} // namespace hvn
