/*
 * Keeps two shared bucket pools alive by two counts, the holders and the nodes still out. Acquire
 * builds whichever pool is absent, and Release or NodeReturned frees both, depending on which
 * brings the last count to zero. The state is plain globals without locking.
 */
#include "scene/SceneNodePools.h"

#include <new>

namespace hvn {

namespace {

int32_t g_holders = 0;
int64_t g_nodesOut = 0;
BucketPool* g_nodePool = nullptr;
BucketPool* g_flagPool = nullptr;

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

void FreePoolsWhenUnused()
{
    // Both counts must be zero. With one holder and two nodes out, Release keeps the pools and the
    // second NodeReturned frees them.
    if (g_holders > 0 || g_nodesOut > 0)
        return;
    FreePool(g_nodePool);
    FreePool(g_flagPool);
}

} // namespace

bool SceneNodePools::Acquire()
{
    ++g_holders;
    bool ok = true;
    if (g_nodePool == nullptr)
        g_nodePool = MakePool(kNodeBuckets, kNodeBucketSize, kNodeFlags, ok);
    // Each pool is tested by itself, so an Acquire after a partial failure builds just the one
    // that is absent.
    if (g_flagPool == nullptr)
        g_flagPool = MakePool(kFlagBuckets, kFlagBucketSize, kFlagFlags, ok);
    return ok && g_nodePool != nullptr && g_flagPool != nullptr;
}

void SceneNodePools::Release()
{
    if (g_holders <= 0 || --g_holders > 0)
        return;
    FreePoolsWhenUnused();
}

void SceneNodePools::NodeTaken()
{
    ++g_nodesOut;
}

void SceneNodePools::NodeReturned()
{
    if (g_nodesOut > 0)
        --g_nodesOut;
    FreePoolsWhenUnused();
}

int64_t SceneNodePools::NodesOut()
{
    return g_nodesOut;
}

int32_t SceneNodePools::Holders()
{
    return g_holders;
}

BucketPool* SceneNodePools::NodePool()
{
    return g_nodePool;
}

BucketPool* SceneNodePools::FlagPool()
{
    return g_flagPool;
}

} // namespace hvn
