/*
 * Exercises the recycle pools that hold released GL buffers until a later request can reuse them.
 * The tests file buffers, advance time by counting purge passes rather than by a clock, then
 * acquire again and compare GL names to tell which buffer came back. A pooled buffer goes through
 * filing, aging and hand-out, or deletion if nothing takes it, and the tests compare the pool's
 * entry count with what GL itself says about the names. The pools are shared instances that
 * outlive a device, so the fixture destroys them after each test.
 */
#include "gl/RecyclePools.h"

#include "MainContextFixture.h"
#include "gl/InstanceBufferSet.h"

#include <array>
#include <atomic>

namespace hvn {
namespace {

class RecyclePoolsTest : public test::MainContextFixture {
protected:
    // The pools go before the base fixture's teardown, so buffers filed by one test can neither be
    // handed out in the next nor outlast the context they were made in.
    void TearDown() override
    {
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        MainContextFixture::TearDown();
    }

    // A pooled-kind vertex buffer of `capacity` bytes, filed into the vertex pool.
    uint32_t FileVertexBuffer(uint32_t capacity, uint32_t extraFlags = 0)
    {
        GpuBuffer buffer;
        EXPECT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, capacity,
                                          GpuBuffer::kDynamic | GpuBuffer::kUntracked | extraFlags, nullptr));
        // The name has to be read before recycling, because RecycleOrRelease leaves the wrapper
        // with name 0 whether the buffer was pooled or deleted.
        uint32_t name = buffer.Name();
        buffer.RecycleOrRelease();
        EXPECT_EQ(buffer.Name(), 0u);
        return name;
    }

    // One non-forced purge is one aging pass. This ages the vertex pool alone; the other pools
    // count their own passes.
    static void Age(int passes)
    {
        for (int i = 0; i < passes; ++i)
            VertexBufferPool::Instance().Purge(false);
    }
};

TEST_F(RecyclePoolsTest, OnlyTheSmallestFittingClassWithin155PercentIsTried)
{
    struct Case {
        std::array<uint32_t, 2> classes;
        bool hit;
        uint32_t capacity;
    };
    // For a request of 1000 bytes the limit is 1000 * 1.55 = 1550, inclusive: 1550 is a hit and
    // 1551 a miss. The last row has two classes in range and must yield the smaller one.
    const std::array<Case, 4> cases {{
        {{1550, 4000}, true, 1550},
        {{1551, 1600}, false, 0},
        {{1600, 3000}, false, 0},
        {{1000, 1500}, true, 1000},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.classes[0] << " " << test.classes[1]);
        for (uint32_t capacity : test.classes)
            (void)FileVertexBuffer(capacity);
        // Four passes make the buffers old enough to be handed out, so a miss below can only come
        // from their size.
        Age(4);
        GpuBuffer taken;
        EXPECT_EQ(VertexBufferPool::Instance().Acquire(1000, taken), test.hit);
        EXPECT_EQ(taken.Capacity(), test.capacity);
        EXPECT_EQ(taken.Name() != 0, test.hit);
        // A forced purge clears what the row left behind; otherwise a 1550 class from the first
        // row would satisfy the request of the second.
        VertexBufferPool::Instance().Purge(true);
    }
}

TEST_F(RecyclePoolsTest, ABufferIsHandedOutFromItsFourthPassAndKeptOnesComeFirst)
{
    uint32_t plain = FileVertexBuffer(512);
    GpuBuffer taken;
    for (int pass = 0; pass < 3; ++pass) {
        Age(1);
        EXPECT_FALSE(VertexBufferPool::Instance().Acquire(512, taken)) << "pass " << pass + 1;
    }
    // The fourth pass is the first after which the buffer may leave the pool, and taking it
    // removes its entry.
    Age(1);
    ASSERT_TRUE(VertexBufferPool::Instance().Acquire(512, taken));
    EXPECT_EQ(taken.Name(), plain);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 0u);

    // A kept buffer is preferred; a young entry at the back blocks the class even so.
    uint32_t kept = FileVertexBuffer(256, GpuBuffer::kKeepInPool);
    Age(4);
    (void)FileVertexBuffer(256);
    // At this point the kept buffer has age 4 and the plain one age 0. The class answers nothing
    // until the plain one has aged too, and then the kept buffer comes out first.
    GpuBuffer blocked;
    EXPECT_FALSE(VertexBufferPool::Instance().Acquire(256, blocked));
    Age(4);
    ASSERT_TRUE(VertexBufferPool::Instance().Acquire(256, blocked));
    EXPECT_EQ(blocked.Name(), kept);
}

TEST_F(RecyclePoolsTest, HandOutOrderIsKeptFirstThenTheMostRecentOldEnough)
{
    uint32_t oldest = FileVertexBuffer(300);
    Age(2);
    uint32_t middle = FileVertexBuffer(300);
    Age(3);
    uint32_t newest = FileVertexBuffer(300);
    // Ages lists the class from the newest entry to the oldest: 0 passes for the last one filed, 3
    // for the middle one, 2 + 3 = 5 for the first.
    EXPECT_EQ(VertexBufferPool::Instance().Ages(300), (std::vector<uint32_t> {0, 3, 5}));
    Age(1);
    GpuBuffer first;
    GpuBuffer second;
    GpuBuffer third;
    ASSERT_TRUE(VertexBufferPool::Instance().Acquire(300, first));
    // After one more pass the ages are 1, 4 and 6. The search skips the entry of age 1 and takes
    // the one of age 4 before the one of age 6.
    EXPECT_EQ(first.Name(), middle);
    ASSERT_TRUE(VertexBufferPool::Instance().Acquire(300, second));
    EXPECT_EQ(second.Name(), oldest);
    // Only the youngest is left, and it is too young.
    EXPECT_FALSE(VertexBufferPool::Instance().Acquire(300, third));
    Age(3);
    ASSERT_TRUE(VertexBufferPool::Instance().Acquire(300, third));
    EXPECT_EQ(third.Name(), newest);
}

TEST_F(RecyclePoolsTest, The301stPassDeletesUnlessKept)
{
    uint32_t plain = FileVertexBuffer(128);
    uint32_t kept = FileVertexBuffer(128, GpuBuffer::kKeepInPool);
    // Three hundred passes are still within the limit, so both entries remain. The next pass
    // deletes the plain buffer in GL as well as in the pool, while the kept one has no age limit
    // here.
    Age(300);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 2u);
    EXPECT_TRUE(context->Gl().IsBuffer(plain));
    Age(1);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 1u);
    EXPECT_FALSE(context->Gl().IsBuffer(plain));
    EXPECT_TRUE(context->Gl().IsBuffer(kept));
    Age(1000);
    EXPECT_TRUE(context->Gl().IsBuffer(kept));
}

TEST_F(RecyclePoolsTest, FrameListenersAgeAndDeviceWalksEmptyEveryPool)
{
    // Filed as kept so that the release walk below is shown to empty the pool of buffers that
    // aging would spare.
    uint32_t vertex = FileVertexBuffer(64, GpuBuffer::kKeepInPool);
    IndexBuffer indices;
    ASSERT_TRUE(indices.CreateGLBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64,
                                       GpuBuffer::kDynamic | GpuBuffer::kUntracked, nullptr));
    uint32_t index = indices.Name();
    indices.RecycleOrRelease();
    // Only a buffer with 16-bit indices is pooled; this one has no index type yet.
    EXPECT_EQ(IndexBufferPool::Instance().EntryCount(), 0u);
    EXPECT_FALSE(context->Gl().IsBuffer(index));

    GpuBuffer staging;
    ASSERT_TRUE(PixelUnpackBufferPool::Acquire(staging, 4096));
    uint32_t unpack = staging.Name();
    staging.Recycle();
    EXPECT_EQ(PixelUnpackBufferPool::Instance().EntryCount(), 1u);

    // One listener notification must act as one aging pass, without the test calling Purge itself.
    device->NotifyListeners();
    EXPECT_EQ(VertexBufferPool::Instance().Ages(64), std::vector<uint32_t> {1});

    for (int walk = 0; walk < 2; ++walk) {
        SCOPED_TRACE(walk == 0 ? "release" : "loss");
        if (walk == 0) {
            device->ReleaseAllGLObjects();
        } else {
            // The first walk emptied the pools, so the loss walk needs new buffers, and both names
            // are taken again for the checks below.
            vertex = FileVertexBuffer(64);
            ASSERT_TRUE(PixelUnpackBufferPool::Acquire(staging, 4096));
            unpack = staging.Name();
            staging.Recycle();
            device->NotifyDeviceReset(0);
        }
        EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 0u);
        EXPECT_EQ(PixelUnpackBufferPool::Instance().EntryCount(), 0u);
        EXPECT_FALSE(context->Gl().IsBuffer(vertex));
        EXPECT_FALSE(context->Gl().IsBuffer(unpack));
        // The lookup table must forget the name too, since GL may give the same number to a later
        // buffer.
        EXPECT_FALSE(RecyclePoolTable::Contains(vertex));
    }
}

TEST_F(RecyclePoolsTest, BuffersThePoolsMustNotHoldAreDeleted)
{
    struct Case {
        const char* what;
        uint32_t flags;
        bool map;
        uint32_t indexType;
    };
    // The last row is the positive case: it has the same flags as the 32-bit row and differs in
    // index type alone, so the type decides whether the buffer is pooled.
    const std::array<Case, 5> cases {{
        {"static", GpuBuffer::kUntracked, false, 0},
        {"never recycled", GpuBuffer::kDynamic | GpuBuffer::kNeverRecycled, false, 0},
        {"mapped", GpuBuffer::kDynamic, true, 0},
        {"32-bit indices", GpuBuffer::kDynamic, false, GL_UNSIGNED_INT},
        {"16-bit indices", GpuBuffer::kDynamic, false, GL_UNSIGNED_SHORT},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<uint8_t> data(64, 1);
        if (test.indexType != 0) {
            IndexBuffer indices;
            ASSERT_TRUE(indices.Create(64, data.data(), test.indexType));
            // Make it dynamic as the interface batcher's are.
            indices.SetFlags(test.flags);
            uint32_t name = indices.Name();
            indices.RecycleOrRelease();
            bool pooled = test.indexType == GL_UNSIGNED_SHORT;
            EXPECT_EQ(context->Gl().IsBuffer(name) != 0, pooled);
            EXPECT_EQ(IndexBufferPool::Instance().EntryCount(), pooled ? 1u : 0u);
            // Empties the index pool so that the entry count of a following index row starts from
            // zero.
            IndexBufferPool::Instance().Purge(true);
            continue;
        }
        GpuBuffer buffer;
        ASSERT_TRUE(buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, 64, test.flags, nullptr));
        if (test.map) {
            ASSERT_NE(buffer.Map(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, BufferMapMode::WritePart, 0, 0), nullptr);
        }
        uint32_t name = buffer.Name();
        buffer.RecycleOrRelease();
        EXPECT_FALSE(context->Gl().IsBuffer(name));
        EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 0u);
    }
}

TEST_F(RecyclePoolsTest, AMissCreatesAStagingBufferOfExactlyTheRequest)
{
    GpuBuffer staging;
    ASSERT_TRUE(PixelUnpackBufferPool::Acquire(staging, 1000));
    EXPECT_EQ(staging.Capacity(), 1000u);
    EXPECT_EQ(staging.Flags(), GpuBuffer::kDynamic | GpuBuffer::kUntracked);
    staging.Recycle();
    EXPECT_EQ(staging.Name(), 0u);
    for (int pass = 0; pass < 4; ++pass)
        PixelUnpackBufferPool::Instance().Purge(false);
    GpuBuffer again;
    // The limit for 700 bytes is 700 * 1.55 = 1085, so the pooled buffer of 1000 fits. Its
    // capacity stays 1000 while its size becomes the 700 requested.
    ASSERT_TRUE(PixelUnpackBufferPool::Acquire(again, 700));
    EXPECT_EQ(again.Capacity(), 1000u);
    EXPECT_EQ(again.Size(), 700u);
}

// Kept at namespace scope because the replacement GL functions below are lambdas without captures.
std::atomic<int> g_glCalls {0};

// Pools live until exit; a device destroyed first must not be reached through them, nor a new
// device whose GL names may equal the old ones.
TEST_F(RecyclePoolsTest, APoolOutlivingItsDeviceDropsItsBuffersWithoutGl)
{
    uint32_t name = FileVertexBuffer(64);
    (void)FileVertexBuffer(96, GpuBuffer::kKeepInPool);
    ASSERT_EQ(VertexBufferPool::Instance().EntryCount(), 2u);
    VertexBufferPool* old = VertexBufferPool::Existing();
    RenderDevice::DestroySingleton();
    // Called by hand to build a second device and context within the same test; the normal
    // teardown later destroys this pair.
    SetUp();
    GlFunctions watched = context->Gl();
    // From here on a deletion or a name query through the new context is counted instead of
    // reaching GL. IsBuffer answers 1, so a pool that asked would be told that its stale name is
    // alive.
    watched.DeleteBuffers = [](int32_t, const uint32_t*) { g_glCalls.fetch_add(1); };
    watched.IsBuffer = [](uint32_t) -> uint8_t {
        g_glCalls.fetch_add(1);
        return 1;
    };
    context->ReplaceGlFunctions(watched);
    // The pool object itself survives the change of device; its entries do not.
    EXPECT_EQ(VertexBufferPool::Existing(), old);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 0u);
    EXPECT_EQ(g_glCalls.load(), 0);
    EXPECT_FALSE(RecyclePoolTable::Contains(name));
}

TEST_F(RecyclePoolsTest, InstanceBuffersReturnOnTheSeventhAgingAndAreReused)
{
    InstanceBufferSet set;
    std::vector<uint8_t> first(4096, 3);
    ASSERT_TRUE(set.Append(4096, first.data()));
    EXPECT_EQ(ReadBack(set.Buffer(0).Name(), 4096), first);
    uint32_t name = set.Buffer(0).Name();
    // Six agings leave the buffer in the set, and the seventh moves it to the vertex pool. The
    // set's count is separate from the pool's passes, so four more passes must follow before the
    // buffer can be reused.
    for (int frame = 0; frame < 6; ++frame)
        set.Age();
    EXPECT_EQ(set.Count(), 1u);
    set.Age();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 1u);
    Age(4);
    std::vector<uint8_t> second(4000, 9);
    ASSERT_TRUE(set.Append(4000, second.data()));
    EXPECT_EQ(set.Buffer(0).Name(), name);
    EXPECT_EQ(set.Buffer(0).Size(), 4000u);
    std::vector<uint8_t> read = ReadBack(name, 4000);
    EXPECT_EQ(read, second);
    // Flush hands the buffer back at once, without waiting for seven agings.
    set.Flush();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 1u);
}

TEST_F(RecyclePoolsTest, ErasingASizeClassDeletesItsBuffersAndAnswersTheSmallerClass)
{
    uint32_t small = FileVertexBuffer(64);
    uint32_t kept = FileVertexBuffer(256, GpuBuffer::kKeepInPool);
    uint32_t young = FileVertexBuffer(256);
    uint32_t large = FileVertexBuffer(1024);
    ASSERT_EQ(VertexBufferPool::Instance().EntryCount(), 4u);

    // The answer is the next smaller class, 64. Both buffers of 256 go, the kept one included,
    // which takes the entry count from 4 to 2.
    EXPECT_EQ(VertexBufferPool::Instance().EraseSizeClass(256), 64u);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 2u);
    EXPECT_TRUE(VertexBufferPool::Instance().Ages(256).empty());
    for (uint32_t name : {kept, young}) {
        EXPECT_FALSE(context->Gl().IsBuffer(name)) << name;
        EXPECT_FALSE(RecyclePoolTable::Contains(name)) << name;
    }
    EXPECT_TRUE(context->Gl().IsBuffer(small));
    EXPECT_TRUE(context->Gl().IsBuffer(large));

    // The smallest class has no neighbour below it; an absent class changes nothing.
    EXPECT_EQ(VertexBufferPool::Instance().EraseSizeClass(64), 0u);
    // Zero also answers for an absent class, even though the smaller class 1024 still exists at
    // this point.
    EXPECT_EQ(VertexBufferPool::Instance().EraseSizeClass(4096), 0u);
    EXPECT_EQ(VertexBufferPool::Instance().EntryCount(), 1u);
    EXPECT_FALSE(context->Gl().IsBuffer(small));
    EXPECT_TRUE(context->Gl().IsBuffer(large));
}

}
}

