// The per-frame vertex buffers the canvas and particle geometry stream through: which pooled
// buffer a request takes, how long an appended buffer stays, and requests without data.

#include "gl/InstanceBufferSet.h"

#include "gl/MainContextFixture.h"
#include "gl/RecyclePools.h"

#include <GL/glew.h>

#include <vector>

namespace hvn {
namespace {

class InstanceBufferSetTest : public test::MainContextFixture {
protected:
    void TearDown() override
    {
        VertexBufferPool::DestroyInstance();
        MainContextFixture::TearDown();
    }

    // A buffer of `capacity` bytes handed to the vertex pool; answers its GL name.
    uint32_t Pool(uint32_t capacity)
    {
        GpuBuffer buffer;
        EXPECT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, capacity,
                                          GpuBuffer::kDynamic | GpuBuffer::kUntracked, nullptr));
        const uint32_t name = buffer.Name();
        buffer.RecycleOrRelease();
        return name;
    }

    static void AgePool(int frames)
    {
        for (int i = 0; i < frames; ++i)
            VertexBufferPool::Instance().Purge(false);
    }
};

TEST_F(InstanceBufferSetTest, APooledBufferIsReusedUpToOneAndAHalfTimesTheRequest)
{
    struct Case {
        uint32_t pooled;
        bool reused;
    };
    for (const Case& c : {Case {155, true}, Case {156, false}, Case {100, true}, Case {99, false}}) {
        SCOPED_TRACE(c.pooled);
        const uint32_t name = Pool(c.pooled);
        AgePool(4);
        InstanceBufferSet set;
        const std::vector<uint8_t> data(100, 7);
        EXPECT_TRUE(set.Append(100, data.data()));
        EXPECT_EQ(set.Buffer(0).Name() == name, c.reused);
        EXPECT_EQ(set.Buffer(0).Size(), 100u);
        if (c.reused) {
            // Taking the only buffer of a size removes the size from the pool.
            EXPECT_TRUE(VertexBufferPool::Instance().Ages(c.pooled).empty());
            EXPECT_EQ(ReadBack(name, 100), data);
        }
        set.Flush();
        VertexBufferPool::DestroyInstance();
    }
}

TEST_F(InstanceBufferSetTest, ABufferIsHandedOutOnlyAfterMoreThanThreeFramesInThePool)
{
    for (int frames : {0, 3, 4}) {
        SCOPED_TRACE(frames);
        const uint32_t name = Pool(128);
        AgePool(frames);
        InstanceBufferSet set;
        EXPECT_TRUE(set.Append(128, nullptr));
        EXPECT_EQ(set.Buffer(0).Name() == name, frames > 3);
        EXPECT_EQ(VertexBufferPool::Instance().Ages(128).size(), frames > 3 ? 0u : 1u);
        set.Flush();
        VertexBufferPool::DestroyInstance();
    }
}

TEST_F(InstanceBufferSetTest, ARequestWithoutDataStillGetsABufferOfItsSize)
{
    const uint32_t pooled = Pool(256);
    AgePool(4);
    InstanceBufferSet set;
    // From the pool, then new.
    EXPECT_TRUE(set.Append(200, nullptr));
    EXPECT_EQ(set.Buffer(0).Name(), pooled);
    EXPECT_TRUE(set.Append(300, nullptr));
    EXPECT_NE(set.Buffer(1).Name(), 0u);
    EXPECT_EQ(set.Buffer(0).Size(), 200u);
    EXPECT_EQ(set.Buffer(1).Size(), 300u);
}

TEST_F(InstanceBufferSetTest, BuffersLeaveOnTheSeventhAgingInOrder)
{
    InstanceBufferSet set;
    // Aging an empty set does nothing.
    set.Age();
    EXPECT_EQ(set.Count(), 0u);

    ASSERT_TRUE(set.Append(64, nullptr));
    set.Age();
    set.Age();
    ASSERT_TRUE(set.Append(64, nullptr));
    const uint32_t second = set.Buffer(1).Name();
    for (int frame = 0; frame < 4; ++frame)
        set.Age();
    EXPECT_EQ(set.Count(), 2u);
    // The first buffer's seventh aging.
    set.Age();
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.Buffer(0).Name(), second);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 1u);
    set.Age();
    EXPECT_EQ(set.Count(), 1u);
    set.Age();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 2u);
}

} // namespace
} // namespace hvn
