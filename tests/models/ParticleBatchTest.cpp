/*
 * Tests the starting state of a ParticleBatch, its listing in a ParticleDefinitionSet, and how the
 * pass render data of parts holds shader programs. Effects builds the sets the first test expects
 * for each pass. The last test follows one program's use count, so its steps depend on their
 * order.
 */
#include "core/HeapShared.h"
#include "models/Model.h"
#include "models/ParticleBatch.h"
#include "shaders/CachedProgram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace hvn::test {
namespace {

ShaderEffectSet Effects(std::initializer_list<uint8_t> ids)
{
    ShaderEffectSet set;
    for (uint8_t id : ids)
        set.Set(id);
    return set;
}

TEST(ParticleBatch, DrawsInPassesFourZeroAndTwoWithoutTheMaterialFeature)
{
    ParticleDefinitionSet definitions;
    ParticleBatch batch(definitions);
    EXPECT_EQ(batch.renderFlags, 21u);
    EXPECT_EQ(batch.renderData.flags, 2u);
    // 0x15 is 1 + 4 + 16, the bits of passes 0, 2 and 4, and the same value as the 21 in
    // renderFlags.
    EXPECT_EQ(batch.renderData.passMask, 0x15u);
    EXPECT_TRUE(batch.bounds.IsEmpty());
    EXPECT_EQ(batch.bounds.max.w, -1.0f);
    // The depths start inverted at the float limits, so an ordinary depth merged in by min and max
    // replaces both.
    EXPECT_EQ(batch.nearestDepth, 3.4028235e38f);
    EXPECT_EQ(batch.farthestDepth, -3.4028235e38f);
    struct PassCase {
        uint32_t pass;
        ShaderEffectSet effects;
    };
    const PassCase cases[] = {
        { 0, Effects({ 71 }) },
        { 1, Effects({}) },
        { 2, Effects({ 71, 28, 93, 50, 46, 53, 7, 78, 65 }) },
        { 3, Effects({}) },
        { 4, Effects({ 71, 93, 50, 28, 29, 31, 32, 33, 34, 46, 53, 60, 92, 7, 95, 48, 65 }) },
        { 5, Effects({}) },
        { 9, Effects({}) },
    };
    for (const PassCase& c : cases)
        EXPECT_EQ(batch.renderData.passes[c.pass].allowed, c.effects) << "pass " << c.pass;
}

TEST(ParticleBatch, StaysListedOnceWithItsDefinitionSetWhileItLives)
{
    ParticleDefinitionSet definitions;
    {
        ParticleBatch first(definitions);
        ParticleBatch second(definitions);
        // Construction has already listed first, so this extra call must neither add a second
        // entry nor change the order.
        first.Register();
        ASSERT_EQ(definitions.batches.Size(), 2u);
        EXPECT_EQ(definitions.batches[0], &first);
        EXPECT_EQ(definitions.batches[1], &second);
    }
    EXPECT_TRUE(definitions.batches.IsEmpty());
}

TEST(PassRenderData, PartsDropTheirProgramsAndCopiesShareThem)
{
    SharedPtr<CachedProgram> program = MakeHeapShared<CachedProgram>();
    Model model;
    MeshPartRef modelPart = MeshPartPool::Create(&model, 1);
    modelPart->renderData.passes[3].program = program;
    modelPart->renderData.passes[3].allowed.Set(12);
    EXPECT_EQ(program.UseCount(), 2);
    MeshPartRef copy = MeshPartPool::Clone(*modelPart, &model, GeometrySharing::Share);
    EXPECT_EQ(program.UseCount(), 3);
    EXPECT_TRUE(copy->renderData.passes[3].allowed.Has(12));
    // Clear empties the allowed set and also releases the program, which leaves the local pointer
    // and the original part as owners.
    copy->renderData.Clear();
    EXPECT_EQ(program.UseCount(), 2);
    EXPECT_TRUE(copy->renderData.passes[3].allowed.IsEmpty());
    modelPart.Destroy();
    EXPECT_EQ(program.UseCount(), 1);

    QuadBatchPartRef quads = QuadBatchPartPool::Create(&model, 1);
    quads->renderData.passes[9].program = program;
    quads.Destroy();
    EXPECT_EQ(program.UseCount(), 1);
}

} // namespace
} // namespace hvn::test
