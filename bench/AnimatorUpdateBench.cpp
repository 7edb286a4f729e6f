// Animators each frame: Animator::Update of 64 bones in the middle of a base asset crossfade
// beside the same bones sampled and skinned from one clip without a crossfade (target: within
// 2.5x); and the main thread's Model::UpdateAnimationFrame for 2,000 drawn models of two
// animated parts each beside a plain loop over the same parts that only reserves their pose
// buffers (target: within 2x). That loop starts no update, while each model's start hands its
// animator's update to the pool: a third pair puts UpdateAnimationFrame beside a plain loop that
// does the same work by hand (reserve, stamp, join the animator's last update and submit the next
// one to the same pool), which shows what the frame's own bookkeeping costs over the hand-over.
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/SkeletalAnimation.h"

#include "AnimationBenchData.h"
#include "BenchRatio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kBones = 64;
constexpr uint32_t kModels = 2000;
constexpr int64_t kMs = 1000000;

struct Clips {
    ThreadPool pool;
    SharedPtr<const Skeleton> skeleton;
    SharedPtr<const AnimatedMesh> walk;
    SharedPtr<const AnimatedMesh> idle;

    Clips()
    {
        pool.Init(4, "AnimatorBench");
        skeleton = bench::ChainSkeleton(kBones);
        walk = bench::BakedChainClip(skeleton, kBones, 0.0f, pool);
        idle = bench::BakedChainClip(skeleton, kBones, 1.0f, pool);
    }
};

Clips& TheClips()
{
    static Clips clips;
    return clips;
}

AnimationRequest Play(const SharedPtr<const AnimatedMesh>& asset, int64_t start)
{
    AnimationRequest request;
    request.start = start;
    request.loopLength = 100;
    request.asset = asset;
    return request;
}

void UpdateMidCrossfade(benchmark::State& state)
{
    Animator animator;
    animator.Request(0, Play(TheClips().walk, 0));
    animator.SetActive(0, true);
    AnimationClock::Set(uint64_t(1000 * kMs));
    animator.Update(nullptr, nullptr);
    animator.Request(0, Play(TheClips().idle, 1000 * kMs));
    animator.Update(nullptr, nullptr);
    // Half way through the 0.3 s change, held there.
    AnimationClock::Set(uint64_t(1150 * kMs));
    for (auto _ : state) {
        animator.Update(nullptr, nullptr);
        benchmark::DoNotOptimize(animator.skinning.Skinning().data());
    }
}

void SampleOneClip(benchmark::State& state)
{
    BakedAssetSource source;
    source.Configure(Play(TheClips().walk, 0));
    SkinningNode node;
    node.source = &source;
    AnimationClock::Set(uint64_t(1150 * kMs));
    for (auto _ : state) {
        node.Update(nullptr, nullptr);
        benchmark::DoNotOptimize(node.Skinning().data());
    }
}

// 2,000 models of two parts with three bone slots, one animator per model.
struct Scene {
    std::vector<std::unique_ptr<Model>> models;
    std::vector<std::unique_ptr<Animator>> animators;

    Scene()
    {
        for (uint32_t i = 0; i < kModels; ++i) {
            auto model = std::make_unique<Model>();
            for (int p = 0; p < 2; ++p) {
                model->meshParts.PushBack(MeshPartRef::Create(model.get(), uint16_t(2)));
                model->meshParts[model->meshParts.Size() - 1]->geometry->boneSlotCount = 3;
            }
            auto animator = std::make_unique<Animator>();
            model->BindAsyncTask(animator.get());
            models.push_back(std::move(model));
            animators.push_back(std::move(animator));
        }
    }
    ~Scene()
    {
        for (auto& animator : animators)
            AsyncTaskHandle::Wait(*animator);
    }
};

void UpdateAnimationFrames(benchmark::State& state)
{
    Scene scene;
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (auto& model : scene.models)
            model->UpdateAnimationFrame(frame, uint64_t(frame) * 16 * kMs);
    }
}

void PlainPartLoop(benchmark::State& state)
{
    Scene scene;
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (auto& model : scene.models) {
            for (MeshPartRef& meshPart : model->meshParts) {
                meshPart->pose.Reserve(meshPart->geometry->boneSlotCount, 4 * uint64_t(meshPart->geometry->labelSlotCount), 0);
                meshPart->animationFrameStamp = int32_t(frame);
            }
        }
        benchmark::ClobberMemory();
    }
}

// The same work as UpdateAnimationFrame written out: the pose reserves and stamps, then per
// animator the join of its previous update and the submission of this frame's to the process
// pool, with no fade, world matrix or per-part start checks.
void PlainPartLoopWithStarts(benchmark::State& state)
{
    Scene scene;
    uint32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        for (size_t i = 0; i < scene.models.size(); ++i) {
            Model& model = *scene.models[i];
            for (MeshPartRef& meshPart : model.meshParts) {
                meshPart->pose.Reserve(meshPart->geometry->boneSlotCount, 4 * uint64_t(meshPart->geometry->labelSlotCount), 0);
                meshPart->animationFrameStamp = int32_t(frame);
            }
            Animator* animator = scene.animators[i].get();
            animator->lastFrameId = int32_t(frame);
            if (animator->task.valid())
                animator->task.get();
            animator->task = ThreadPool::Instance().Submit([animator] { animator->Update(nullptr, nullptr); });
        }
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("AnimatorCrossfade64", UpdateMidCrossfade, SampleOneClip);
    hvn::bench::RegisterPair("UpdateAnimationFrame2000", UpdateAnimationFrames, PlainPartLoop);
    hvn::bench::RegisterPair("UpdateAnimationFrameStarts2000", UpdateAnimationFrames, PlainPartLoopWithStarts);
    return hvn::bench::RunPairs(argc, argv);
}
