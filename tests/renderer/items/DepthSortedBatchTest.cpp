// Depth-sorted batches: what Submit measures, sorts and files for a view, the atlas binding of
// their materials, the sort keys by pass and bucket mode, and the pool of their render items.
#include "textures/RecordingAtlasDevice.h"

#include "renderer/items/DepthSortedBatch.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// A pass that only carries its id.
class IdPass final : public RenderPass {
public:
    using RenderPass::RenderPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

// No texture archive has anything: the materials below use none.
class DepthSortedBatchNoTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
    ArchiveStatus FetchGroup(DataBlockRef&, TextureArchive, int32_t) override { return ArchiveStatus::NotFound; }
};

// A batch that counts its pre-render runs.
class CountingBatch final : public DepthSortedBatch {
public:
    using DepthSortedBatch::DepthSortedBatch;
    void RunPreRender() override { ++preRenders; }
    int preRenders = 0;
};

class DepthSortedBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.SetAtlasDevice(std::make_unique<test::RecordingAtlasDevice>(log));
        manager.SetMaterialTable(&table);
        manager.SetTextureDetail(1);
        for (int32_t id = 0; id < 8; ++id) {
            MaterialRecord record;
            record.valid = id != 6 ? 1 : 0;
            record.id = id;
            table.Records().PushBack(record);
        }
        for (RenderPass* pass : {&pass0, &pass2, &pass4, &pass5})
            view.AddPass(pass);
        settings.textures = &manager;
        settings.preRender = &queue;
    }

    // A batch in every pass with one group per material id, each holding records at these z.
    void Fill(DepthSortedBatch& batch, const std::vector<int32_t>& materialIds, const std::vector<float>& zs)
    {
        batch.passMask = 0xffffffffu;
        definitions.reserve(64);
        for (int32_t id : materialIds) {
            definitions.push_back(SortedGroupDefinition {id});
            SortedGroup group;
            group.definition = &definitions.back();
            for (float z : zs)
                group.records.PushBack(SortedRecord {0.0f, 0.0f, z, -1.0f, group.records.Size()});
            batch.groups.push_back(group);
        }
    }

    size_t Filed() const
    {
        size_t count = 0;
        for (uint32_t pass = 0; pass < RenderItemLists::kPassRows; ++pass)
            for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket)
                count += lists.Bucket(pass, bucket).entries.size();
        return count;
    }

    std::shared_ptr<test::AtlasDeviceLog> log = std::make_shared<test::AtlasDeviceLog>();
    DepthSortedBatchNoTextureGroups groups;
    MaterialTable table;
    TextureManager manager {groups};
    IdPass pass0 {0};
    IdPass pass2 {2};
    IdPass pass4 {4};
    IdPass pass5 {5};
    RenderView view;
    RenderItemLists lists;
    PreRenderQueue queue;
    BatchDrawSettings settings;
    std::vector<SortedGroupDefinition> definitions;
};

TEST_F(DepthSortedBatchTest, AHiddenBatchOrOneOfOtherPassesIsLeftAlone)
{
    struct Case {
        uint8_t hidden;
        uint32_t passMask;
        bool submits;
    };
    const Case cases[] = {
        {0, 1u << 2, true},
        {1, 1u << 2, false},
        {0, 1u << 7, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        DepthSortedBatch batch;
        Fill(batch, {1}, {3.0f, 8.0f});
        batch.hidden = c.hidden;
        batch.passMask = c.passMask;
        batch.Submit(lists, table, view, settings);
        EXPECT_EQ(Filed() != 0, c.submits) << int(c.hidden) << " " << c.passMask;
        // Neither measured nor sorted nor bound.
        if (!c.submits) {
            EXPECT_EQ(batch.groups[0].records[0].depth, -1.0f);
            EXPECT_EQ(batch.groups[0].records[0].z, 3.0f);
            EXPECT_EQ(batch.MaterialRebuilds(), 0u);
        }
        lists.ReleaseAll();
    }
}

TEST_F(DepthSortedBatchTest, RecordsSortFarthestFirstAndDepthZeroDoesNotWidenTheRange)
{
    DepthSortedBatch batch;
    Fill(batch, {1, 2}, {-4.0f, 0.0f, 9.0f, 2.5f});
    batch.groups[1].skipSort = 1;
    // The view moves z by -1 through the translation row: depths |z - 1|.
    view.camera.view.m[14] = -1.0f;
    batch.Submit(lists, table, view, settings);
    std::vector<float> depths;
    for (const SortedRecord& record : batch.groups[0].records)
        depths.push_back(record.depth);
    EXPECT_EQ(depths, (std::vector<float> {8.0f, 5.0f, 1.5f, 1.0f}));
    // The skipped group is untouched.
    EXPECT_EQ(batch.groups[1].records[0].depth, -1.0f);
    EXPECT_EQ(batch.groups[1].records[0].z, -4.0f);
    EXPECT_EQ(batch.minDepth, 1.0f);
    EXPECT_EQ(batch.maxDepth, 8.0f);

    // A record at depth exactly 0 is sorted but the range comes from the others.
    DepthSortedBatch withZero;
    Fill(withZero, {1}, {0.0f, 3.0f, 6.0f});
    view.camera.view.m[14] = 0.0f;
    withZero.Submit(lists, table, view, settings);
    EXPECT_EQ(withZero.minDepth, 3.0f);
    EXPECT_EQ(withZero.maxDepth, 6.0f);
    EXPECT_EQ(withZero.groups[0].records[2].depth, 0.0f);

    // Only records at depth 0: nothing is filed for the view, nor bound.
    lists.ReleaseAll();
    DepthSortedBatch allZero;
    Fill(allZero, {1}, {0.0f, 0.0f});
    allZero.Submit(lists, table, view, settings);
    EXPECT_EQ(Filed(), 0u);
    EXPECT_EQ(allZero.MaterialRebuilds(), 0u);
}

// A record at a NaN position sorts ahead of the others instead of breaking the sort.
TEST_F(DepthSortedBatchTest, NaNDepthsKeepTheSortOrdered)
{
    DepthSortedBatch batch;
    std::vector<float> zs;
    for (int i = 0; i < 300; ++i)
        zs.push_back(i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : float((i * 37) % 101));
    Fill(batch, {1}, zs);
    batch.Submit(lists, table, view, settings);
    const auto& records = batch.groups[0].records;
    size_t nans = 0;
    while (nans < records.Size() && std::isnan(records[nans].depth))
        ++nans;
    EXPECT_EQ(nans, 43u);
    for (size_t i = nans + 1; i < records.Size(); ++i)
        ASSERT_GE(records[i - 1].depth, records[i].depth) << i;
    EXPECT_EQ(batch.maxDepth, 100.0f);
}

TEST(DepthSortedBatchKeys, KeysByPassAndSortMode)
{
    struct Case {
        uint32_t pass;
        uint32_t mode;
        uint64_t key;
    };
    // Depth code d = 0x12345678 (complement 0xedcba987), sort id 0x0abc.
    const Case cases[] = {
        {0, 0, 0x02edcba987000abcull},
        {0, 4, 0x02edcba987000abcull},
        {2, 0, 0x0212345678ff0abcull},
        {2, 1, 0x02edcba987000abcull},
        {4, 2, 0x020abc12345678ffull},
        {4, 3, 0x020abcedcba98700ull},
        {2, 4, 0x1234567802ff0abcull},
        {4, 5, 0xedcba98702000abcull},
        {2, 6, 0},
        {4, 9, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DepthSortedBatch::SortKey(c.pass, c.mode, 0x12345678u, 0x0abc), c.key)
            << "pass " << c.pass << " mode " << c.mode;
}

TEST(DepthSortedBatchKeys, DepthCodeRoundsAndSaturates)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float mid;
        uint32_t code;
    };
    const Case cases[] = {
        {15.0f, 15},
        {15.5f, 16},
        {0.25f, 0},
        {0.0f, 0},
        {-3.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        // The largest float below 2^32.
        {4294967040.0f, 4294967040u},
        {4294967296.0f, 0xffffffffu},
        {1.0e30f, 0xffffffffu},
        {std::numeric_limits<float>::max(), 0xffffffffu},
        {inf, 0xffffffffu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DepthSortedBatch::DepthCode(c.mid), c.code) << c.mid;
}

// The keys the batch files, each in bucket 2 of its pass, as that bucket sorts; pass 0 only
// with the batch's flag and the settings' switch.
TEST_F(DepthSortedBatchTest, FiledKeysFollowEachBucketsMode)
{
    lists.SetSortMode(2, DepthSortedBatch::kBucket, 0);
    lists.SetSortMode(4, DepthSortedBatch::kBucket, 5);
    struct Case {
        uint32_t batchFlags;
        bool pass0Enabled;
        bool pass0Filed;
    };
    const Case cases[] = {{0, true, false}, {DepthSortedBatch::kTakesPass0, false, false}, {DepthSortedBatch::kTakesPass0, true, true}};
    for (const Case& c : cases) {
        DepthSortedBatch batch;
        // Depths 10 and 20: mid 15, code 15 (0x0f), complement 0xfffffff0.
        Fill(batch, {1}, {10.0f, 20.0f});
        batch.flags = c.batchFlags;
        batch.passDraws[1].sortId = 7;
        settings.pass0Enabled = c.pass0Enabled;
        batch.Submit(lists, table, view, settings);
        ASSERT_EQ(lists.Bucket(0, 2).entries.size(), c.pass0Filed ? 1u : 0u);
        if (c.pass0Filed) {
            EXPECT_EQ(lists.Bucket(0, 2).entries[0].key, 0x02fffffff0000000ull);
        }
        ASSERT_EQ(lists.Bucket(2, 2).entries.size(), 1u);
        EXPECT_EQ(lists.Bucket(2, 2).entries[0].key, 0x020000000fff0007ull);
        ASSERT_EQ(lists.Bucket(4, 2).entries.size(), 1u);
        EXPECT_EQ(lists.Bucket(4, 2).entries[0].key, 0xfffffff002000000ull);
        EXPECT_EQ(lists.Bucket(4, 2).entries[0].source, &batch);
        EXPECT_EQ(lists.Bucket(4, 2).entries[0].item->viewDepth, 15.0f);
        // Pass 5 takes no batch.
        EXPECT_EQ(Filed(), c.pass0Filed ? 3u : 2u);
        lists.ReleaseAll();
    }
}

TEST_F(DepthSortedBatchTest, FarDepthsSaturateTheirCode)
{
    lists.SetSortMode(2, DepthSortedBatch::kBucket, 0);
    DepthSortedBatch batch;
    Fill(batch, {1}, {1.0e20f, 3.0e20f});
    batch.Submit(lists, table, view, settings);
    ASSERT_EQ(lists.Bucket(2, 2).entries.size(), 1u);
    EXPECT_EQ(lists.Bucket(2, 2).entries[0].key, 0x02ffffffffff0000ull);
}

TEST_F(DepthSortedBatchTest, GroupsOfOneMaterialShareOneRequestAndSlot)
{
    table.MutableDefault().valid = 1;
    table.MutableDefault().id = 7;
    DepthSortedBatch batch;
    // Material 3 twice, the default through -1 and through the invalid record 6.
    Fill(batch, {3, -1, 3, 6}, {5.0f});
    table.Records()[3].altLayout = 1;
    table.Records()[3].groupingValue = 12;
    batch.Submit(lists, table, view, settings);
    ASSERT_TRUE(batch.binding);
    std::vector<int32_t> requested;
    for (const AtlasMaterialRequest& request : batch.binding->requests)
        requested.push_back(request.materialId);
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, (std::vector<int32_t> {3, 7}));
    uint16_t slot3 = 0;
    ASSERT_TRUE(batch.binding->atlas->GetSettingsSlotXY(3, slot3));
    EXPECT_NE(slot3, 0);
    EXPECT_EQ(batch.groups[0].settingsSlot, int16_t(slot3));
    EXPECT_EQ(batch.groups[2].settingsSlot, int16_t(slot3));
    // The default material is bound, but a group of id -1 draws with slot 0, and so does the
    // group of the invalid record (its own id is not in the atlas).
    EXPECT_EQ(batch.groups[1].settingsSlot, 0);
    EXPECT_EQ(batch.groups[3].settingsSlot, 0);
    // The last collected record (the default, normal layout, no grouping value) sets the layout
    // bit; the grouping value is the last one given.
    EXPECT_EQ(batch.materialFlags & DepthSortedBatch::kAltLayoutMaterials, 0u);
    EXPECT_EQ(batch.materialGroupKey, 12);
    EXPECT_EQ(batch.materialsDirty, 0);
}

TEST_F(DepthSortedBatchTest, WithoutAnyMaterialTheReservedMaterialIsBound)
{
    // The default record is not valid, and ids 6 (invalid) and 40 (past the table) find nothing.
    DepthSortedBatch batch;
    Fill(batch, {6, 40, -1}, {5.0f});
    batch.Submit(lists, table, view, settings);
    ASSERT_TRUE(batch.binding);
    ASSERT_EQ(batch.binding->requests.size(), 1u);
    EXPECT_EQ(batch.binding->requests[0], AtlasMaterialRequest {});
    for (const SortedGroup& group : batch.groups)
        EXPECT_EQ(group.settingsSlot, 0);
    EXPECT_EQ(batch.materialGroupKey, -1);
}

TEST_F(DepthSortedBatchTest, MaterialsAreRebuiltOnlyWhenDirty)
{
    DepthSortedBatch batch;
    Fill(batch, {1, 2}, {5.0f});
    batch.Submit(lists, table, view, settings);
    const AtlasBinding* first = batch.binding.Get();
    ASSERT_NE(first, nullptr);
    for (int repeat = 0; repeat < 3; ++repeat)
        batch.Submit(lists, table, view, settings);
    EXPECT_EQ(batch.MaterialRebuilds(), 1u);
    EXPECT_EQ(batch.binding.Get(), first);

    definitions.push_back(SortedGroupDefinition {4});
    batch.groups[1].definition = &definitions.back();
    batch.materialsDirty = 1;
    batch.Submit(lists, table, view, settings);
    EXPECT_EQ(batch.MaterialRebuilds(), 2u);
    uint16_t slot = 0;
    EXPECT_TRUE(batch.binding->atlas->GetSettingsSlotXY(4, slot));
    EXPECT_EQ(batch.groups[1].settingsSlot, int16_t(slot));
}

TEST_F(DepthSortedBatchTest, PreRenderWorkIsQueuedOncePerView)
{
    settings.pass0Enabled = true;
    CountingBatch batch;
    Fill(batch, {1}, {5.0f});
    batch.flags = DepthSortedBatch::kTakesPass0;
    batch.Submit(lists, table, view, settings);
    EXPECT_EQ(Filed(), 3u);
    EXPECT_EQ(queue.Size(), 1u);
    queue.Run();
    EXPECT_EQ(batch.preRenders, 1);
    EXPECT_EQ(queue.Size(), 0u);
    // A batch destroyed while queued leaves the queue.
    {
        CountingBatch gone;
        Fill(gone, {1}, {5.0f});
        gone.Submit(lists, table, view, settings);
        EXPECT_EQ(queue.Size(), 1u);
        lists.ReleaseAll();
    }
    EXPECT_EQ(queue.Size(), 0u);
    queue.Run();
}

TEST_F(DepthSortedBatchTest, ThePoolHolds256ItemsAndTheNextComesFromTheHeap)
{
    ASSERT_EQ(DepthSortedBatchItemPool::Count(), 0);
    DepthSortedBatch batch;
    Fill(batch, {1}, {5.0f});
    RenderView onePass;
    onePass.AddPass(&pass2);
    for (int i = 0; i < 257; ++i)
        batch.Submit(lists, table, onePass, settings);
    const auto& entries = lists.Bucket(2, 2).entries;
    ASSERT_EQ(entries.size(), 257u);
    EXPECT_EQ(DepthSortedBatchItemPool::Count(), 256);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_TRUE(DepthSortedBatchItemPool::Owns(static_cast<DepthSortedBatchItem*>(entries[i].item))) << i;
    EXPECT_FALSE(DepthSortedBatchItemPool::Owns(static_cast<DepthSortedBatchItem*>(entries[256].item)));
    EXPECT_EQ(static_cast<DepthSortedBatchItem*>(entries[256].item)->batch, &batch);
    lists.ReleaseAll();
    EXPECT_EQ(DepthSortedBatchItemPool::Count(), 0);
}

TEST(DepthSortedBatchRegistryTest, ABatchLeavesTheRegistryWhenDestroyed)
{
    DepthSortedBatchRegistry registry;
    auto a = std::make_unique<DepthSortedBatch>(&registry);
    auto b = std::make_unique<DepthSortedBatch>(&registry);
    auto c = std::make_unique<DepthSortedBatch>(&registry);
    DepthSortedBatch* cAddress = c.get();
    EXPECT_EQ(registry.Batches().size(), 3u);
    a.reset();
    // The last entry takes the place of the one that left.
    EXPECT_EQ(registry.Batches(), (std::vector<DepthSortedBatch*> {cAddress, b.get()}));
    b.reset();
    c.reset();
    EXPECT_TRUE(registry.Batches().empty());
}

} // namespace
} // namespace hvn
