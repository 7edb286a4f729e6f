/*
 * Files mesh and quad batch parts into RenderItemLists and compares each returned sort key with
 * one packed directly by PackRenderSortKey. The mode reaches the key through the lists:
 * SetSortMode stores it for a pass and bucket, PartItemPlace names the same pair, and the filing
 * call takes no mode itself. The mode must therefore be set before the item is filed. The mesh
 * test also counts pooled items before, during and after the lists' life.
 */
#include "renderer/items/PartItemFiling.h"

#include "models/MeshPart.h"
#include "models/QuadBatchPart.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "shaders/CachedProgram.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// The key is built with the sort mode the destination bucket holds when the item is filed.
TEST(PartItemFilingTest, AMeshPartsKeyTakesTheModeOfItsDestinationBucket)
{
    MeshPart part(nullptr, 1);
    CachedProgram program;
    program.serial = 0x1234;
    program.ready = 1;
    constexpr uint32_t kPass = 3;
    // The slot points to a local, and part, declared before program, is destroyed after it; hence
    // the reset to null at the end of the test.
    part.renderData.passes[kPass].entry = &program;
    MeshPartKeyFacts facts;
    facts.layer = 7;
    const SortKeyServices services;
    const ShaderEffectSet view;
    const int32_t pooledBefore = MeshPartRenderItem::PooledCount();
    {
        RenderItemLists lists;
        struct Case {
            uint32_t bucket;
            uint32_t mode;
            float depth;
        };
        // No mode equals its bucket number, so a key built from the wrong one of the two fails.
        // Modes 0 to 5 each occur once. Depth 100.6 rounds to 101, which mode 1 stores as its
        // complement 0xFFFFFF9A.
        const Case cases[] = {{0, 2, 100.4f}, {2, 1, 100.6f}, {7, 5, 0.0f}, {4, 0, 3.0f}, {5, 4, -1.0f}, {6, 3, 9.5f}};
        for (const Case& test : cases) {
            lists.SetSortMode(kPass, test.bucket, test.mode);
            const PartItemPlace place {kPass, test.bucket, test.depth, nullptr};
            const RenderSortKey key = FileMeshPartItem(lists, place, part, facts, services, view, 2, 3, true);
            EXPECT_EQ(key, PackRenderSortKey(test.mode, kModelPartCategory, 0x1234, 7, test.depth)) << test.bucket;
            const auto& entries = lists.Bucket(kPass, test.bucket).entries;
            ASSERT_EQ(entries.size(), 1u) << test.bucket;
            EXPECT_EQ(entries[0].key, key);
            const auto* item = static_cast<const MeshPartRenderItem*>(entries[0].item);
            EXPECT_EQ(item->part, &part);
            EXPECT_EQ(item->levelOfDetail, 2);
        }
        // The same bucket under another mode: the next key follows the bucket, not the last key.
        lists.SetSortMode(kPass, 0, 1);
        const PartItemPlace again {kPass, 0, 100.4f, nullptr};
        EXPECT_EQ(FileMeshPartItem(lists, again, part, facts, services, view, 0, 3, true),
                  PackRenderSortKey(1, kModelPartCategory, 0x1234, 7, 100.4f));
        EXPECT_EQ(lists.Bucket(kPass, 0).entries.size(), 2u);

        // Outside the grid nothing is filed and no item is taken.
        const int32_t pooled = MeshPartRenderItem::PooledCount();
        // Pass 10 is out of range here and bucket 10 in the next call, each beside a valid other
        // index, so the two bounds are tried separately.
        EXPECT_EQ(FileMeshPartItem(lists, PartItemPlace {10, 0, 1.0f, nullptr}, part, facts, services, view, 0, 3, true),
                  0u);
        EXPECT_EQ(FileMeshPartItem(lists, PartItemPlace {kPass, 10, 1.0f, nullptr}, part, facts, services, view, 0, 3,
                                   true),
                  0u);
        EXPECT_EQ(MeshPartRenderItem::PooledCount(), pooled);
    }
    // The lists gave every item back.
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), pooledBefore);
    part.renderData.passes[kPass].entry = nullptr;
}

TEST(PartItemFilingTest, AQuadBatchPartsKeyTakesTheModeOfItsDestinationBucket)
{
    QuadBatchPart part(nullptr, 1);
    const SortKeyServices services;
    const ShaderEffectSet view;
    RenderItemLists lists;
    lists.SetSortMode(4, 1, 3);
    // Mode 3 complements the depth, 250 giving 0xFFFFFF05, but keeps the layer byte as it is, so
    // 255 stays 0xFF.
    const RenderSortKey key = FileQuadBatchItem(lists, PartItemPlace {4, 1, 250.0f, nullptr}, part, false, 255,
                                                services, view);
    // No program yet: P = 0; an empty layer list: L = 255.
    EXPECT_EQ(key, PackRenderSortKey(3, kModelPartCategory, 0, 255, 250.0f));
    ASSERT_EQ(lists.Bucket(4, 1).entries.size(), 1u);
    EXPECT_EQ(static_cast<const QuadBatchRenderItem*>(lists.Bucket(4, 1).entries[0].item)->part, &part);
}

} // namespace
} // namespace hvn
