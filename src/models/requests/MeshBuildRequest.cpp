/*
 * Builds animated meshes through the asset queue. MakeRequest creates a request that fills a
 * MeshBuildInput, Process passes that same object to the job, Execute builds the mesh in place and
 * wraps it in an output, and Finish publishes it as the target. The input is the state both sides
 * share, guarded by its mutex: the job keeps it locked while building, and Cancel empties the
 * input only when it can get the lock.
 */
#include "models/requests/MeshBuildRequest.h"

#include "assets/AssetPoolSizes.h"
#include "core/PooledShared.h"
#include "models/AnimationFrame.h"
#include "models/SkeletalAnimation.h"
#include "models/requests/AnimationCaches.h"

namespace hvn {

namespace {

struct MeshBuildRequestPoolTag;
struct MeshBuildInputPoolTag;
struct MeshBuildJobPoolTag;
struct MeshBuildOutputPoolTag;
struct AnimatedMeshPoolTag;

using RequestBlock = PoolControlBlock<MeshBuildRequest, AnimationPoolSize::kMeshBuildRequest, MeshBuildRequestPoolTag>;
using InputBlock = PoolControlBlock<MeshBuildInput, AssetPoolSize::kMeshBuildInput, MeshBuildInputPoolTag>;
using MeshBlock = PoolControlBlock<AnimatedMesh, AnimationPoolSize::kAnimatedMesh, AnimatedMeshPoolTag>;

// The caller must hold the input's mutex. The input itself lives on without a mesh, which Execute
// takes as nothing to build.
void ReleaseInputData(MeshBuildInput& input)
{
    input.mesh.Reset();
    input.frames = {};
    input.frameLengths = {};
    input.pointRecords = {};
    input.skeletalAnimation.Reset();
}

} // namespace

MeshBuildRequest::MeshBuildRequest(int32_t priority, SharedPtr<AnimatedMesh> mesh,
                                   std::vector<SharedPtr<const AnimationFrame>>& frames,
                                   std::span<const int32_t> frameLengths, std::span<const BoneCentre> pointRecords,
                                   SharedPtr<const SkeletalAnimation> skeletalAnimation)
    : AssetRequest(AssetKind::kMeshBuild, priority)
    , m_buildInput(MakePooledShared<MeshBuildInput, AssetPoolSize::kMeshBuildInput, MeshBuildInputPoolTag>())
{
    // Without an input the caller's frames stay in its vector, and Process later answers NotFound.
    if (!m_buildInput)
        return;
    MeshBuildInput& input = *m_buildInput;
    input.mesh = std::move(mesh);
    input.frames = std::move(frames);
    // The standard does not promise that a moved-from vector is empty, so the clear makes it
    // certain.
    frames.clear();
    // Copied because a span owns nothing and the job may run after the caller's arrays are gone.
    input.frameLengths.assign(frameLengths.begin(), frameLengths.end());
    input.pointRecords.assign(pointRecords.begin(), pointRecords.end());
    input.skeletalAnimation = std::move(skeletalAnimation);
}

MeshBuildRequest::~MeshBuildRequest() = default;

void MeshBuildRequest::Cancel()
{
    // A refused push leaves this request the input's only holder: the helper keeps it alive until
    // its mutex is unlocked.
    (void)ReleaseLockedPayload(m_buildInput, [this](MeshBuildInput& input) {
        m_target.Reset();
        ReleaseInputData(input);
    });
    // Runs whether or not the lock was obtained. If a job was holding the input, Finish sees the
    // cancelled state and drops the target and the input then.
    AssetRequest::Cancel();
}

ArchiveStatus MeshBuildRequest::Process(ArchiveStore*, ConfigDefinitions*)
{
    if (!m_buildInput)
        return ArchiveStatus::NotFound;
    // Shared, not copied, so a job that starts after a cancel finds the input already emptied.
    m_jobInput = m_buildInput;
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> MeshBuildRequest::CreateJob()
{
    return MakePooledShared<MeshBuildJob, AssetPoolSize::kMeshBuildJob, MeshBuildJobPoolTag>();
}

SharedPtr<AssetObject> MeshBuildRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    // The job found no mesh or could not finish the build: the target stays as it was.
    if (!jobOutput)
        return jobOutput;
    if (IsCancelled()) {
        m_target.Reset();
        m_buildInput.Reset();
        return jobOutput;
    }
    // The cast relies on MeshBuildJob publishing no other type than MeshBuildOutput.
    m_target = StaticRefCast<MeshBuildOutput>(jobOutput)->mesh;
    return jobOutput;
}

MeshBuildJob::MeshBuildJob(SharedPtr<MeshBuildInput> input, ThreadPool* pool) : m_pool(pool)
{
    // The member belongs to the base class, so the initialiser list cannot set it.
    m_input = std::move(input);
}

ArchiveStatus MeshBuildJob::Execute(AssetJobScheduler*)
{
    // Cleared first, so that each early return below leaves an empty output and not one from an
    // earlier run.
    m_output.Reset();
    if (!m_input)
        return ArchiveStatus::Ready;
    auto& input = static_cast<MeshBuildInput&>(*m_input);
    // Held until the method returns, so Cancel cannot empty the input in the middle of a build.
    std::lock_guard lock(input.Mutex());
    // The mesh is gone when a cancel released the input before this job got the lock.
    if (!input.mesh)
        return ArchiveStatus::Ready;
    // Local copies: the build reads them while the request may drop its own after a cancel.
    std::vector<SharedPtr<const AnimationFrame>> frames = input.frames;
    std::vector<int32_t> lengths = input.frameLengths;
    if (!input.mesh->Build(frames, lengths, input.pointRecords, input.skeletalAnimation, m_pool))
        return ArchiveStatus::Ready;
    // The output pool borrows the job pool's size constant, but its own tag keeps the two pools
    // apart. The output shares the mesh that was built in place.
    m_output = MakePooledShared<MeshBuildOutput, AssetPoolSize::kMeshBuildJob, MeshBuildOutputPoolTag>(input.mesh);
    return ArchiveStatus::Ready;
}

SharedPtr<MeshBuildRequest> MeshBuildPools::MakeRequest(SharedPtr<AnimatedMesh> mesh,
                                                        std::vector<SharedPtr<const AnimationFrame>>& frames,
                                                        std::span<const int32_t> frameLengths,
                                                        std::span<const BoneCentre> pointRecords,
                                                        SharedPtr<const SkeletalAnimation> skeletalAnimation)
{
    return MakePooledShared<MeshBuildRequest, AnimationPoolSize::kMeshBuildRequest, MeshBuildRequestPoolTag>(
        MeshBuildRequest::kPriority, std::move(mesh), frames, frameLengths, pointRecords, std::move(skeletalAnimation));
}

SharedPtr<AnimatedMesh> MeshBuildPools::MakeMesh()
{
    return MakePooledShared<AnimatedMesh, AnimationPoolSize::kAnimatedMesh, AnimatedMeshPoolTag>();
}

int32_t MeshBuildPools::RequestCount()
{
    // RequestBlock has to name the same type, size and tag as MakeRequest does, or this would
    // count a different pool. The same holds for InputBlock with the request's constructor and for
    // MeshBlock with MakeMesh.
    return RequestBlock::Pool::Count();
}

int32_t MeshBuildPools::InputCount()
{
    return InputBlock::Pool::Count();
}

int32_t MeshBuildPools::MeshCount()
{
    return MeshBlock::Pool::Count();
}

} // namespace hvn
