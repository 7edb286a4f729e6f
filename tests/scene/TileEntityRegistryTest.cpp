// The item stacks of the tiles: one stack per tile made by the item messages' Add only where the
// registry keeps it, entries in worth order, and the region the registry follows.

#include "core/HeapShared.h"
#include "models/Model.h"
#include "scene/ItemStackEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TileEntityRegistry.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace hvn {

namespace {

class ValueServices final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override
    {
        const auto found = items.find(itemId);
        if (found == items.end())
            return false;
        out = found->second;
        return true;
    }
    uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    // The item's model once it has "arrived" in `models`; every ask is logged as {id, amount}.
    ArchiveStatus RequestItemModel(int32_t itemId, int32_t amount, AssetHandle& handle) override
    {
        asked.push_back({itemId, amount});
        const auto found = models.find(itemId);
        if (found == models.end())
            return ArchiveStatus::Pending;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }

    std::map<int32_t, ItemStackTraits> items;
    std::map<int32_t, SharedPtr<Model>> models;
    std::vector<std::pair<int32_t, int32_t>> asked;
};

class TileEntityRegistryTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        registry = std::make_unique<TileEntityRegistry>(&manager, &services);
        registry->minX = 0;
        registry->maxX = 100;
        registry->minZ = 0;
        registry->maxZ = 100;
    }
    void TearDown() override
    {
        registry.reset();
        OneSceneFixture::TearDown();
    }
    std::vector<int32_t> Ids(const ItemStackEntity& stack) const
    {
        std::vector<int32_t> ids;
        for (const ItemStackEntry& entry : const_cast<ItemStackEntity&>(stack).Entries())
            ids.push_back(entry.itemId);
        return ids;
    }

    ValueServices services;
    std::unique_ptr<TileEntityRegistry> registry;
};

} // namespace

TEST_F(TileEntityRegistryTest, ItemsOfOneTileShareAStackOrderedByWorth)
{
    services.items[1] = {10, false, false, false};
    services.items[2] = {3, true, false, false};
    ItemStackEntity* first = ItemStackEntity::Add(*registry, {0, 5, 6}, 1, 1);
    ASSERT_NE(first, nullptr);
    ItemStackEntity* second = ItemStackEntity::Add(*registry, {0, 5, 6}, 2, 4);
    EXPECT_EQ(second, first);
    EXPECT_EQ(registry->Size(), 1u);
    // Item 2 is worth 3 x (4 + 1) = 15 against 10.
    EXPECT_EQ(Ids(*first), (std::vector<int32_t> {2, 1}));
    // An item whose definition has not loaded comes first.
    (void)ItemStackEntity::Add(*registry, {0, 5, 6}, 9, 1);
    EXPECT_EQ(Ids(*first), (std::vector<int32_t> {9, 2, 1}));
    EXPECT_EQ(first->Node()->localPosition.x, 5.0f * 512.0f);
    EXPECT_EQ(first->Node()->localPosition.z, 6.0f * 512.0f);
    EXPECT_EQ(first->Node()->parent, scene->Root());
    // The same tile on another level is another stack.
    EXPECT_NE(ItemStackEntity::Add(*registry, {1, 5, 6}, 1, 1), first);
    EXPECT_EQ(registry->Size(), 2u);
}

TEST_F(TileEntityRegistryTest, ATileTheRegistryWouldNotKeepGetsNoStack)
{
    const size_t nodesBefore = scene->Root()->ChildCount();
    EXPECT_EQ(ItemStackEntity::Add(*registry, {0, 101, 50}, 1, 1), nullptr);
    EXPECT_EQ(registry->Size(), 0u);
    EXPECT_EQ(scene->Root()->ChildCount(), nodesBefore) << "nothing was made for the dropped item";
    registry->regionKind = TileEntityRegistry::kKeepOutside;
    EXPECT_NE(ItemStackEntity::Add(*registry, {0, 101, 50}, 1, 1), nullptr);
    EXPECT_EQ(registry->Size(), 1u);
    manager.ResetScenes();
    EXPECT_EQ(ItemStackEntity::Add(*registry, {0, 3, 3}, 1, 1), nullptr) << "no scene to stand in";
}

TEST_F(TileEntityRegistryTest, TheStacksFollowTheMapRegion)
{
    registry->regionKind = 6;
    (void)ItemStackEntity::Add(*registry, {0, 164, 264}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 165, 200}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 99, 199}, 1, 1);
    registry->UpdateRegion(100, 200, 64);
    EXPECT_EQ(registry->Size(), 3u) << "kind 6 drops nothing";
    registry->regionKind = 7;
    registry->UpdateRegion(0, 0, 10);
    EXPECT_EQ(registry->minX, 0);
    EXPECT_EQ(registry->maxX, 164);
    EXPECT_EQ(registry->Size(), 3u);
    registry->regionKind = 3;
    registry->UpdateRegion(100, 200, 64);
    EXPECT_EQ(registry->Size(), 1u);
    EXPECT_NE(registry->Find({0, 164, 264}), nullptr) << "the far edge is inside";
    registry->OnAppModeChange();
    EXPECT_EQ(registry->Size(), 0u);
    EXPECT_EQ(registry->maxX, 0);
    registry->regionKind = 7;
    registry->UpdateRegion(100, 200, 64);
    EXPECT_EQ(registry->minX, 100) << "an empty region is replaced, not grown";
    EXPECT_EQ(registry->maxZ, 264);
    // A region that starts at the origin is not empty: kind 7 grows it.
    registry->regionKind = 3;
    registry->UpdateRegion(0, 0, 10);
    registry->regionKind = 7;
    registry->UpdateRegion(20, 20, 10);
    EXPECT_EQ(registry->minX, 0);
    EXPECT_EQ(registry->minZ, 0);
    EXPECT_EQ(registry->maxX, 30);
    EXPECT_EQ(registry->maxZ, 30);
    // Nor is one with a single non-zero bound.
    registry->minX = registry->maxX = registry->minZ = 0;
    registry->maxZ = 10;
    registry->UpdateRegion(20, 20, 10);
    EXPECT_EQ(registry->minX, 0);
    EXPECT_EQ(registry->maxX, 30);
    EXPECT_EQ(registry->minZ, 0);
    EXPECT_EQ(registry->maxZ, 30);
}

TEST_F(TileEntityRegistryTest, ErasingAZoneKeepsTheLevelAboveAndTheNextZone)
{
    (void)ItemStackEntity::Add(*registry, {0, 8, 8}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 15, 15}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {1, 8, 8}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 16, 8}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 8, 16}, 1, 1);
    registry->EraseInArea(0, 8, 8, 8);
    EXPECT_EQ(registry->Size(), 3u);
    EXPECT_NE(registry->Find({1, 8, 8}), nullptr);
    EXPECT_NE(registry->Find({0, 16, 8}), nullptr);
    EXPECT_NE(registry->Find({0, 8, 16}), nullptr);
}

TEST_F(TileEntityRegistryTest, ADroppedStackLeavesTheRootAndGivesItsNodeBack)
{
    const uint64_t nodesBefore = SceneNodePools::NodePool()->usedCount;
    const size_t childrenBefore = scene->Root()->ChildCount();
    ASSERT_NE(ItemStackEntity::Add(*registry, {0, 5, 6}, 1, 1), nullptr);
    ASSERT_NE(ItemStackEntity::Add(*registry, {0, 7, 7}, 1, 1), nullptr);
    EXPECT_EQ(SceneNodePools::NodePool()->usedCount, nodesBefore + 2);
    EXPECT_FALSE(registry->Erase({0, 5, 7})) << "no stack there";
    EXPECT_EQ(registry->Size(), 2u);
    EXPECT_TRUE(registry->Erase({0, 5, 6}));
    EXPECT_EQ(registry->Find({0, 5, 6}), nullptr);
    EXPECT_EQ(scene->Root()->ChildCount(), childrenBefore + 1);
    EXPECT_EQ(SceneNodePools::NodePool()->usedCount, nodesBefore + 1);
    // A registry that goes drops the stacks it still holds.
    registry.reset();
    EXPECT_EQ(scene->Root()->ChildCount(), childrenBefore);
    EXPECT_EQ(SceneNodePools::NodePool()->usedCount, nodesBefore);
}

// The world tick's pass: only stacks of the kept region are stepped; an unordered stack is
// ordered, a detached node hung under the scene's root again, and each shown entry asks for its
// item's model with its amount until the model is there, then holds its own instance of it.
TEST_F(TileEntityRegistryTest, TheTickAsksForTheShownItemsModelsUntilTheyArrive)
{
    // Definitions that load after the items arrived leave the stack unordered until the tick
    // orders it.
    registry->regionKind = TileEntityRegistry::kKeepOutside;
    ItemStackEntity* inside = ItemStackEntity::Add(*registry, {0, 5, 6}, 1, 1);
    ASSERT_NE(inside, nullptr);
    (void)ItemStackEntity::Add(*registry, {0, 5, 6}, 2, 7);
    (void)ItemStackEntity::Add(*registry, {0, 5, 6}, 1, 1);
    (void)ItemStackEntity::Add(*registry, {0, 5, 6}, 3, 1);
    ItemStackEntity* outside = ItemStackEntity::Add(*registry, {0, 101, 6}, 1, 1);
    ASSERT_NE(outside, nullptr);
    ASSERT_FALSE(inside->IsOrdered());
    services.items[1] = {10, false, false, false};
    services.items[2] = {3, true, false, false};
    services.items[3] = {1, false, false, false};
    inside->Node()->Detach();
    ASSERT_EQ(inside->Node()->parent, nullptr);

    registry->TickStacks();
    EXPECT_TRUE(inside->IsOrdered());
    EXPECT_EQ(inside->Node()->parent, scene->Root());
    // Shown: 2 (worth 3 x 8), 1, then 3; the stack outside the region asks nothing.
    EXPECT_EQ(services.asked, (std::vector<std::pair<int32_t, int32_t>> {{2, 7}, {1, 1}, {3, 1}}));
    for (const ItemStackEntry& entry : inside->VisibleEntries())
        EXPECT_FALSE(entry.model) << entry.itemId;

    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->modelId = 44;
    services.models[1] = model;
    services.asked.clear();
    registry->TickStacks();
    EXPECT_EQ(services.asked, (std::vector<std::pair<int32_t, int32_t>> {{2, 7}, {1, 1}, {3, 1}}));
    const std::vector<ItemStackEntry>& shown = inside->VisibleEntries();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0].model);
    ASSERT_TRUE(shown[1].model);
    EXPECT_NE(shown[1].model.Get(), model.Get()) << "the entry holds an instance of its own";
    EXPECT_EQ(shown[1].model->modelId, 44);
    EXPECT_FALSE(shown[2].model);

    // A loaded entry asks no more and keeps its instance.
    const Model* instance = shown[1].model.Get();
    services.asked.clear();
    registry->TickStacks();
    EXPECT_EQ(services.asked, (std::vector<std::pair<int32_t, int32_t>> {{2, 7}, {3, 1}}));
    EXPECT_EQ(inside->VisibleEntries()[1].model.Get(), instance);
    EXPECT_FALSE(outside->VisibleEntries().empty());
    EXPECT_FALSE(outside->VisibleEntries()[0].model);
}

} // namespace hvn
