#pragma once

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "assets/LockedPayload.h"
#include "core/SharedPtr.h"
#include "models/AnimatedMesh.h"
#include "models/KeyframeChannels.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class AnimationFrame;
class SkeletalAnimation;
class ThreadPool;

// What a mesh build reads: the mesh to fill, the animation's frames with their lengths, the
// model's bone centres and the skeletal animation (empty when none). The job holds the mutex for
// the whole build; Cancel only tries it.
class MeshBuildInput final : public LockedPayload {
public:
    SharedPtr<AnimatedMesh> mesh;
    std::vector<SharedPtr<const AnimationFrame>> frames;
    std::vector<int32_t> frameLengths;
    std::vector<BoneCentre> pointRecords;
    SharedPtr<const SkeletalAnimation> skeletalAnimation;
};

// The published result of a mesh build: the built mesh.
class MeshBuildOutput final : public AssetObject {
public:
    explicit MeshBuildOutput(SharedPtr<AnimatedMesh> built) : mesh(std::move(built)) {}
    SharedPtr<AnimatedMesh> mesh;
};

// The asset request of kind 0: builds an AnimatedMesh from an animation's frames (or its
// skeletal animation) for one model. Its payload is the MeshBuildInput; Finish publishes the
// finished mesh as Target(). Main thread, except what the queue hands to the job.
class MeshBuildRequest final : public AssetRequest {
public:
    static constexpr int32_t kPriority = 512;

    // Takes an input from its pool and fills it: the mesh, the frames (moved out of `frames`,
    // which is left empty), a copy of the frame lengths and of the bone centres, the animation.
    MeshBuildRequest(int32_t priority, SharedPtr<AnimatedMesh> mesh, std::vector<SharedPtr<const AnimationFrame>>& frames,
                     std::span<const int32_t> frameLengths, std::span<const BoneCentre> pointRecords,
                     SharedPtr<const SkeletalAnimation> skeletalAnimation);
    ~MeshBuildRequest() override;

    // Sets cancelled; when no job holds the input, also drops the target, the input and what the
    // input holds. Never waits.
    void Cancel() override;
    // NotFound without an input; else Ready with the input as the job input.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    // Takes the built mesh as the target; a cancelled request drops the target and the input.
    [[nodiscard]] SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_buildInput.Get(); }

    [[nodiscard]] const SharedPtr<AnimatedMesh>& Target() const { return m_target; }
    [[nodiscard]] MeshBuildInput* BuildInput() const { return m_buildInput.Get(); }
    // Finished (state 6) or cancelled.
    [[nodiscard]] bool IsOver() const
    {
        return IsCancelled() || State() == AssetRequestState::Finished;
    }
    // Over without a failure, with a ready target.
    [[nodiscard]] bool Built() const
    {
        return !IsCancelled() && Failure() == AssetFailure::None && m_target && m_target->IsReady();
    }

private:
    SharedPtr<AnimatedMesh> m_target;
    SharedPtr<MeshBuildInput> m_buildInput;
};

// The job of kind 0: runs AnimatedMesh::Build under the input's mutex and publishes a
// MeshBuildOutput. It never answers Pending or NotFound: no input, no mesh or a build that could
// not finish give an empty output (the request then fails with no data).
class MeshBuildJob final : public AssetJob {
public:
    MeshBuildJob() = default;
    explicit MeshBuildJob(SharedPtr<MeshBuildInput> input, ThreadPool* pool = nullptr);

    [[nodiscard]] int32_t Kind() const override { return AssetKind::kMeshBuild; }
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;

private:
    ThreadPool* m_pool = nullptr;
};

struct MeshBuildPools {
    // A new request from the pool of 96 (the heap beyond). Main thread.
    [[nodiscard]] static SharedPtr<MeshBuildRequest> MakeRequest(SharedPtr<AnimatedMesh> mesh,
                                                                 std::vector<SharedPtr<const AnimationFrame>>& frames,
                                                                 std::span<const int32_t> frameLengths,
                                                                 std::span<const BoneCentre> pointRecords,
                                                                 SharedPtr<const SkeletalAnimation> skeletalAnimation);
    // An empty mesh from the pool of 4,096 (the heap beyond). Any thread.
    [[nodiscard]] static SharedPtr<AnimatedMesh> MakeMesh();
    [[nodiscard]] static int32_t RequestCount();
    [[nodiscard]] static int32_t InputCount();
    [[nodiscard]] static int32_t MeshCount();
};

} // namespace hvn
