#include "models/requests/AnimatedMeshRequests.h"

#include "assets/AssetObject.h"
#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "core/PeriodicYield.h"
#include "core/ThreadPool.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimationFrame.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"
#include "models/requests/AnimationCaches.h"

#include <utility>

namespace hvn {

namespace {

// Caches the request's mesh when it was built, under the entry's key.
void Retire(AnimatedMeshState& state, const KeyedRefVector<MeshBuildRequest>::Entry& entry)
{
    if (entry.reference->Built())
        state.meshCache.Put(entry.reference->Target(), entry.key);
}

void RetireFinished(AnimatedMeshState& state)
{
    size_t looked = 0;
    size_t i = 0;
    while (i < state.inFlight.Size() && looked < AnimatedMeshState::kRetirePerCall) {
        ++looked;
        if (!state.inFlight[i].reference->IsOver()) {
            ++i;
            continue;
        }
        Retire(state, state.inFlight[i]);
        state.inFlight.EraseAt(i);
    }
}

enum class BakeState : uint8_t { Running, Done, Refused };

// Polls the bake without waiting.
BakeState PollBakes(AnimatedMeshState& state)
{
    if (!state.bakes.Done())
        return BakeState::Running;
    state.baking = false;
    state.bakeAnimation.Reset();
    // A pool that is stopping drops its jobs: the frames of that range were not written.
    return state.bakes.Dropped() ? BakeState::Refused : BakeState::Done;
}

void StartBakes(AnimatedMeshState& state, const SharedPtr<const SkeletalAnimation>& animation, uint32_t frameCount,
                ThreadPool& pool)
{
    state.frames.resize(frameCount);
    state.frameLengths.resize(frameCount);
    state.bakeAnimation = animation;
    // One submission for the whole bake, with one wake-up: the ranges read the state, which
    // outlives them (its destruction waits for the batch), and nothing of the state that they
    // read or write changes while they run.
    AnimatedMeshState* baking = &state;
    pool.SubmitBatch(state.bakes, frameCount, 0, [baking](const WorkRange& range) {
        BakeFramesTask task { range.begin, range.end, baking->bakeAnimation, baking->frames.data(),
                              baking->frameLengths.data(), 1 };
        task.Run();
    });
    state.bakeRanges = state.bakes.Ranges();
    state.baking = !state.bakeRanges.empty();
    if (!state.baking)
        state.bakeAnimation.Reset();
}

// The records are decoded on the bake pool: a frame that asks for many new animations would
// otherwise decode them all.
SharedPtr<SkeletalAnimationLoad> LookUpAnimation(const AnimatedMeshContext& context, int32_t id, ThreadPool& pool)
{
    return AnimationCaches::GetSkeletalAnimation(*context.skeletalAnimations, *context.archives, id, &pool);
}

// Steps 5 to 7: the frames of the next request. Ready when they are gathered (state.framesGathered).
ArchiveStatus GatherFrames(AnimatedMeshState& state, const SequenceDefinition& definition,
                           const AnimatedMeshContext& context)
{
    ThreadPool& pool = context.bakePool != nullptr ? *context.bakePool : ThreadPool::Background();
    if (state.baking) {
        const BakeState bakes = PollBakes(state);
        if (bakes == BakeState::Running)
            return ArchiveStatus::Pending;
        if (bakes == BakeState::Refused) {
            state.frames.clear();
            state.frameLengths.clear();
            return ArchiveStatus::Pending;
        }
        SharedPtr<SkeletalAnimationLoad> load;
        if (definition.skeletalAnimationId != -1)
            load = AnimationCaches::GetSkeletalAnimation(*context.skeletalAnimations, *context.archives,
                                                         definition.skeletalAnimationId);
        state.gatheredAnimation = load ? load->animation : SharedPtr<const SkeletalAnimation>();
        state.framesGathered = true;
        return ArchiveStatus::Ready;
    }

    const size_t frameCount = definition.frameIds.Size();
    std::vector<SharedPtr<FrameSet>> sets(frameCount);
    SharedPtr<SkeletalAnimationLoad> load;
    if (frameCount != 0) {
        bool all = true;
        for (size_t i = 0; i < frameCount; ++i) {
            sets[i] = AnimationCaches::GetFrameSet(*context.frameSets, *context.archives,
                                                   int32_t(definition.frameIds[i] >> 16));
            all = all && sets[i];
        }
        if (!all)
            return ArchiveStatus::Pending;
        if (definition.skeletalAnimationId != -1) {
            load = LookUpAnimation(context, definition.skeletalAnimationId, pool);
            // An animation whose record and base are there replaces the frame list once decoded;
            // the list does not wait for one that is not there.
            if (!load
                && AnimationCaches::SkeletalDecodePending(*context.skeletalAnimations, definition.skeletalAnimationId))
                return ArchiveStatus::Pending;
        }
    } else {
        load = LookUpAnimation(context, definition.skeletalAnimationId, pool);
        if (!load)
            return ArchiveStatus::Pending;
    }

    if (frameCount != 0) {
        state.frames.assign(frameCount, {});
        state.frameLengths.assign(frameCount, 0);
        for (size_t i = 0; i < frameCount; ++i) {
            state.frames[i] = sets[i]->Frame(definition.frameIds[i] & 0xffffu);
            state.frameLengths[i] = i < definition.frameDurations.Size() ? int32_t(definition.frameDurations[i]) : 0;
        }
    }
    if (load) {
        // The frames come from the skeletal animation: one per tick, baked on the pool.
        StartBakes(state, load->animation, load->frameCount, pool);
        return ArchiveStatus::Pending;
    }
    state.gatheredAnimation.Reset();
    state.framesGathered = true;
    return ArchiveStatus::Ready;
}

} // namespace

bool AnimatedMeshHandle::Poll()
{
    if (resource) {
        if (!request)
            return true;
        if (request->IsCancelled()) {
            Reset();
            return false;
        }
        if (request->State() != AssetRequestState::Finished)
            return false;
    } else if (!request || !request->IsOver()) {
        return false;
    }
    if (request->Built())
        resource = request->Target();
    else
        resource.Reset();
    request.Reset();
    return bool(resource);
}

AnimatedMeshContext AnimatedMeshContext::Of(SequenceDefinitionManager& manager, AssetRequestQueue& queue,
                                            AnimationArchives& archives, ThreadPool* bakePool)
{
    AnimatedMeshContext context;
    context.queue = &queue;
    context.archives = &archives;
    std::vector<ResourceSet>& sets = manager.FrontEnd().resources;
    context.skeletalAnimations = sets.size() > 0 ? &sets[0] : nullptr;
    context.frameSets = sets.size() > 1 ? &sets[1] : nullptr;
    context.bakePool = bakePool;
    return context;
}

void BakeFramesTask::Run() const
{
    const SkeletalAnimation& clip = *animation;
    // Work buffers for the whole range: the curves of every transform and their cursors.
    std::vector<AnimationChannelCurves> channels(clip.curves.size());
    for (size_t t = 0; t < clip.curves.size(); ++t) {
        const std::vector<AnimCurve>& list = clip.curves[t];
        channels[t].curveCount = uint32_t(std::min<size_t>(list.size(), 3));
        for (uint32_t c = 0; c < channels[t].curveCount; ++c)
            channels[t].curves[c] = &list[c];
    }
    std::vector<AnimationChannelCursors> cursors(channels.size());
    // The bones' matrices, worked out by the range's first frame and read by the others.
    std::vector<BoneChannelFrame> boneFrames(clip.skeleton ? clip.skeleton->BoundBones().size() : 0);
    const CurveAnimationChannels view { channels, clip.variant };
    for (uint64_t i = begin; i < end; ++i) {
        SharedPtr<AnimationFrame> frame = AnimationPools::MakeFrame();
        if (frame)
            (void)frame->FromCurves(clip.skeleton, view, cursors, float(i), boneFrames);
        frames[i] = std::move(frame);
        frameLengths[i] = frameLength;
        CooperativeYield::Checkpoint();
    }
}

AnimatedMeshState::~AnimatedMeshState()
{
    // The bakes write into this state's arrays.
    bakes.Wait();
}

AnimatedMeshState& AnimatedMeshState::Of(SequenceDefinition& definition)
{
    if (!definition.animatedMeshes)
        definition.animatedMeshes = MakeHeapShared<AnimatedMeshState>();
    return static_cast<AnimatedMeshState&>(*definition.animatedMeshes);
}

ArchiveStatus RequestAnimatedMesh(SequenceDefinition& definition, const AnimatedMeshContext& context,
                                  AnimatedMeshHandle& slot, uint32_t modelKey, std::span<const BoneCentre> pointRecords)
{
    AnimatedMeshState& state = AnimatedMeshState::Of(definition);
    const uint64_t key = modelKey;
    RetireFinished(state);

    const size_t at = state.inFlight.Find(key);
    if (at < state.inFlight.Size()) {
        if (!state.inFlight[at].reference->IsOver())
            return ArchiveStatus::Pending;
        Retire(state, state.inFlight[at]);
        state.inFlight.EraseAt(at);
    }

    if (SharedPtr<AnimatedMesh> cached = state.meshCache.Find(key)) {
        slot.resource = cached;
        slot.request.Reset();
    }
    if (slot.resource || slot.request)
        return ArchiveStatus::Ready;
    if (context.queue == nullptr || context.archives == nullptr || context.frameSets == nullptr
        || context.skeletalAnimations == nullptr)
        return ArchiveStatus::Pending;

    if (!state.framesGathered && GatherFrames(state, definition, context) != ArchiveStatus::Ready)
        return ArchiveStatus::Pending;

    // A full queue would refuse the request: the gathered frames wait for the next call.
    if (!context.queue->HasRoom(MeshBuildRequest::kPriority))
        return ArchiveStatus::Pending;
    SharedPtr<AnimatedMesh> mesh = MeshBuildPools::MakeMesh();
    if (!mesh)
        return ArchiveStatus::Pending;
    SharedPtr<MeshBuildRequest> request
        = MeshBuildPools::MakeRequest(mesh, state.frames, state.frameLengths, pointRecords, state.gatheredAnimation);
    if (!request || request->BuildInput() == nullptr)
        return ArchiveStatus::Pending;
    state.frames.clear();
    state.gatheredAnimation.Reset();
    state.framesGathered = false;
    context.queue->Push(request);
    (void)state.inFlight.Insert(key, request);
    slot.resource = mesh;
    slot.request = request;
    return slot.Poll() ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

} // namespace hvn
