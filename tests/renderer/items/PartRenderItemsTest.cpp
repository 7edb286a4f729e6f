// The render items of model parts and the renderer's drawers for them: each item class answers
// its own drawer of the renderer, items past their pool come from the heap, and the quad drawer
// takes its vertex formats out of the layout registry when it goes.

#include "core/Allocator.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/items/SpareItemBlocks.h"

#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace hvn::test {
namespace {

VertexAttributeDesc Attribute(const char* name, uint32_t format, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, 0);
    return desc;
}

// Two different quad formats: float corners, and 16-bit positions.
const std::array<VertexAttributeDesc, 2> kFloatQuad { Attribute("aPos", 3, 0), Attribute("aCorner", 1, 5) };
const std::array<VertexAttributeDesc, 2> kShortQuad { Attribute("aPos", 17, 0), Attribute("aCorner", 1, 5) };

// The process-wide registry for one test, made here when nobody made it before.
class ScopedRegistry {
public:
    ScopedRegistry() : m_made(VertexLayoutRegistry::Instance() == nullptr) { (void)VertexLayoutRegistry::CreateInstance(); }
    ~ScopedRegistry()
    {
        if (m_made)
            VertexLayoutRegistry::DestroyInstance();
    }
    VertexLayoutRegistry& operator*() const { return *VertexLayoutRegistry::Instance(); }
    VertexLayoutRegistry* operator->() const { return VertexLayoutRegistry::Instance(); }

private:
    bool m_made;
};

TEST(PartDrawers, TheQuadDrawerTakesOnlyItsOwnFormatsOutOfTheRegistryAndClearsThem)
{
    ScopedRegistry registry;
    // An equal 16-bit format that someone else registered first keeps its entry.
    VertexAttributeSet other;
    other.Assign(kShortQuad.data(), int32_t(kShortQuad.size()));
    registry->Register(other);

    auto drawer = std::make_unique<QuadBatchDrawer>();
    EXPECT_EQ(drawer->atlasTextureUnit, -1);
    EXPECT_EQ(drawer->atlasSettingsTextureUnit, -1);
    drawer->floatQuadTable.Assign(kFloatQuad.data(), int32_t(kFloatQuad.size()));
    drawer->shortQuadTable.Assign(kShortQuad.data(), int32_t(kShortQuad.size()));
    const uint32_t floatHash = drawer->floatQuadTable.Hash();
    ASSERT_NE(floatHash, other.Hash());
    drawer->RegisterQuadTables();
    EXPECT_EQ(registry->Find(floatHash), &drawer->floatQuadTable);
    EXPECT_EQ(registry->Find(other.Hash()), &other);

    drawer.reset();
    EXPECT_EQ(registry->Find(floatHash), nullptr);
    EXPECT_EQ(registry->Find(other.Hash()), &other);
    registry->Unregister(other);
}

TEST(PartDrawers, ADrawerWhoseFormatsWereNeverRegisteredGoesQuietly)
{
    ScopedRegistry registry;
    const size_t before = registry->Entries().size();
    {
        QuadBatchDrawer drawer;
        drawer.floatQuadTable.Assign(kFloatQuad.data(), int32_t(kFloatQuad.size()));
    }
    EXPECT_EQ(registry->Entries().size(), before);
}

TEST(PartRenderItems, ItemsPastTheirPoolComeFromTheHeapAndReleaseGivesEverySlotBack)
{
    struct Case {
        const char* name;
        int32_t capacity;
        RenderItemPtr (*create)();
        int32_t (*count)();
        size_t (*spare)();
    };
    const Case cases[] = {
        { "mesh", MeshPartRenderItem::kPoolCapacity, [] { return MeshPartRenderItem::Create(nullptr, 2, 1.5f); },
          &MeshPartRenderItem::PooledCount, &MeshPartRenderItem::SpareHeapBlocks },
        { "quad", QuadBatchRenderItem::kPoolCapacity, [] { return QuadBatchRenderItem::Create(nullptr, 1.5f); },
          &QuadBatchRenderItem::PooledCount, &QuadBatchRenderItem::SpareHeapBlocks },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = c.count();
        std::vector<RenderItemPtr> items;
        for (int32_t i = before; i < c.capacity + 2; ++i)
            items.push_back(c.create());
        EXPECT_EQ(c.count(), c.capacity);
        EXPECT_EQ(items.back()->viewDepth, 1.5f);
        // Release the heap items and a pooled one from the middle, then the rest.
        items.pop_back();
        items.erase(items.begin() + 3);
        EXPECT_EQ(c.count(), c.capacity - 1);
        items.clear();
        EXPECT_EQ(c.count(), 0);
    }
}

TEST(PartRenderItems, AMeshItemFiledForSeveralPassesDrawsEachPassesLevelAndGoesBackAtItsLastRelease)
{
    const int32_t before = MeshPartRenderItem::PooledCount();
    RenderItemPtr first = MeshPartRenderItem::Create(nullptr, 2, 1.5f);
    auto* item = static_cast<MeshPartRenderItem*>(first.get());
    struct Case {
        uint32_t passId;
        int32_t level;
        bool filed;
    };
    const Case cases[] = {
        {3, 1, true},
        {5, -1, true},
        {10, 0, false},
        {6, 128, false},
        {7, -129, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(item->AddFiling(c.passId, c.level), c.filed) << "pass " << c.passId << " level " << c.level;
    EXPECT_EQ(item->Filings(), 3u);
    // The pass the item was made for, and every pass without its own level, draws the first.
    const std::pair<uint32_t, int32_t> levels[] = {{0, 2}, {3, 1}, {5, -1}, {6, 2}, {7, 2}, {10, 2}};
    for (const auto& [passId, level] : levels)
        EXPECT_EQ(item->LevelOfDetail(passId), level) << "pass " << passId;

    RenderItemPtr second(item);
    RenderItemPtr third(item);
    second.reset();
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), before + 1) << "two entries still hold the item";
    first.reset();
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), before + 1);
    third.reset();
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), before);
}

TEST(PartRenderItems, OnceAFramesItemsAreAllBackTheNextFrameGetsThemInAddressOrder)
{
    // Past the pool by more than the first heap chunk, so two chunks are walked.
    constexpr int32_t kPastThePool = 300;
    constexpr int32_t kTotal = MeshPartRenderItem::kPoolCapacity + kPastThePool;
    ASSERT_EQ(MeshPartRenderItem::PooledCount(), 0);
    std::vector<RenderItemPtr> items(kTotal);
    auto fill = [&] {
        for (RenderItemPtr& item : items)
            item = MeshPartRenderItem::Create(nullptr, 0, 1.0f);
    };
    fill();
    // Given back in the order of another walk (in steps of 11, which share no factor with the
    // count, so each item once), as buckets release items of several passes in an order unlike
    // their filing.
    static_assert(kTotal % 11 != 0);
    for (int32_t i = 0; i < kTotal; ++i)
        items[size_t(int64_t(i) * 11 % kTotal)].reset();
    ASSERT_EQ(MeshPartRenderItem::PooledCount(), 0);
    fill();
    // Items of one run of memory (the pool's slab, one heap chunk) follow each other at one
    // stride; a new run may start anywhere, but only at a chunk's start.
    auto address = [&](int32_t i) { return reinterpret_cast<uintptr_t>(items[size_t(i)].get()); };
    const uintptr_t stride = address(1) - address(0);
    EXPECT_GE(stride, sizeof(MeshPartRenderItem));
    for (int32_t i = 1; i < MeshPartRenderItem::kPoolCapacity; ++i)
        ASSERT_EQ(address(i) - address(i - 1), stride) << "pooled item " << i;
    const int32_t firstHeap = MeshPartRenderItem::kPoolCapacity;
    const uintptr_t heapStride = address(firstHeap + 1) - address(firstHeap);
    EXPECT_GE(heapStride, sizeof(MeshPartRenderItem));
    int32_t breaks = 0;
    for (int32_t i = firstHeap + 1; i < kTotal; ++i) {
        if (address(i) - address(i - 1) != heapStride)
            ++breaks;
    }
    EXPECT_LE(breaks, 1) << "the heap items fill the first chunk, then the next";
    items.clear();
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), 0);
}

TEST(PartRenderItems, AFramePastTheKeptHeapBlocksFreesTheRestWhenItGoesBack)
{
    constexpr size_t kKept = SpareItemBlocks<QuadBatchRenderItem>::kKept;
    constexpr size_t kPast = 10;
    ASSERT_EQ(QuadBatchRenderItem::PooledCount(), 0);
    std::vector<RenderItemPtr> items;
    items.reserve(size_t(QuadBatchRenderItem::kPoolCapacity) + kKept + kPast);
    for (size_t i = 0; i < size_t(QuadBatchRenderItem::kPoolCapacity) + kKept + kPast; ++i)
        items.push_back(QuadBatchRenderItem::Create(nullptr, 1.0f));
    EXPECT_EQ(QuadBatchRenderItem::SpareHeapBlocks(), 0u);
    items.clear();
    EXPECT_EQ(QuadBatchRenderItem::SpareHeapBlocks(), kKept) << "the blocks past the kept ones are freed";
}

TEST(PartRenderItems, HeapItemsOfOneFrameAreReusedByTheNextWithoutAllocating)
{
    struct Case {
        const char* name;
        int32_t capacity;
        RenderItemPtr (*create)();
        size_t (*spare)();
    };
    const Case cases[] = {
        { "mesh", MeshPartRenderItem::kPoolCapacity, [] { return MeshPartRenderItem::Create(nullptr, 2, 1.5f); },
          &MeshPartRenderItem::SpareHeapBlocks },
        { "quad", QuadBatchRenderItem::kPoolCapacity, [] { return QuadBatchRenderItem::Create(nullptr, 1.5f); },
          &QuadBatchRenderItem::SpareHeapBlocks },
    };
    constexpr int32_t kPastThePool = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RenderItemPtr> items;
        items.reserve(size_t(c.capacity + kPastThePool));
        auto frame = [&] {
            for (int32_t i = 0; i < c.capacity + kPastThePool; ++i)
                items.push_back(c.create());
            items.clear();
        };
        frame();
        const size_t kept = c.spare();
        EXPECT_GE(kept, size_t(kPastThePool));
        const uint64_t before = SystemAllocator::AllocationCount();
        frame();
        frame();
        EXPECT_EQ(SystemAllocator::AllocationCount(), before) << "a steady frame takes its heap items back";
        EXPECT_EQ(c.spare(), kept);
        // A live heap item is not among the spares; given back, it is again.
        for (int32_t i = 0; i <= c.capacity; ++i)
            items.push_back(c.create());
        EXPECT_EQ(c.spare(), kept - 1);
        EXPECT_EQ(items.back()->viewDepth, 1.5f);
        items.clear();
        EXPECT_EQ(c.spare(), kept);
    }
}

class PartItemsRendererTest : public MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
    }

    void TearDown() override
    {
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    std::unique_ptr<Renderer> renderer;
};

TEST_F(PartItemsRendererTest, EachPartItemAnswersTheRenderersDrawerOfItsClass)
{
    RenderItemPtr mesh = MeshPartRenderItem::Create(nullptr, 0, 0.0f);
    RenderItemPtr quad = QuadBatchRenderItem::Create(nullptr, 0.0f);
    EXPECT_EQ(mesh->GetDrawer(*renderer), &renderer->MeshDrawer());
    EXPECT_EQ(quad->GetDrawer(*renderer), &renderer->QuadDrawer());
    EXPECT_NE(static_cast<RenderItemDrawer*>(&renderer->MeshDrawer()), &renderer->QuadDrawer());
    for (RenderItemDrawer* drawer : { mesh->GetDrawer(*renderer), quad->GetDrawer(*renderer) }) {
        EXPECT_EQ(drawer->atlasTextureUnit, -1);
        EXPECT_EQ(drawer->atlasSettingsTextureUnit, -1);
    }
}

TEST_F(PartItemsRendererTest, TheRenderersDestructionTakesTheQuadFormatsOutOfTheRegistry)
{
    ScopedRegistry registry;
    QuadBatchDrawer& drawer = renderer->QuadDrawer();
    drawer.floatQuadTable.Assign(kFloatQuad.data(), int32_t(kFloatQuad.size()));
    drawer.shortQuadTable.Assign(kShortQuad.data(), int32_t(kShortQuad.size()));
    const uint32_t hashes[] = { drawer.floatQuadTable.Hash(), drawer.shortQuadTable.Hash() };
    drawer.RegisterQuadTables();
    EXPECT_EQ(registry->Find(hashes[0]), &drawer.floatQuadTable);
    EXPECT_EQ(registry->Find(hashes[1]), &drawer.shortQuadTable);
    renderer.reset();
    EXPECT_EQ(registry->Find(hashes[0]), nullptr);
    EXPECT_EQ(registry->Find(hashes[1]), nullptr);
}

} // namespace
} // namespace hvn::test
