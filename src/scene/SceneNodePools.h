#pragma once

#include "core/BucketPool.h"

#include <cstdint>

namespace hvn {

// The two process-wide bucket pools scene nodes come from: the nodes themselves and their flag
// bytes, kept apart so that the flags of all nodes sit together for the walks that read only
// them. Made once before the first node (the renderer's start-up holds them) and freed once the
// last holder has let go and the last node that took a bucket of either pool has come back: an
// entity kept past the shutdown (a script's subject, say) still gives its node back into live
// storage. A holder that replaces another is taken before the old one is released, so the pools
// and every node in them survive the hand-over.
//
// Main thread only.
class SceneNodePools {
public:
    static constexpr uint64_t kNodeBuckets = 15000;
    static constexpr uint64_t kNodeBucketSize = 528;
    static constexpr uint32_t kNodeFlags = kBucketPoolRegistered;
    static constexpr uint64_t kFlagBuckets = 15000;
    static constexpr uint64_t kFlagBucketSize = 1;
    static constexpr uint32_t kFlagFlags = kBucketPoolRegistered | kBucketPoolRenderer;

    // One more holder; the first creates both pools. False when a pool cannot get its storage;
    // the hold is counted all the same, so every Acquire is matched by one Release.
    static bool Acquire();
    // One holder less; the last frees both pools unless nodes of theirs are still out.
    static void Release();
    [[nodiscard]] static int32_t Holders();
    // A node took a bucket of either pool, or gave its buckets back; the pools end with the last
    // node given back once nobody holds them.
    static void NodeTaken();
    static void NodeReturned();
    [[nodiscard]] static int64_t NodesOut();

    // The pools, or null while nobody holds them.
    [[nodiscard]] static BucketPool* NodePool();
    [[nodiscard]] static BucketPool* FlagPool();
};

} // namespace hvn
