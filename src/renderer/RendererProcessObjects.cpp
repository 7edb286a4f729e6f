#include "renderer/RendererProcessObjects.h"

#include <atomic>
#include <cmath>
#include <new>

namespace hvn {

namespace {

int32_t g_holders = 0;
std::atomic<uint64_t*> g_renderClock {nullptr};
BucketPool* g_sceneNodePool = nullptr;
BucketPool* g_sceneTagPool = nullptr;

BucketPool* MakePool(uint64_t buckets, uint64_t size, uint32_t flags, bool& ok)
{
    auto* pool = new (std::nothrow) BucketPool {};
    if (pool != nullptr && !pool->Init16(buckets, size, flags)) {
        // A pool that could not take its memory is not kept: the next holder tries again.
        pool->Destroy();
        delete pool;
        pool = nullptr;
    }
    if (pool == nullptr)
        ok = false;
    return pool;
}

void FreePool(BucketPool*& pool)
{
    if (pool == nullptr)
        return;
    pool->Destroy();
    delete pool;
    pool = nullptr;
}

} // namespace

bool RendererProcessObjects::Acquire()
{
    ++g_holders;
    bool ok = true;
    if (g_renderClock.load(std::memory_order_acquire) == nullptr) {
        auto* clock = new (std::nothrow) uint64_t(0);
        ok = clock != nullptr;
        g_renderClock.store(clock, std::memory_order_release);
    }
    if (g_sceneNodePool == nullptr)
        g_sceneNodePool = MakePool(kSceneNodeBuckets, kSceneNodeBucketSize, kSceneNodeFlags, ok);
    if (g_sceneTagPool == nullptr)
        g_sceneTagPool = MakePool(kSceneTagBuckets, kSceneTagBucketSize, kSceneTagFlags, ok);
    return ok && g_sceneNodePool != nullptr && g_sceneTagPool != nullptr;
}

void RendererProcessObjects::Release()
{
    if (g_holders <= 0 || --g_holders > 0)
        return;
    delete g_renderClock.exchange(nullptr, std::memory_order_acq_rel);
    FreePool(g_sceneNodePool);
    FreePool(g_sceneTagPool);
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
    if (clock == nullptr || !(frameSeconds > 0.0f))
        return;
    const double step = std::floor(double(frameSeconds) * 1e9);
    // A frame time that no clock could hold is not a frame time.
    if (!(step < 1.8e19))
        return;
    std::atomic_ref<uint64_t>(*clock).fetch_add(uint64_t(step), std::memory_order_relaxed);
}

BucketPool* RendererProcessObjects::SceneNodePool()
{
    return g_sceneNodePool;
}

BucketPool* RendererProcessObjects::SceneTagPool()
{
    return g_sceneTagPool;
}

} // namespace hvn
