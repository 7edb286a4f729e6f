// A model's attachment records handed to particle batches: emitter states of triangle records,
// point sources of single-point records, the hidden list, the caps and the shared generator.
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "models/Model.h"
#include "models/ParticleBatch.h"
#include "models/particles/ThreadRandom.h"
#include "renderer/particles/ParticleBatchSelector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hvn {
namespace {

// Two emitter definitions (1 draws unlike 0) and two point definitions.
class ParticleEmittersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Definition 0 carries the integer lists that the states' tables are checked against.
        // Definition 1 differs in those lists and in valueQ, and records of ids 0 and 1 end up in
        // separate batches.
        std::vector<ParticleEmitterDefinition> emitters(2);
        emitters[0].list1 = { 5, -6 };
        emitters[0].list2 = { 10, 20 };
        emitters[0].list3 = { 3 };
        emitters[1].valueQ = 44;
        std::vector<ParticleEffectorDefinition> effectors(2);
        effectors[1].direction[0] = 1.0f;
        definitions.SetRuntimeDefinitions(std::move(emitters), std::move(effectors));
    }

    // Appends a three-point record to the model; the tests expect states in the order of these
    // calls. id picks the emitter definition, and key is what the hidden list is matched against.
    SharedPtr<ModelPointRecord> Triangle(uint32_t id, Vector3f a, Vector3f b, Vector3f c, int32_t key = 0)
    {
        auto record = MakeHeapShared<ModelPointRecord>();
        record->hasThreePoints = 1;
        record->attachmentId = id;
        record->modelId = key;
        record->points[0] = { a.x, a.y, a.z, -1 };
        record->points[1] = { b.x, b.y, b.z, -1 };
        record->points[2] = { c.x, c.y, c.z, -1 };
        model.triangleAttachments.PushBack(record);
        return record;
    }

    // Must stay above selector, which is initialised from it, because members are built in
    // declaration order. SetUp fills the set afterwards, and the tests count on the selector
    // seeing the filled definitions.
    ParticleDefinitionSet definitions;
    ParticleBatchSelector selector { definitions };
    ParticleBatchList batches;
    Model model;
    Matrix44 world;
};

TEST(ThreadRandomTest, TenThousandthDrawAndUnitFloats)
{
    ThreadRandom::Reseed();
    uint32_t value = 0;
    // The loop leaves the last of 10000 draws in value. The expected number is the one the C++
    // standard fixes for the 10000th output of a default-seeded std::mt19937, so a changed seed or
    // algorithm shows here.
    for (int i = 0; i < 10000; ++i)
        value = ThreadRandom::Draw();
    EXPECT_EQ(value, 4123659995u);
    ThreadRandom::Reseed();
    const float first = UniformRandomFloat();
    // Reseeding replays the sequence, so the raw draw below is the one UniformRandomFloat used: a
    // single draw scaled by 2 to the power -32, by which 0x80000000 would give 0.5.
    ThreadRandom::Reseed();
    EXPECT_EQ(first, float(ThreadRandom::Draw()) * 0x1p-32f);
    for (int i = 0; i < 1000; ++i) {
        float f = UniformRandomFloat();
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
}

TEST_F(ParticleEmittersTest, EmitterStatesTakeTheirDefinitionTablesAndWorldPoints)
{
    Triangle(0, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 });
    // Three equal corners span no area, which is what makes states[1] degenerate.
    Triangle(0, { 2, 2, 2 }, { 2, 2, 2 }, { 2, 2, 2 });
    Matrix44::MakeTranslationMatrix(world, { 10, 0, 0 });
    model.UpdateParticleEmitters(selector, batches, world, {});
    ASSERT_EQ(batches.size(), 1u);
    const std::vector<ParticleEmitterState>& states = batches[0]->EmitterStates();
    ASSERT_EQ(states.size(), 2u);
    const ParticleEmitterState& s = states[0];
    EXPECT_EQ(s.index, -1);
    EXPECT_TRUE(s.moved);
    EXPECT_TRUE(s.aliveThisFrame);
    EXPECT_FALSE(s.degenerate);
    EXPECT_EQ(s.points[0].x, 11.0f);
    EXPECT_EQ(s.points[2].x, 10.0f);
    EXPECT_EQ(s.points[2].z, 1.0f);
    EXPECT_EQ(std::vector<int32_t>(s.tableA.begin(), s.tableA.end()), (std::vector<int32_t> { 5, -6 }));
    // tableB joins two lists: list2 entries plus one, then the bitwise complement of the list3
    // entry. So 10 and 20 give 11 and 21, and 3 gives -4.
    EXPECT_EQ(std::vector<int32_t>(s.tableB.begin(), s.tableB.end()), (std::vector<int32_t> { 11, 21, ~3 }));
    EXPECT_GE(s.random, 0.0f);
    EXPECT_LT(s.random, 1.0f);
    EXPECT_TRUE(states[1].degenerate);
    EXPECT_EQ(s.record.Get(), model.triangleAttachments[0].Get());
    EXPECT_EQ(s.batch, batches[0].Get());
}

TEST_F(ParticleEmittersTest, BatchChoiceExistingCompatibleOrNew)
{
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
    Triangle(0, { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 });
    Triangle(1, { 0, 0, 0 }, { 3, 0, 0 }, { 0, 3, 0 });
    model.UpdateParticleEmitters(selector, batches, world, {});
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]->EmitterStates().size(), 2u);
    EXPECT_EQ(batches[1]->EmitterStates().size(), 1u);
    // The next frame finds every record where it is.
    model.UpdateParticleEmitters(selector, batches, world, {});
    EXPECT_EQ(batches.size(), 2u);
    // FindParticleBatch answers an index into the list, and the third record went into the second
    // batch. The state count checked next shows that the second update refreshed records instead
    // of appending them again.
    EXPECT_EQ(selector.FindParticleBatch(batches, *model.triangleAttachments[2]), 1u);
    EXPECT_EQ(batches[0]->EmitterStates().size(), 2u);
}

TEST_F(ParticleEmittersTest, HiddenListFlagsByBisection)
{
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, -7);
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, 12);
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, 30);
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, 31);
    // Ascending keys, as a bisection needs. Key -7 is found with 1 and flagged; 12 is found with 0
    // and stays unflagged; 30 has no entry and gets 0; 31 is found with 2, which becomes 1. Key 3
    // matches no record.
    const HiddenAttachment hidden[] = { { -7, 1 }, { 3, 1 }, { 12, 0 }, { 31, 2 } };
    model.UpdateParticleEmitters(selector, batches, world, hidden);
    const std::vector<ParticleEmitterState>& states = batches[0]->EmitterStates();
    ASSERT_EQ(states.size(), 4u);
    const int32_t expected[] = { 1, 0, 0, 1 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(states[i].flag, expected[i]) << i;
    model.UpdateParticleEmitters(selector, batches, world, {});
    EXPECT_EQ(states[0].flag, 0);
}

TEST_F(ParticleEmittersTest, FullBatchRefusesNewRecordsAndStillUpdatesItsOwn)
{
    auto batch = MakeHeapShared<ParticleBatch>(definitions);
    std::vector<SharedPtr<ModelPointRecord>> records;
    // One record more than the batch takes. The extra one must be dropped and not replace the
    // last, which the check on back() tells apart.
    for (uint32_t i = 0; i < ParticleBatch::kMaxRecords + 1; ++i) {
        records.push_back(MakeHeapShared<ModelPointRecord>());
        batch->UpdateEmitter(records.back(), { 0, 0, 0 }, { 1, 0, 0 }, { 0, float(i), 0 }, false, 0);
    }
    ASSERT_EQ(batch->EmitterStates().size(), size_t(ParticleBatch::kMaxRecords));
    EXPECT_NE(batch->EmitterStates().back().record.Get(), records.back().Get());
    // Record 7 is already held, so it is overwritten in place. UpdateEmitter stores the flag as
    // passed, 3 here, whereas the hidden list turned a 2 into 1.
    batch->UpdateEmitter(records[7], { 5, 5, 5 }, { 5, 5, 5 }, { 5, 5, 5 }, true, 3);
    const ParticleEmitterState& seventh = batch->EmitterStates()[7];
    EXPECT_EQ(seventh.points[1].x, 5.0f);
    EXPECT_TRUE(seventh.degenerate);
    EXPECT_TRUE(seventh.forced);
    EXPECT_EQ(seventh.flag, 3);
    // Once set, forced survives a later call that passes false.
    batch->UpdateEmitter(records[7], { 5, 5, 5 }, { 5, 5, 5 }, { 5, 5, 5 }, false, 0);
    EXPECT_TRUE(seventh.forced);
}

TEST_F(ParticleEmittersTest, IdsPastTheDefinitionsAreSkipped)
{
    Triangle(9, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
    auto point = MakeHeapShared<ModelPointRecord>();
    // With two point definitions the last valid id is 1, so 2 tests the boundary itself.
    point->attachmentId = 2;
    model.pointAttachments.PushBack(point);
    model.UpdateParticleEmitters(selector, batches, world, {});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0]->EmitterStates().empty());
    EXPECT_TRUE(batches[0]->PointSources().empty());
}

// While the definitions load, a model is fed every frame with records that name nothing yet:
// that must not add a batch each time.
TEST_F(ParticleEmittersTest, RecordsWithoutDefinitionsAddNoBatchFrameAfterFrame)
{
    ParticleDefinitionSet loading;
    ParticleBatchSelector waiting { loading };
    Triangle(0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
    Triangle(9, { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 });
    for (int frame = 0; frame < 5; ++frame)
        model.UpdateParticleEmitters(waiting, batches, world, {});
    // The batch made in the first frame must serve the later ones: five frames leave one batch,
    // not five.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0]->EmitterStates().empty());
    // Once the definitions are there, the records get their states.
    batches.clear();
    for (int frame = 0; frame < 3; ++frame)
        model.UpdateParticleEmitters(selector, batches, world, {});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]->EmitterStates().size(), 1u) << "id 9 is past the definitions";
}

TEST_F(ParticleEmittersTest, PointSourcesKeepUnmovedPositionsAndTurnTheirDirection)
{
    // Two batches and no triangle record: the point record is not assigned to one batch but
    // becomes a source in both.
    batches.push_back(MakeHeapShared<ParticleBatch>(definitions));
    batches.push_back(MakeHeapShared<ParticleBatch>(definitions));
    auto point = MakeHeapShared<ModelPointRecord>();
    point->attachmentId = 1;
    point->points[0] = { 1, 2, 3, -1 };
    model.pointAttachments.PushBack(point);
    model.UpdateParticleEmitters(selector, batches, world, {});
    for (const SharedPtr<ParticleBatch>& batch : batches) {
        ASSERT_EQ(batch->PointSources().size(), 1u);
        EXPECT_EQ(batch->PointSources()[0].position.z, 3.0f);
        EXPECT_EQ(batch->PointSources()[0].direction.x, 1.0f);
    }
    // The accessor gives only const access, hence the cast. source is read again after the next
    // update, so that update must refresh the entry in place and carry value over into
    // previousValue.
    ParticlePointSource& source = const_cast<ParticlePointSource&>(batches[0]->PointSources()[0]);
    source.value = 0.75f;
    // A quarter turn about y: the direction turns, the point stays where it is.
    const float turn[16] = { 0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1 };
    // The first four entries are the image of the x axis, so direction (1, 0, 0) turns into (0, 0,
    // -1).
    std::copy(turn, turn + 16, world.m);
    point->points[0] = { 0, 0, 0, -1 };
    model.UpdateParticleEmitters(selector, batches, world, {});
    EXPECT_EQ(batches[0]->PointSources().size(), 1u);
    EXPECT_NEAR(source.direction.z, -1.0f, 1e-6f);
    EXPECT_NEAR(source.direction.x, 0.0f, 1e-6f);
    EXPECT_EQ(source.position.x, 0.0f);
    EXPECT_EQ(source.previousValue, 0.75f);
}

TEST(ParticleTableTest, SizeTableRules)
{
    ParticleTable table;
    ParticleBatch::SizeTable(table, 3);
    EXPECT_EQ(table.size(), 3u);
    table[1] = 9;
    // Asking for the size the table already has zeroes its entries, so the 9 is gone.
    ParticleBatch::SizeTable(table, 3);
    EXPECT_EQ(table[1], 0);
    // A different nonzero size leaves a filled table at its 3 entries, while 0 empties it.
    ParticleBatch::SizeTable(table, 5);
    EXPECT_EQ(table.size(), 3u);
    ParticleBatch::SizeTable(table, 0);
    EXPECT_TRUE(table.empty());
}

} // namespace
} // namespace hvn
