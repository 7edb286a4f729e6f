/*
 * Checks how a render target set hands out framebuffers, reuses them and lets them go. A caller
 * holds a counted pointer to an entry's framebuffer; releasing it through the set empties that
 * pointer and leaves the entry free for a matching request, for eviction or for removal by age.
 * The tests tell entries apart by width and watch lifetimes through weak pointers and GL's own
 * object queries. The last test uses a deferred main context, where a recorded frame can hold a
 * framebuffer longer than the set does.
 */
#include "gl/RenderTargetSet.h"

#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::DirectContextTest;

// Height and format are fixed, so the width alone decides whether two of these descriptions match
// and could share an entry.
TextureDesc Colour(uint32_t width)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = 8;
    desc.format = TextureFormatId::kRgba8;
    return desc;
}

class RenderTargetSetTest : public DirectContextTest {
protected:
    RenderTargetPtr Acquire(RenderTargetSet& set, const char* name, uint32_t width = 8, uint32_t flags = 0)
    {
        return set.Acquire(name, GL_TEXTURE_2D, Colour(width), 1, TextureDesc(), flags);
    }
};

TEST_F(RenderTargetSetTest, AFreeEntryIsReusedUnderTheNewNameAndAHeldOneIsNot)
{
    RenderTargetSet set("GlobalRTManager");
    RenderTargetPtr first = Acquire(set, "ResolvedRT");
    RenderTargetPtr second = Acquire(set, "GaussianBlurRT");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(set.Entries().size(), 2u);
    EXPECT_EQ(first->Flags(), RenderTargetSet::kSetFlags);

    FrameBuffer* reused = first.Get();
    // Releasing empties the caller's pointer but keeps the entry, so the next matching request
    // gets the same framebuffer under its own name and the count stays at 2.
    set.Release(first);
    EXPECT_FALSE(first);
    RenderTargetPtr third = Acquire(set, "AvgLumCurrRT");
    EXPECT_EQ(third.Get(), reused);
    EXPECT_STREQ(third->DebugName(), "AvgLumCurrRT");
    EXPECT_EQ(set.Entries().size(), 2u);

    // Persistent and discardable requests, and other descriptions, never share an entry.
    set.Release(third);
    // One request differs in its flags and the other in its width. The free 8-wide entry suits
    // neither, so two entries are added to the two that exist.
    RenderTargetPtr persistent = Acquire(set, "Persistent", 8, FrameBuffer::kPersistent);
    RenderTargetPtr wider = Acquire(set, "Wider", 16);
    EXPECT_NE(persistent.Get(), reused);
    EXPECT_NE(wider.Get(), reused);
    EXPECT_EQ(persistent->Flags(), RenderTargetSet::kSetFlags | FrameBuffer::kPersistent);
    EXPECT_EQ(set.Entries().size(), 4u);
}

TEST_F(RenderTargetSetTest, AtTheLimitAFreeEntryIsEvictedElseTheSetGrowsPastIt)
{
    RenderTargetSet set("Small", 2);
    // Three different widths rule out reuse, and all three entries are held, so nothing can be
    // evicted at the limit of 2 and the set grows to 3.
    RenderTargetPtr a = Acquire(set, "A", 8);
    RenderTargetPtr b = Acquire(set, "B", 9);
    RenderTargetPtr c = Acquire(set, "C", 10);
    EXPECT_EQ(set.Entries().size(), 3u);
    EXPECT_EQ(set.PeakEntryCount(), 3u);

    // A free entry goes before a new one is made; its framebuffer loses the set's mark.
    WeakPtr<FrameBuffer> evicted = a;
    set.Release(a);
    // Width 11 matches nothing, so the free entry A is dropped and D added: 3 - 1 + 1 = 3. The
    // entries left are all held, which is why a further eviction finds none.
    RenderTargetPtr d = Acquire(set, "D", 11);
    EXPECT_EQ(set.Entries().size(), 3u);
    EXPECT_FALSE(evicted.Lock());
    EXPECT_FALSE(set.EvictOne());
}

TEST_F(RenderTargetSetTest, ReleasingAFramebufferOfNoSetDropsOnlyTheCallersReference)
{
    RenderTargetSet set("GlobalRTManager");
    RenderTargetPtr own = FrameBuffer::CreateShared();
    ASSERT_TRUE(own->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    RenderTargetPtr drawing = own;
    // Saved now because the release below empties the pointer, and GL is asked about this number
    // even after the framebuffer object is gone.
    uint32_t name = own->Name();
    set.Release(own);
    EXPECT_FALSE(own);
    // Another holder still draws into it.
    EXPECT_EQ(drawing->Name(), name);
    EXPECT_TRUE(glIsFramebuffer(name));
    EXPECT_TRUE(glIsTexture(drawing->GetColourTextures()[0]->Name()));
    // The last reference takes the GL objects with it.
    drawing.Reset();
    EXPECT_FALSE(glIsFramebuffer(name));

    RenderTargetPtr empty;
    set.Release(empty);
    EXPECT_FALSE(empty);
}

TEST_F(RenderTargetSetTest, AgeingRemovesIdleEntriesOnlyWithALimit)
{
    RenderTargetSet set("GlobalRTManager");
    EXPECT_EQ(set.IdleLimit(), -1);
    RenderTargetPtr held = Acquire(set, "Held", 8);
    RenderTargetPtr freed = Acquire(set, "Freed", 9);
    set.Release(freed);
    // With the limit at -1 no number of passes removes an entry. The free one counts up to 100,
    // while the held one stays at 0.
    for (int frame = 0; frame < 100; ++frame)
        set.AgeEntries();
    EXPECT_EQ(set.Entries().size(), 2u);
    EXPECT_EQ(set.Entries()[1].idlePasses, 100);
    EXPECT_EQ(set.Entries()[0].idlePasses, 0);

    // At a limit of 0 a single pass is enough to remove the free entry; the held one survives it.
    set.SetIdleLimit(0);
    set.OnFrame();
    ASSERT_EQ(set.Entries().size(), 1u);
    EXPECT_EQ(set.Entries()[0].frameBuffer.Get(), held.Get());
}

TEST_F(RenderTargetSetTest, ClearingDropsFreeEntriesAndLeavesHeldFramebuffersWithTheirHolders)
{
    RenderTargetSet set("GlobalRTManager");
    RenderTargetPtr held = Acquire(set, "Held", 8);
    RenderTargetPtr freed = Acquire(set, "Freed", 9);
    // Taken before the release empties the pointer. A weak pointer does not keep the framebuffer
    // alive, so it shows when the set drops the last reference.
    WeakPtr<FrameBuffer> freedWeak = freed;
    set.Release(freed);
    set.EvictAllFree();
    ASSERT_EQ(set.Entries().size(), 1u);
    EXPECT_FALSE(freedWeak.Lock());

    set.ReleaseAll();
    EXPECT_TRUE(set.Entries().empty());
    EXPECT_NE(held->Name(), 0u);
    EXPECT_TRUE(glIsFramebuffer(held->Name()));
    // No longer the set's: keep-alive holds it again.
    EXPECT_EQ(held->Flags() & FrameBuffer::kHeldBySet, 0u);
    // Same description and name as the held framebuffer, but the set has forgotten that one and
    // must make another.
    RenderTargetPtr fresh = Acquire(set, "Held", 8);
    EXPECT_NE(fresh.Get(), held.Get());
    EXPECT_EQ(set.Entries().size(), 1u);
}

// A deferred main context with the test thread's secondary context.
class DeferredRenderTargetSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        desc.deferred = true;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        ASSERT_TRUE(context) << failure;
        device->SetMainContext(std::move(context));
        // The same description is reused for this thread's context, now immediate and offscreen,
        // because the deferred main context runs on a render thread.
        desc.deferred = false;
        desc.offscreen = true;
        secondary = RenderContext::Create(desc, failure);
        ASSERT_TRUE(secondary) << failure;
        main = device->MainContext();
    }
    void TearDown() override
    {
        secondary.reset();
        RenderDevice::DestroySingleton();
    }

    RenderDevice* device = nullptr;
    // Borrowed: the device owns the main context.
    RenderContext* main = nullptr;
    std::unique_ptr<RenderContext> secondary;
};

TEST_F(DeferredRenderTargetSetTest, ARetiredFramebufferLivesUntilTheRecordedFrameHasRun)
{
    RenderTargetSet set("GlobalRTManager");
    RenderTargetPtr target = set.Acquire("ObjectSprite1", GL_TEXTURE_2D, Colour(8), 1, TextureDesc());
    ASSERT_TRUE(target);
    WeakPtr<FrameBuffer> weak = target;
    ASSERT_TRUE(main->BeginFrame());
    // Recorded, not yet run. From here the frame needs the framebuffer even after the caller and
    // the set have both let go of it; running the frame drops the last reference.
    main->SetFrameBuffer(target.Get());
    set.Release(target);
    ASSERT_TRUE(set.EvictOne());
    // The recorded binding still needs it: the frame keeps it.
    EXPECT_TRUE(weak.Lock());
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_FALSE(weak.Lock());
}

}
}
