// The objects the renderer sets up for the whole process: created by the first holder, kept
// while any holder remains, freed by the last; the render clock the frame advances.

#include "renderer/RendererProcessObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hvn {
namespace {

class RendererProcessObjectsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        while (RendererProcessObjects::Holders() > 0)
            RendererProcessObjects::Release();
    }
};

TEST_F(RendererProcessObjectsTest, TheFirstHolderCreatesTheClockAndBothPoolsWithTheirShapes)
{
    ASSERT_EQ(RendererProcessObjects::Holders(), 0);
    EXPECT_EQ(RendererProcessObjects::RenderClock(), nullptr);
    EXPECT_EQ(RendererProcessObjects::SceneNodePool(), nullptr);

    ASSERT_TRUE(RendererProcessObjects::Acquire());
    ASSERT_NE(RendererProcessObjects::RenderClock(), nullptr);
    EXPECT_EQ(*RendererProcessObjects::RenderClock(), 0u);
    BucketPool* nodes = RendererProcessObjects::SceneNodePool();
    BucketPool* tags = RendererProcessObjects::SceneTagPool();
    ASSERT_NE(nodes, nullptr);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(nodes->bucketCount, 15000u);
    EXPECT_EQ(nodes->bucketSize, 528u);
    EXPECT_EQ(nodes->flags, 1u);
    EXPECT_EQ(tags->bucketCount, 15000u);
    EXPECT_EQ(tags->bucketSize, 1u);
    EXPECT_EQ(tags->flags, 9u);
    // The pools hand out their own buckets, not heap blocks.
    BucketAllocation node = nodes->Allocate();
    EXPECT_EQ(node.kind, BucketKind::Bucket);
    EXPECT_TRUE(nodes->OwnsBucketAddress(node.pointer));
}

// A renderer that replaces another is built before the old one goes: the old one's teardown
// must leave the clock and the pools to the new one.
TEST_F(RendererProcessObjectsTest, AReplacedHolderLeavesTheClockAndPoolsToItsSuccessor)
{
    ASSERT_TRUE(RendererProcessObjects::Acquire());
    RendererProcessObjects::AdvanceRenderClock(0.5f);
    const uint64_t* clock = RendererProcessObjects::RenderClock();
    BucketPool* nodes = RendererProcessObjects::SceneNodePool();
    BucketAllocation held = nodes->Allocate();

    ASSERT_TRUE(RendererProcessObjects::Acquire());
    EXPECT_EQ(RendererProcessObjects::RenderClock(), clock);
    RendererProcessObjects::Release();

    EXPECT_EQ(RendererProcessObjects::Holders(), 1);
    ASSERT_EQ(RendererProcessObjects::RenderClock(), clock);
    EXPECT_EQ(RendererProcessObjects::RenderClockNanoseconds(), 500000000u);
    ASSERT_EQ(RendererProcessObjects::SceneNodePool(), nodes);
    EXPECT_TRUE(nodes->IsBucketHandedOut(held.index));
    ASSERT_NE(RendererProcessObjects::SceneTagPool(), nullptr);

    RendererProcessObjects::Release();
    EXPECT_EQ(RendererProcessObjects::RenderClock(), nullptr);
    EXPECT_EQ(RendererProcessObjects::SceneNodePool(), nullptr);
    EXPECT_EQ(RendererProcessObjects::SceneTagPool(), nullptr);
    // A release without a holder is not counted below zero.
    RendererProcessObjects::Release();
    EXPECT_EQ(RendererProcessObjects::Holders(), 0);
    ASSERT_TRUE(RendererProcessObjects::Acquire());
    EXPECT_EQ(RendererProcessObjects::RenderClockNanoseconds(), 0u);
}

TEST_F(RendererProcessObjectsTest, TheClockAdvancesByFrameTimesAndNeverBackwards)
{
    // Without a clock nothing is advanced and nothing is read.
    RendererProcessObjects::AdvanceRenderClock(1.0f);
    EXPECT_EQ(RendererProcessObjects::RenderClockNanoseconds(), 0u);

    ASSERT_TRUE(RendererProcessObjects::Acquire());
    struct Case {
        float seconds;
        uint64_t expected;
    };
    const Case cases[] = {
        {0.25f, 250000000u},
        {0.0f, 250000000u},
        {-1.0f, 250000000u},
        {std::numeric_limits<float>::quiet_NaN(), 250000000u},
        {std::numeric_limits<float>::infinity(), 250000000u},
        {2.0f, 2250000000u},
    };
    for (const Case& c : cases) {
        RendererProcessObjects::AdvanceRenderClock(c.seconds);
        EXPECT_EQ(RendererProcessObjects::RenderClockNanoseconds(), c.expected) << c.seconds;
    }
}

} // namespace
} // namespace hvn
