// Model emitters to drawn particles: a triangle record fed into a batch drives an emitter of the
// batch's system, the frame stage steps every listed batch on the pool (point sources placed as
// effectors first), the batch's items go into the blended bucket of the passes it draws in, and
// an emitter no longer fed is dropped after its grace, so the batch runs dry.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/ThreadPool.h"
#include "models/Model.h"
#include "models/ParticleBatch.h"
#include "models/particles/ParticleFrameStage.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/RenderListsDrawTarget.h"
#include "renderer/particles/ParticleBatchSelector.h"
#include "renderer/particles/ParticleSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "shaders/ShaderEffectId.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// One emitter definition spawning 100 particles a second of size 4 that live 10 s and move 1
// unit a second along the triangle's normal, and one effector definition.
class ParticleBatchFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<ParticleEmitterDefinition> emitters(1);
        ParticleEmitterDefinition& e = emitters[0];
        e.rateMin = e.rateMax = 100.0f;
        e.lifetimeMin = e.lifetimeMax = 10.0f;
        e.sizeMin = e.sizeMax = 4.0f;
        e.speedMin = e.speedMax = 1.0f;
        std::vector<ParticleEffectorDefinition> effectors(1);
        effectors[0].direction[1] = 2.0f;
        definitions.SetRuntimeDefinitions(std::move(emitters), std::move(effectors));
        pool.Init(3, "ParticleBatchFrameTest");
    }
    void TearDown() override { pool.Shutdown(); }

    // A triangle around (x, 50, z) in the model, and a point record.
    void AddRecords(float x, float z, int32_t key)
    {
        auto triangle = MakeHeapShared<ModelPointRecord>();
        triangle->hasThreePoints = 1;
        triangle->attachmentId = 0;
        triangle->modelId = key;
        triangle->points[0] = {x, 50.0f, z, -1};
        triangle->points[1] = {x + 10.0f, 50.0f, z, -1};
        triangle->points[2] = {x, 50.0f, z + 10.0f, -1};
        model.triangleAttachments.PushBack(triangle);
        auto point = MakeHeapShared<ModelPointRecord>();
        point->attachmentId = 0;
        point->points[0] = {x, 60.0f, z, -1};
        model.pointAttachments.PushBack(point);
    }

    ParticleDefinitionSet definitions;
    ParticleBatchSelector selector {definitions};
    ParticleBatchList batches;
    Model model;
    Matrix44 world;
    ThreadPool pool;
};

TEST_F(ParticleBatchFrameTest, AFedRecordDrivesOneEmitterThatTheFrameStageSteps)
{
    AddRecords(0.0f, 1000.0f, 1);
    ParticleFrameStage stage(definitions, pool, 4);
    for (int frame = 0; frame < 5; ++frame) {
        model.UpdateParticleEmitters(selector, batches, world, {});
        stage.RunListedBatches(0.1f);
    }
    ASSERT_EQ(batches.size(), 1u);
    ParticleBatch& batch = *batches[0];
    ASSERT_EQ(batch.system.emitters.size(), 1u) << "one emitter per record, refreshed in place";
    const ParticleEmitter& emitter = batch.system.emitters[0];
    EXPECT_EQ(emitter.source, model.triangleAttachments[0].Get());
    EXPECT_EQ(emitter.age, 5) << "stepped once a frame";
    EXPECT_EQ(stage.SteppedSystems(), 1u);
    // 100 a second for 0.5 s, plus the accumulator's random start below 1.
    EXPECT_GE(batch.LiveParticles(), 49u);
    EXPECT_LE(batch.LiveParticles(), 51u);
    EXPECT_EQ(batch.LiveParticles(), emitter.particles.Size());
    // The batch's bounds are its system's box: particles on the triangle, size 4 around them.
    ASSERT_FALSE(batch.bounds.IsEmpty());
    EXPECT_EQ(batch.bounds.min.x, batch.system.bounds.min.x);
    EXPECT_GE(batch.bounds.min.z, 1000.0f - 4.0f);
    EXPECT_LE(batch.bounds.max.z, 1010.0f + 4.0f);
    // The point source stands in the system as an effector at its world position.
    ASSERT_EQ(batch.system.effectors.size(), 1u);
    EXPECT_EQ(batch.system.effectors[0].definition, &definitions.Effectors()[0]);
    EXPECT_EQ(batch.system.effectors[0].position.y, 60.0f);
    EXPECT_EQ(batch.system.effectors[0].position.z, 1000.0f);
}

TEST_F(ParticleBatchFrameTest, HiddenEmittersStepButAreNotCounted)
{
    AddRecords(0.0f, 1000.0f, 7);
    ParticleFrameStage stage(definitions, pool, 4);
    const HiddenAttachment hidden[] = {{7, 1}};
    model.UpdateParticleEmitters(selector, batches, world, hidden);
    stage.RunListedBatches(0.5f);
    ASSERT_EQ(batches.size(), 1u);
    const ParticleBatch& batch = *batches[0];
    ASSERT_EQ(batch.system.emitters.size(), 1u);
    EXPECT_EQ(batch.system.emitters[0].excluded, 1);
    EXPECT_GE(batch.system.emitters[0].particles.Size(), 49u);
    EXPECT_EQ(batch.LiveParticles(), 0u);
    EXPECT_TRUE(batch.bounds.IsEmpty());
}

// What an effect that finished sees: it stops feeding its model, its emitter lives on for the
// grace of 50 updates and is then dropped, and the batch has nothing left alive.
TEST_F(ParticleBatchFrameTest, AnEmitterNoLongerFedIsDroppedAfterItsGrace)
{
    AddRecords(0.0f, 1000.0f, 1);
    ParticleFrameStage stage(definitions, pool, 4);
    model.UpdateParticleEmitters(selector, batches, world, {});
    stage.RunListedBatches(0.02f);
    ASSERT_EQ(batches.size(), 1u);
    const ParticleBatch& batch = *batches[0];
    for (int update = 2; update <= ParticleSystem::kLifetimeGrace; ++update)
        stage.RunListedBatches(0.02f);
    ASSERT_EQ(batch.system.emitters.size(), 1u) << "still within its grace";
    EXPECT_GT(batch.LiveParticles(), 0u);
    stage.RunListedBatches(0.02f);
    EXPECT_TRUE(batch.system.emitters.empty());
    EXPECT_EQ(batch.LiveParticles(), 0u);
}

TEST_F(ParticleBatchFrameTest, BatchesThatGoLeaveTheStage)
{
    ParticleFrameStage stage(definitions, pool, 4);
    {
        AddRecords(0.0f, 1000.0f, 1);
        model.UpdateParticleEmitters(selector, batches, world, {});
        stage.RunListedBatches(0.1f);
        EXPECT_EQ(stage.SteppedSystems(), 1u);
        batches.clear();
    }
    stage.RunListedBatches(0.1f);
    EXPECT_EQ(stage.SteppedSystems(), 0u);
}

struct ParticleSubmissionView {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;
    std::deque<ParticleBatchDrawSource> sources;

    explicit ParticleSubmissionView(std::initializer_list<uint32_t> ids, ShaderEffectSet viewEffects = {})
        : effects(viewEffects)
    {
        LookDownZ(view);
        for (uint32_t id : ids) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
    }
    ~ParticleSubmissionView() { lists.ReleaseAll(); }

    [[nodiscard]] size_t PassTotal(uint32_t pass) const
    {
        size_t n = 0;
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
            n += lists.Bucket(pass, b).entries.size();
        return n;
    }
};

// Items go into bucket 2 (blended, back to front) of passes 2 and 4, and of the shadow pass 0
// only while the view draws translucent shadows; never into a pass the batch does not draw in.
TEST_F(ParticleBatchFrameTest, ItemsGoIntoTheBlendedBucketOfThePassesTheBatchDrawsIn)
{
    AddRecords(0.0f, 1000.0f, 1);
    ParticleFrameStage stage(definitions, pool, 4);
    model.UpdateParticleEmitters(selector, batches, world, {});
    stage.RunListedBatches(0.2f);
    ASSERT_EQ(batches.size(), 1u);
    ParticleBatch& batch = *batches[0];
    ASSERT_GT(batch.LiveParticles(), 0u);

    ShaderEffectSet translucent;
    translucent.Set(kEffectTranslucentShadows);
    struct Case {
        ShaderEffectSet effects;
        uint32_t expectedItems;
        size_t shadowItems;
    };
    const Case cases[] = {
        {ShaderEffectSet {}, 2, 0},
        {translucent, 3, 1},
    };
    for (const Case& c : cases) {
        ParticleSubmissionView v({0, 2, 3, 4, 5, 9}, c.effects);
        RenderListsDrawTarget target(v.lists, v.settings, v.view, v.effects);
        target.SetParticleSources(&v.sources);
        EXPECT_EQ(target.DrawAttached(batch), 0);
        EXPECT_EQ(target.DrawAttached(batch), 0) << "a batch is filed once per view";
        EXPECT_EQ(target.ParticleItems(), c.expectedItems);
        ASSERT_EQ(v.sources.size(), 1u);
        EXPECT_EQ(&v.sources[0].Batch(), &batch);
        EXPECT_EQ(v.lists.Bucket(0, kParticleBucket).entries.size(), c.shadowItems);
        for (uint32_t pass : {2u, 4u}) {
            ASSERT_EQ(v.lists.Bucket(pass, kParticleBucket).entries.size(), 1u) << "pass " << pass;
            const RenderItemEntry& entry = v.lists.Bucket(pass, kParticleBucket).entries[0];
            auto* item = dynamic_cast<ParticleRenderItem*>(entry.item);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->source, &v.sources[0]);
            // Bucket 2 sorts depth descending: category, then the complement of the depth.
            const float depth = ParticleBatchDepth(batch, v.view);
            EXPECT_NEAR(depth, 1005.0f, 10.0f);
            EXPECT_EQ(entry.key, PackRenderSortKey(1, kParticleCategory, 0, 0, depth)) << "pass " << pass;
        }
        for (uint32_t pass : {3u, 5u, 9u})
            EXPECT_EQ(v.PassTotal(pass), 0u) << "pass " << pass;
    }
}

TEST_F(ParticleBatchFrameTest, ABatchWithoutLiveParticlesOrWithoutASourceStoreFilesNothing)
{
    AddRecords(0.0f, 1000.0f, 1);
    model.UpdateParticleEmitters(selector, batches, world, {});
    ASSERT_EQ(batches.size(), 1u);
    ParticleBatch& batch = *batches[0];
    {
        // Fed but not stepped yet: no particle.
        ParticleSubmissionView v({2, 4});
        RenderListsDrawTarget target(v.lists, v.settings, v.view, v.effects);
        target.SetParticleSources(&v.sources);
        (void)target.DrawAttached(batch);
        EXPECT_EQ(target.ParticleItems(), 0u);
        EXPECT_EQ(v.PassTotal(2) + v.PassTotal(4), 0u);
    }
    ParticleFrameStage stage(definitions, pool, 4);
    stage.RunListedBatches(0.2f);
    ASSERT_GT(batch.LiveParticles(), 0u);
    {
        ParticleSubmissionView v({2, 4});
        RenderListsDrawTarget target(v.lists, v.settings, v.view, v.effects);
        (void)target.DrawAttached(batch);
        EXPECT_EQ(target.AttachedBatches().size(), 1u);
        EXPECT_EQ(v.PassTotal(2) + v.PassTotal(4), 0u) << "without a source store the batch is only kept";
    }
}

// The items draw what the system holds: every live particle of an enabled emitter, none of a
// hidden one.
TEST_F(ParticleBatchFrameTest, TheDrawSourceAnswersTheSystemsEmitters)
{
    AddRecords(0.0f, 1000.0f, 1);
    AddRecords(500.0f, 1000.0f, 2);
    ParticleFrameStage stage(definitions, pool, 4);
    const HiddenAttachment hidden[] = {{2, 1}};
    model.UpdateParticleEmitters(selector, batches, world, hidden);
    stage.RunListedBatches(0.2f);
    ASSERT_EQ(batches.size(), 1u);
    ParticleBatchDrawSource source(*batches[0]);
    ASSERT_EQ(source.EmitterCount(), 2u);
    size_t drawn = 0;
    for (size_t e = 0; e < source.EmitterCount(); ++e) {
        const ParticleDrawEmitter emitter = source.Emitter(e);
        const ParticleEmitter& live = batches[0]->system.emitters[e];
        EXPECT_EQ(emitter.disabled, live.excluded != 0);
        EXPECT_EQ(emitter.particles.size(), live.particles.Size());
        EXPECT_EQ(emitter.particles.data(), live.particles.Data());
        if (!emitter.disabled)
            drawn += emitter.particles.size();
    }
    EXPECT_EQ(drawn, batches[0]->LiveParticles());
    EXPECT_EQ(&source.Slots(), &batches[0]->renderData.passes);
}

} // namespace
} // namespace hvn
