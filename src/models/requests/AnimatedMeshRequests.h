#pragma once

#include "archive/ArchiveStatus.h"
#include "core/KeyedRefVector.h"
#include "core/LruCache.h"
#include "core/SharedPtr.h"
#include "core/ThreadPool.h"
#include "definitions/ResourceCaches.h"
#include "models/AnimatedMesh.h"
#include "models/KeyframeChannels.h"
#include "models/requests/MeshBuildRequest.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class AnimationArchives;
class AnimationFrame;
class AssetRequestQueue;
class SequenceDefinition;
class SequenceDefinitionManager;
class SkeletalAnimation;

// A caller's hold on an animated mesh: the mesh once there is one, and the build request while
// it is under way. Main thread.
class AnimatedMeshHandle {
public:
    // Settles the handle against its request and tells whether it holds a mesh: a mesh without a
    // request is held; a cancelled request drops both; an unfinished one is not held yet; a
    // finished one leaves its target when it was built (else nothing) and is dropped.
    [[nodiscard]] bool Poll();
    void Reset()
    {
        resource.Reset();
        request.Reset();
    }

    SharedPtr<AnimatedMesh> resource;
    SharedPtr<MeshBuildRequest> request;
};

// What the animated-mesh requests of sequences work with; borrowed. `skeletalAnimations` and
// `frameSets` are the sequence manager's resource sets 0 and 1.
struct AnimatedMeshContext {
    AssetRequestQueue* queue = nullptr;
    AnimationArchives* archives = nullptr;
    ResourceSet* skeletalAnimations = nullptr;
    ResourceSet* frameSets = nullptr;
    // Bakes skeletal animations; null: the process-wide background pool.
    ThreadPool* bakePool = nullptr;

    // The two caches of the manager.
    [[nodiscard]] static AnimatedMeshContext Of(SequenceDefinitionManager& manager, AssetRequestQueue& queue,
                                                AnimationArchives& archives, ThreadPool* bakePool = nullptr);
};

// Samples the ticks [begin, end) of a skeletal animation into frames of length frameLength,
// written at those indices. Any thread; the arrays are sized beforehand and only this task
// writes its range.
struct BakeFramesTask {
    uint64_t begin = 0;
    uint64_t end = 0;
    SharedPtr<const SkeletalAnimation> animation;
    SharedPtr<const AnimationFrame>* frames = nullptr;
    int32_t* frameLengths = nullptr;
    int32_t frameLength = 1;

    void Run() const;
};

// The animated meshes of one sequence: the finished meshes of the last 16 model keys, the builds
// under way by key, the frames gathered for the next build and the bakes running for it. Kept by
// the sequence; its destruction waits for the bakes. Main thread, except the bakes.
class AnimatedMeshState final : public DerivedResource {
public:
    static constexpr int32_t kCachedMeshes = 16;
    static constexpr size_t kRetirePerCall = 6;

    AnimatedMeshState() { inFlight.Reserve(16); }
    ~AnimatedMeshState() override;
    AnimatedMeshState(const AnimatedMeshState&) = delete;
    AnimatedMeshState& operator=(const AnimatedMeshState&) = delete;

    // The state of the sequence, made on first use.
    [[nodiscard]] static AnimatedMeshState& Of(SequenceDefinition& definition);

    LruCache<AnimatedMesh, 16> meshCache { kCachedMeshes };
    KeyedRefVector<MeshBuildRequest> inFlight;
    std::vector<SharedPtr<const AnimationFrame>> frames;
    std::vector<int32_t> frameLengths;
    // The latest bake: one batch of tick ranges on the pool, writing `frames` and `frameLengths`
    // from `bakeAnimation`; `baking` until the main thread has seen it done.
    JobBatch bakes;
    bool baking = false;
    SharedPtr<const SkeletalAnimation> bakeAnimation;
    // Frames are gathered (or baked) and wait for a request.
    bool framesGathered = false;
    SharedPtr<const SkeletalAnimation> gatheredAnimation;
    // The tick ranges of the latest bake, one per task.
    std::vector<WorkRange> bakeRanges;
};

// Ready when the handle now holds a mesh or its request (the caller polls the handle), Pending
// while nothing usable exists yet; never waits. `pointRecords` are the model's bone centres; the
// model key picks the cached mesh. Main thread.
[[nodiscard]] ArchiveStatus RequestAnimatedMesh(SequenceDefinition& definition, const AnimatedMeshContext& context,
                                                AnimatedMeshHandle& slot, uint32_t modelKey,
                                                std::span<const BoneCentre> pointRecords);

} // namespace hvn
