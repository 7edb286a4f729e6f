// Model instances on entities: CreateModelInstance plus its release beside allocating the same
// copy on the heap (target: within 1.1x); and Model::UpdateAttachedEffects of 16 emitter
// triangles and 16 effector points moved by a skinning animator, beside the world transform of
// the same posed points in a plain loop.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/Animator.h"
#include "models/AsyncTaskHandle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPointRecord.h"
#include "models/ParticleBatch.h"
#include "models/SkeletalAnimation.h"
#include "models/particles/ParticleDefinitionSet.h"

#include "AnimationBenchData.h"
#include "BenchRatio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace hvn;

// Runs two comparisons. PooledInstance and HeapCopy both copy the one shared SourceModel with
// ShareGeometry and drop the copy in the same iteration. UpdateAttached and TransformPlain each
// build their own AttachedScene, whose constructor hangs 32 point records on a model and poses an
// animator once. The first then times the whole effects update through a OneBatch finder, the
// second only the world transform of points it posed beforehand. The checks on copying and placing
// abort the process, so no figure appears for work that was not done.
constexpr uint32_t kBones = 64;
constexpr uint32_t kAttachments = 16;
constexpr int64_t kMs = 1000000;

// A model of four mesh parts, the shape of a character's body.
const Model& SourceModel()
{
    // Built on the first call and not deleted, so the returned reference stays valid for both
    // benchmarks until the process ends.
    static Model* source = [] {
        auto* model = new Model();
        model->modelId = 4242;
        for (uint16_t p = 0; p < 4; ++p)
            model->meshParts.PushBack(MeshPartRef::Create(model, uint16_t(p + 1)));
        return model;
    }();
    return *source;
}

void PooledInstance(benchmark::State& state)
{
    const Model& source = SourceModel();
    for (auto _ : state) {
        // Declared inside the loop so that its release at the closing brace is timed together with
        // the creation.
        SharedPtr<Model> instance;
        if (!CreateModelInstance(instance, source, ModelCopyMode::ShareGeometry))
            std::abort();
        benchmark::DoNotOptimize(instance.Get());
    }
}

void HeapCopy(benchmark::State& state)
{
    const Model& source = SourceModel();
    for (auto _ : state) {
        SharedPtr<Model> copy = MakeHeapShared<Model>();
        if (!copy->InitCopy(source, ModelCopyMode::ShareGeometry))
            std::abort();
        benchmark::DoNotOptimize(copy.Get());
    }
}

// Sends every record to the same batch: a call with an empty list creates it, and later calls
// return index 0 without allocating. It keeps only a reference to the definitions, so that set
// must outlive the finder.
class OneBatch final : public ParticleBatchFinder {
public:
    explicit OneBatch(ParticleDefinitionSet& definitions) : m_definitions(definitions) {}
    size_t FindParticleBatch(ParticleBatchList& batches, const ModelPointRecord&) override
    {
        if (batches.empty())
            batches.push_back(MakeHeapShared<ParticleBatch>(m_definitions));
        return 0;
    }

private:
    ParticleDefinitionSet& m_definitions;
};

// Member order matters: destruction runs in reverse, so the animator goes before the clip it was
// given, and the pool goes last.
struct AttachedScene {
    ThreadPool pool;
    SharedPtr<const AnimatedMesh> clip;
    ParticleDefinitionSet definitions;
    Model model;
    Animator animator;
    Matrix44 world;

    AttachedScene()
    {
        pool.Init(2, "AttachBench");
        clip = bench::BakedChainClip(bench::ChainSkeleton(kBones), kBones, 0.0f, pool);
        definitions.SetRuntimeDefinitions(std::vector<ParticleEmitterDefinition>(kAttachments),
                                          std::vector<ParticleEffectorDefinition>(kAttachments));
        for (uint32_t i = 0; i < kAttachments; ++i) {
            // Triangle i hangs on bone i + 1 and point i on bone i + 17, so bones 1 to 32 are
            // used, all below kBones. The attachmentId values 0 to 15 match the sixteen
            // definitions of each kind set above.
            auto triangle = MakeHeapShared<ModelPointRecord>();
            triangle->hasThreePoints = 1;
            triangle->attachmentId = i;
            for (int32_t c = 0; c < 3; ++c)
                triangle->points[c] = {float(i), float(c + 1), 0.5f, int32_t(i + 1)};
            model.triangleAttachments.PushBack(triangle);
            auto point = MakeHeapShared<ModelPointRecord>();
            point->attachmentId = i;
            point->points[0] = {0.5f, float(i), 1.0f, int32_t(i + 17)};
            model.pointAttachments.PushBack(point);
        }
        AnimationRequest request;
        request.start = 0;
        request.loopLength = 100;
        request.asset = clip;
        animator.Request(0, request);
        animator.SetActive(0, true);
        // The clock is set before Update, and nothing here moves it or updates the animator again,
        // so the iterations work on one pose.
        AnimationClock::Set(uint64_t(1150 * kMs));
        animator.Update(nullptr, nullptr);
        Matrix44::MakeTranslationMatrix(world, {100, 0, 40});
        // The figure only means something when the animator moves the points.
        BoneMap one;
        (void)one.Insert(uint16_t(1), 0);
        // The probe equals the first corner of triangle 0, which hangs on bone 1. Its shifts on
        // the three axes are summed, so a move of 0.00005 on x alone counts as no movement and
        // aborts.
        Vector3f probe {0.0f, 1.0f, 0.5f};
        animator.TransformPoint(probe, one);
        if (std::fabs(probe.x) + std::fabs(probe.y - 1.0f) + std::fabs(probe.z - 0.5f) < 1e-4f) {
            std::fprintf(stderr, "the clip does not move bone 1\n");
            std::abort();
        }
    }
    // The body runs before the members are destroyed, so the wait happens while the clip and the
    // pool still exist.
    ~AttachedScene() { AsyncTaskHandle::Wait(animator); }
};

void UpdateAttached(benchmark::State& state)
{
    AttachedScene scene;
    OneBatch finder(scene.definitions);
    ParticleBatchList batches;
    // This untimed call lets the finder create the batch, so its allocation stays out of the loop,
    // and gives the check below something to count.
    scene.model.UpdateAttachedEffects(finder, batches, scene.world, &scene.animator, {});
    if (batches.size() != 1 || batches[0]->PointSources().size() != kAttachments) {
        std::fprintf(stderr, "attachments were not placed\n");
        std::abort();
    }
    for (auto _ : state) {
        scene.model.UpdateAttachedEffects(finder, batches, scene.world, &scene.animator, {});
        benchmark::DoNotOptimize(batches[0]->PointSources().data());
    }
}

void TransformPlain(benchmark::State& state)
{
    AttachedScene scene;
    // The same 64 points, posed once up front: the loop only places them in the world.
    std::vector<Vector3f> posed;
    BoneMap groups;
    // Three corners from each of 16 triangles give 48 entries; the loop over pointAttachments adds
    // the other 16.
    for (const SharedPtr<ModelPointRecord>& record : scene.model.triangleAttachments)
        for (const ModelPoint& p : record->points) {
            // Each point follows a single bone, placed at slot 0. Without the clear, bones of
            // earlier points would stay in the map.
            groups.Clear();
            (void)groups.Insert(uint16_t(p.bone), 0);
            Vector3f v {p.x, p.y, p.z};
            scene.animator.TransformPoint(v, groups);
            posed.push_back(v);
        }
    for (const SharedPtr<ModelPointRecord>& record : scene.model.pointAttachments) {
        const ModelPoint& p = record->points[0];
        groups.Clear();
        (void)groups.Insert(uint16_t(p.bone), 0);
        Vector3f v {p.x, p.y, p.z};
        scene.animator.TransformPoint(v, groups);
        posed.push_back(v);
    }
    // Sized before timing starts, so the loop allocates nothing.
    std::vector<Vector3f> placed(posed.size());
    for (auto _ : state) {
        for (size_t i = 0; i < posed.size(); ++i)
            placed[i] = Matrix44::TransformPoint(posed[i], scene.world);
        benchmark::DoNotOptimize(placed.data());
        // Makes the compiler assume memory is read here, so the stores into placed cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ModelInstance", PooledInstance, HeapCopy);
    hvn::bench::RegisterPair("AttachedEffects16x16", UpdateAttached, TransformPlain);
    return hvn::bench::RunPairs(argc, argv);
}
