// Item stacks on tiles: which items show, their order, standing on settled terrain, placement
// around the tile centre and the level rules of drawing.
#include "core/HeapShared.h"
#include "core/Lcg30.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/ModelPools.h"
#include "models/QuadBatchPart.h"
#include "scene/ItemStackEntity.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace hvn {

namespace {

// Answers the stack's questions from plain data that a test fills in, so each test decides which
// definitions have loaded, which highlight mode is on and whether there is a screen.
class FakeStackServices final : public FakeWorldServices<ItemStackServices> {
public:
    // An id missing from the map reads as a definition that has not loaded: the call returns false
    // and leaves the output untouched.
    bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override
    {
        const auto found = items.find(itemId);
        if (found == items.end())
            return false;
        out = found->second;
        return true;
    }
    // Only the highlight entry reports the mode; another entry reads 0, so a stack asking for the
    // wrong one would fail the highlight test.
    uint32_t HighlightStyleMode(int32_t entry) const override { return entry == ItemStackEntity::kHighlightEntry ? mode : 0; }
    bool ModeOneHighlighting() const override { return false; }
    // There is no screen until a test sets a target list. The view is copied out on each call, so
    // a later change to it counts from the next call on.
    bool ResolveScreen(SceneView*, StackScreenView& out) override
    {
        if (!screen.targets)
            return false;
        out = screen;
        return true;
    }
    // No model ever arrives this way. Tests put models straight into the visible entries, which
    // lets them choose the moment a model turns up.
    ArchiveStatus RequestItemModel(int32_t, int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }

    // In the initialisers the first value is the priority and the second tells whether the item
    // stacks.
    std::map<int32_t, ItemStackTraits> items;
    uint32_t mode = 2;
    StackScreenView screen;
};

// Builds stacks on nodes under the scene root, all sharing one fake service object. A typical test
// adds entries, orders them, gives the visible ones models and then updates; the order matters,
// because models can only go to entries that are already visible.
class ItemStackEntityTest : public OneSceneFixture {
protected:
    void Ground(int32_t x, int32_t z, int32_t height) { (void)FlatGroundSquare(scene, x, z, height); }
    // Takes tile numbers and passes on the tile's corner, 512 units to a tile: tile 3 starts at
    // 1536 and has its centre at 1792.
    SharedPtr<ItemStackEntity> Stack(int32_t tileX, int32_t tileZ, int32_t level = 0)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        return ItemStackEntity::Make(node, scene, &services, level, {float(tileX * 512), 0.0f, float(tileZ * 512)});
    }
    // The box is 40 units wide and 30 high with its bottom at 0, so a placed model's lowest point
    // is exactly the height it was put at.
    static SharedPtr<Model> SmallModel()
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->bounds.min = {-20.0f, 0.0f, -20.0f, 0.0f};
        model->bounds.max = {20.0f, 30.0f, 20.0f, 0.0f};
        return model;
    }
    // Every shown entry gets a model of its own.
    static void GiveModels(ItemStackEntity& stack)
    {
        for (ItemStackEntry& entry : stack.VisibleEntries())
            entry.model = SmallModel();
    }
    void TearDown() override
    {
        // Stacks kept by a test are let go before the base fixture starts its own teardown.
        stacks.clear();
        OneSceneFixture::TearDown();
    }

    // Declared before the stacks so that it is destroyed after them: they were made with a pointer
    // to it.
    FakeStackServices services;
    // Keeps stacks alive past the loop that made them.
    std::vector<SharedPtr<ItemStackEntity>> stacks;
};

// Keeps list order, so a single comparison checks both which items are there and how they are
// ordered.
std::vector<int32_t> Ids(const std::vector<ItemStackEntry>& entries)
{
    std::vector<int32_t> ids;
    for (const ItemStackEntry& entry : entries)
        ids.push_back(entry.itemId);
    return ids;
}

TEST_F(ItemStackEntityTest, ShowsTheFirstTheNextOtherAndTheLastOfAThirdId)
{
    struct Case {
        std::vector<int32_t> stored;
        std::vector<int32_t> shown;
    };
    // In the first case 5 is the first id and 7 the next different one. 9 and then 11 are neither,
    // and the later one wins, so 11 is shown. In the fourth case 12 replaces 9, and the closing 7
    // changes nothing because it is shown already.
    const Case cases[] = {
        {{5, 5, 7, 9, 7, 11}, {5, 7, 11}},
        {{5, 5, 5}, {5}},
        {{5, 7, 5, 7}, {5, 7}},
        {{5, 7, 9, 12, 7}, {5, 7, 12}},
        {{}, {}},
    };
    // One stack serves all cases, so each refresh must also drop what the case before it showed;
    // the empty case at the end depends on that.
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    for (const Case& c : cases) {
        stack->Entries().clear();
        for (int32_t id : c.stored)
            stack->AddEntry(id, 1);
        stack->RefreshContents();
        EXPECT_EQ(Ids(stack->VisibleEntries()), c.shown);
        EXPECT_EQ(stack->PlacedHeight(), ItemStackEntity::kNotPlaced);
    }
}

TEST_F(ItemStackEntityTest, ANewStackStandsOnTheTileCornerWithoutTheOrientedBoxTest)
{
    SceneNode* node = Node();
    scene->Root()->AddChild(*node);
    // Set before the stack is made, so finding it cleared afterwards proves that making the stack
    // clears it.
    node->SetFlags(SceneNode::kTestOrientedBox);
    // The corner of tile 3, 4. The height passed in is 0, yet the node must end up at the unplaced
    // mark, not at 0.
    SharedPtr<ItemStackEntity> stack = ItemStackEntity::Make(node, scene, &services, 0, {1536.0f, 0.0f, 2048.0f});
    ASSERT_TRUE(stack);
    EXPECT_FALSE(node->HasFlag(SceneNode::kTestOrientedBox));
    EXPECT_EQ(node->localPosition.x, 1536.0f);
    EXPECT_EQ(node->localPosition.z, 2048.0f);
    EXPECT_EQ(node->localPosition.y, ItemStackEntity::kNotPlaced) << "no terrain under it yet";
}

TEST_F(ItemStackEntityTest, OrdersUnloadedFirstThenByEffectivePriority)
{
    // 5 not stackable with 9 held stays 5; 3 stackable with 1 held counts 3 x 2 = 6.
    services.items[1] = {5, false, false, false};
    services.items[2] = {3, true, false, false};
    services.items[3] = {1, true, false, false};
    // Entries go in as 1, 3, 2, 40, which is not the expected order. The unloaded 40 leads, then 2
    // with 6, then 1 with 5; 3 must stay below 5 even with two held.
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    stack->AddEntry(1, 9);
    stack->AddEntry(3, 2);
    stack->AddEntry(2, 1);
    stack->AddEntry(40, 1); // not loaded
    EXPECT_FALSE(stack->IsOrdered());
    stack->OrderLayers();
    EXPECT_EQ(Ids(stack->Entries()), (std::vector<int32_t> {40, 2, 1, 3}));
    EXPECT_TRUE(stack->IsOrdered());
    // The visible rule works on the ordered list: 40 is first, 2 the next other id, and 3 comes
    // after 1, so 1 is the one left out.
    EXPECT_EQ(Ids(stack->VisibleEntries()), (std::vector<int32_t> {40, 2, 3}));

    // Adding asks for another ordering.
    stack->AddEntry(1, 1);
    EXPECT_FALSE(stack->IsOrdered());
}

TEST_F(ItemStackEntityTest, RemovingAnItemTakesOnlyAnIdTheStackHolds)
{
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    for (int32_t id : {5, 7, 9})
        stack->AddEntry(id, 1);
    // An unknown id is reported by the result alone; the list keeps its contents and order.
    EXPECT_FALSE(stack->RemoveEntry(8));
    EXPECT_EQ(Ids(stack->Entries()), (std::vector<int32_t> {5, 7, 9}));
    // Taking out the middle entry closes the gap without reordering the others.
    EXPECT_TRUE(stack->RemoveEntry(7));
    EXPECT_EQ(Ids(stack->Entries()), (std::vector<int32_t> {5, 9}));
    EXPECT_FALSE(stack->RemoveEntry(7)) << "already gone";
    EXPECT_TRUE(stack->RemoveEntry(5));
    EXPECT_TRUE(stack->RemoveEntry(9));
    EXPECT_TRUE(stack->Entries().empty());
}

TEST_F(ItemStackEntityTest, StaysUnorderedWhileNoDefinitionHasLoaded)
{
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    stack->AddEntry(70, 1);
    stack->AddEntry(71, 1);
    // With neither definition known there are no priorities to compare, so the call must not mark
    // the stack as ordered.
    stack->OrderLayers();
    EXPECT_FALSE(stack->IsOrdered()) << "the world update must order it again";
    // One loaded definition is enough to count as ordered. 70 still has none and stays in front,
    // although 71 now has priority 10.
    services.items[71] = {10, false, false, false};
    stack->OrderLayers();
    EXPECT_TRUE(stack->IsOrdered());
    EXPECT_EQ(Ids(stack->Entries()), (std::vector<int32_t> {70, 71}));
}

TEST_F(ItemStackEntityTest, WaitsForSettledTerrainThenStandsOnIt)
{
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    services.items[5] = {1, false, false, false};
    stack->AddEntry(5, 1);
    stack->OrderLayers();
    // The models are there from the start, so the ground is the only thing still missing in the
    // checks below.
    GiveModels(*stack);
    EXPECT_EQ(stack->Node()->localPosition.y, ItemStackEntity::kNotPlaced);
    stack->Update(nullptr, 0, Matrix44());
    EXPECT_FALSE(stack->IsVisibleOnLevel());

    Ground(0, 0, 100);
    // An unsettled terrain does not count.
    MapSquare* square = MapSquare::FromCell(*scene, 0, 0);
    // Band 3 stands for terrain that is not settled and band 0 for settled terrain. The height is
    // the same in both, so only the band can hold the stack back.
    square->terrain->detailBand = 3;
    stack->Update(nullptr, 0, Matrix44());
    EXPECT_FALSE(stack->IsVisibleOnLevel());

    square->terrain->detailBand = 0;
    stack->Update(nullptr, 0, Matrix44());
    EXPECT_EQ(stack->Node()->localPosition.y, 100.0f);
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    // A reference into the visible list, valid here because nothing rebuilds that list before the
    // checks end.
    const Matrix44& placed = stack->VisibleEntries()[0].matrix;
    // Fixed placement: the tile centre, on the ground, lifted by 15.
    EXPECT_FLOAT_EQ(placed.m[12], 3 * 512 + 256.0f);
    EXPECT_FLOAT_EQ(placed.m[14], 3 * 512 + 256.0f);
    EXPECT_FLOAT_EQ(placed.m[13], 100.0f + ItemStackEntity::kLift);
    // The definition's flag is false and is kept inverted, hence 1; the random placement test sees
    // the opposite.
    EXPECT_EQ(stack->VisibleEntries()[0].resolved, 1);
    // Placing the entry leaves one overlay with the services. The failed ground fit further down
    // must leave none.
    EXPECT_EQ(services.overlays.Size(), 1u);
}

TEST_F(ItemStackEntityTest, RandomPlacementStaysWithin64UnitsOfTheTileCentre)
{
    Ground(0, 0, 40);
    services.items[8] = {1, false, true, true};
    // 200 stacks each get a tile of their own: columns 0 to 59 in rows 0 to 2, then 20 more in row
    // 3. The single ground square laid above serves them all.
    for (int32_t i = 0; i < 200; ++i) {
        SharedPtr<ItemStackEntity> stack = Stack(i % 60, i / 60);
        stack->AddEntry(8, 1);
        stack->OrderLayers();
        GiveModels(*stack);
        stack->Update(nullptr, 0, Matrix44());
        ASSERT_TRUE(stack->IsPlaced());
        const ItemStackEntry& entry = stack->VisibleEntries()[0];
        // The bound is taken from the centre, half a tile in from the corner: for tile 1 that is
        // 512 + 256 = 768, so x may lie from 704 to 832.
        const float centreX = float((i % 60) * 512 + 256);
        const float centreZ = float((i / 60) * 512 + 256);
        EXPECT_LE(std::fabs(entry.matrix.m[12] - centreX), 64.0f) << i;
        EXPECT_LE(std::fabs(entry.matrix.m[14] - centreZ), 64.0f) << i;
        EXPECT_EQ(entry.resolved, 0) << "the definition's flag is kept inverted";
        // Held until teardown, so the stacks all exist in the scene at once instead of being
        // replaced one by one.
        stacks.push_back(stack);
    }
}

TEST_F(ItemStackEntityTest, AnEntryWithoutModelKeepsTheStackReplacing)
{
    Ground(0, 0, 100);
    // Priorities 9 and 1 fix the visible order as 5, then 6, so index 0 below is the entry without
    // a model.
    services.items[5] = {9, false, false, false};
    services.items[6] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(2, 2);
    stack->AddEntry(5, 1);
    stack->AddEntry(6, 1);
    stack->OrderLayers();
    stack->VisibleEntries()[1].model = SmallModel();
    stack->Update(nullptr, 0, Matrix44());
    // Two different answers: one placed entry is enough for the stack to count as placed, while
    // the recorded height stays unset until every visible entry has been fitted. That unset height
    // is what makes the next update try again.
    EXPECT_EQ(stack->PlacedHeight(), ItemStackEntity::kNotPlaced) << "tried again next update";
    EXPECT_TRUE(stack->IsPlaced());
    EXPECT_FALSE(stack->VisibleEntries()[0].IsPlaced());

    stack->VisibleEntries()[0].model = SmallModel();
    stack->Update(nullptr, 0, Matrix44());
    EXPECT_EQ(stack->PlacedHeight(), 100.0f);
    EXPECT_TRUE(stack->VisibleEntries()[0].IsPlaced());
}

TEST_F(ItemStackEntityTest, DrawsOnlyInMainViewsAndNotAboveTheVisibleLevel)
{
    Ground(0, 0, 100);
    services.items[5] = {1, false, false, false};
    // On level 1, so that a visible level of 0 puts the stack above it and a visible level of 1
    // does not.
    SharedPtr<ItemStackEntity> stack = Stack(4, 4, 1);
    stack->AddEntry(5, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    // Each test that counts submissions finalises its models first, so a count of 0 comes from the
    // rule under test and not from an unfinished model.
    stack->VisibleEntries()[0].model->state = ModelState::Finalised;
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());

    struct Case {
        uint32_t flags;
        int32_t visibleLevel;
        int32_t upperLevel;
        size_t drawn;
    };
    // The first three cases leave all levels visible and vary only the kind of view. The last four
    // stay in a main view and vary only the levels.
    const Case cases[] = {
        {0, Scene::kAllLevels, -1, 1},
        {WorldViewInfo::kFlagSecondary, Scene::kAllLevels, -1, 0},
        {WorldViewInfo::kFlagShadow, Scene::kAllLevels, -1, 0},
        {0, 0, 1, 0}, // level 1 over visible level 0, covered from level 1: hidden
        {0, 0, 0, 0}, // covered from the visible level itself: hidden too
        {0, 0, -1, 1}, // no covering level: drawn
        {0, 1, 1, 1},  // its own level is visible
    };
    for (const Case& c : cases) {
        // The list of submissions grows with each draw, so it is emptied to count one case at a
        // time.
        services.submitted.clear();
        scene->visibleLevel = c.visibleLevel;
        stack->upperLevel = c.upperLevel;
        ViewedSubmission submission;
        submission.view.flags = c.flags;
        stack->SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), c.drawn) << c.flags << " " << c.visibleLevel << " " << c.upperLevel;
    }
}

TEST_F(ItemStackEntityTest, AModelThatArrivedAfterPlacingIsNotDrawnUntilPlaced)
{
    Ground(0, 0, 100);
    services.items[5] = {2, false, false, false};
    services.items[6] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(4, 4);
    stack->AddEntry(5, 1);
    stack->AddEntry(6, 1);
    stack->OrderLayers();
    // Only the first entry has a model at the update, which is enough to make the stack visible
    // but leaves its height unset.
    stack->VisibleEntries()[0].model = SmallModel();
    stack->VisibleEntries()[0].model->state = ModelState::Finalised;
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    // The second model lands between the update and the draw: its matrix is still unplaced.
    stack->VisibleEntries()[1].model = SmallModel();
    stack->VisibleEntries()[1].model->state = ModelState::Finalised;
    ViewedSubmission submission;
    // The stack is visible and both models are finalised, so the second can only be held back by
    // its own unplaced matrix.
    stack->SubmitForRender(submission);
    ASSERT_EQ(services.submitted.size(), 1u);

    services.submitted.clear();
    // The height was left unset, so this update fits the second entry as well, and both are drawn.
    stack->Update(nullptr, 0, Matrix44());
    stack->SubmitForRender(submission);
    EXPECT_EQ(services.submitted.size(), 2u);
}

TEST_F(ItemStackEntityTest, HighlightFollowsTheStyleEntry)
{
    SharedPtr<ItemStackEntity> stack = Stack(1, 1);
    // With the default mode 2 a starting call is accepted at any tick, and it records the tick and
    // the intensity.
    stack->UpdateHighlight(7, true, 0.5f);
    EXPECT_EQ(stack->Highlight().markTick, 7);
    EXPECT_EQ(stack->Highlight().distance, 0.5f);
    stack->UpdateHighlight(9, false, -1.0f); // not the next stamp, negative intensity
    EXPECT_EQ(stack->Highlight().markTick, 7);
    EXPECT_EQ(stack->Highlight().distance, 0.5f);
    // 8 directly follows the recorded 7, so a call that does not start a highlight may still carry
    // it on.
    stack->UpdateHighlight(8, false, 0.25f);
    EXPECT_EQ(stack->Highlight().markTick, 8);
    services.mode = 1; // mode 1 needs the view setting, which is off
    // A starting call with a valid intensity, so only the mode can be what turns it away.
    stack->UpdateHighlight(20, true, 1.0f);
    EXPECT_EQ(stack->Highlight().markTick, 8);
    // A pulse is taken even though the mode is still the one that refused the call above. It
    // records its own tick and sets the phase to -1.
    stack->StartHighlightPulse(30);
    EXPECT_EQ(stack->Highlight().markTick, 30);
    EXPECT_EQ(stack->Highlight().phase, -1.0f);
}

TEST_F(ItemStackEntityTest, HighlightBitCoversEveryPartOfEveryShownModel)
{
    // Three shown items: mesh and quad parts on the first, two mesh parts on the second, only a
    // quad part on the third. Each part already carries other render bits.
    SharedPtr<ItemStackEntity> stack = Stack(2, 2);
    for (int32_t id : {5, 7, 9})
        stack->AddEntry(id, 1);
    // Refreshed without ordering, so the entries stay as added and no definitions are needed; the
    // three different ids all show.
    stack->RefreshContents();
    ASSERT_EQ(stack->VisibleEntries().size(), 3u);
    // Plain pointers to all five parts, in the order mesh, quad, mesh, mesh, quad. They stay valid
    // because the visible entries hold the models that own the parts.
    std::vector<RenderObject*> parts;
    const size_t meshes[] = {1, 2, 0};
    const size_t quads[] = {1, 0, 1};
    for (size_t e = 0; e < 3; ++e) {
        SharedPtr<Model> model = SmallModel();
        for (size_t k = 0; k < meshes[e]; ++k) {
            model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
            parts.push_back(model->meshParts[k].Get());
        }
        for (size_t k = 0; k < quads[e]; ++k) {
            model->quadParts.PushBack(QuadBatchPartPool::Create(model.Get(), 1));
            parts.push_back(model->quadParts[k].Get());
        }
        stack->VisibleEntries()[e].model = model;
    }
    // Bits 3 are there before any highlighting and must not be read as a highlight themselves.
    for (RenderObject* drawn : parts)
        drawn->renderFlags = 3;
    EXPECT_FALSE(stack->IsHighlighted());

    stack->SetHighlighted(true);
    // 0x103 is the highlight bit 0x100 added to the 3 already there, so setting it must not
    // overwrite the other bits.
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(parts[i]->renderFlags, 0x103u) << "part " << i;
    EXPECT_TRUE(stack->IsHighlighted());

    // Any single marked part anywhere counts, down to the last quad part of the last model.
    for (size_t marked = 0; marked < parts.size(); ++marked) {
        for (size_t i = 0; i < parts.size(); ++i)
            parts[i]->renderFlags = i == marked ? 0x103u : 0x3u;
        EXPECT_TRUE(stack->IsHighlighted()) << "only part " << marked;
    }

    // The loop above left only the last part marked. Marking all of them first makes the clearing
    // below answer for every part.
    stack->SetHighlighted(true);
    stack->SetHighlighted(false);
    for (size_t i = 0; i < parts.size(); ++i)
        EXPECT_EQ(parts[i]->renderFlags, 0x3u) << "part " << i;
    EXPECT_FALSE(stack->IsHighlighted());
}

TEST_F(ItemStackEntityTest, ScreenBoundsCoverTheShownModelsAndFeedTheTargetList)
{
    Ground(0, 0, 100);
    services.items[5] = {2, false, false, false};
    services.items[6] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    stack->AddEntry(5, 1);
    stack->AddEntry(6, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    std::vector<SharedPtr<SceneEntity>> targets;
    // The camera looks at the ground in the middle of tile 3, 3, at 1792, so the placed models are
    // well inside the view.
    const glm::mat4 view = glm::lookAtLH(glm::vec3(1792.0f, 2000.0f, -3000.0f), glm::vec3(1792.0f, 100.0f, 1792.0f),
                                         glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspectiveLH_NO(glm::radians(60.0f), 4.0f / 3.0f, 50.0f, 20000.0f);
    // Copies the matrix floats as they lie in memory, which in glm is column by column; the
    // translation therefore lands in elements 12 to 14, as in the entry matrices.
    std::memcpy(services.screen.view.m, glm::value_ptr(view), sizeof services.screen.view.m);
    std::memcpy(services.screen.projection.m, glm::value_ptr(projection), sizeof services.screen.projection.m);
    services.screen.width = 800;
    services.screen.height = 600;
    services.screen.targets = &targets;
    // Room for one target only, so the later call with the stack already listed meets a full list.
    services.screen.capacity = 1;

    // The screen is complete at this point, so missing placement is the only thing that can keep
    // the stack out.
    stack->SubmitScreenBounds(nullptr, *stack->Node());
    EXPECT_TRUE(targets.empty()) << "not placed yet: not visible";
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    stack->SubmitScreenBounds(nullptr, *stack->Node());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].Get(), stack.Get());
    EXPECT_TRUE(stack->GetScreenBounds().valid);
    // The root stands at the origin: the local box is the world box of both models.
    const BoundingBox& box = stack->Node()->localBox;
    EXPECT_FLOAT_EQ(box.min.x, 1792.0f - 20.0f);
    EXPECT_FLOAT_EQ(box.max.z, 1792.0f + 20.0f);
    EXPECT_FLOAT_EQ(box.min.y, 100.0f + ItemStackEntity::kLift);
    EXPECT_FLOAT_EQ(box.max.y, 130.0f + ItemStackEntity::kLift);

    // A full list, or another level than the scene's current one, takes no more.
    stack->SubmitScreenBounds(nullptr, *stack->Node());
    // With room for eight the list is no longer full, so the second refusal must come from the
    // level.
    services.screen.capacity = 8;
    services.screen.currentLevel = 1;
    stack->SubmitScreenBounds(nullptr, *stack->Node());
    EXPECT_EQ(targets.size(), 1u);
    targets.clear();
}

// A placed stack stays where it was put while the ground under it keeps its height: a random
// placement is not drawn again on every update.
TEST_F(ItemStackEntityTest, APlacedStackKeepsItsPlacementWhileTheGroundStays)
{
    Ground(0, 0, 40);
    services.items[8] = {1, false, true, false};
    SharedPtr<ItemStackEntity> stack = Stack(5, 6);
    stack->AddEntry(8, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsPlaced());
    // A copy and not a reference, since a reference would follow the entry and always compare
    // equal.
    const Matrix44 placed = stack->VisibleEntries()[0].matrix;
    for (int32_t update = 0; update < 3; ++update) {
        stack->Update(nullptr, 0, Matrix44());
        // Compared byte for byte: even a slight shift from a new random draw would show.
        EXPECT_EQ(std::memcmp(stack->VisibleEntries()[0].matrix.m, placed.m, sizeof placed.m), 0) << update;
    }
}

// The ground fit of an entry that cannot be fitted (its model has no box) leaves the stack
// unplaced, to be tried again on the next update.
TEST_F(ItemStackEntityTest, AFailedGroundFitLeavesTheStackUnplaced)
{
    Ground(0, 0, 100);
    services.items[5] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(3, 3);
    stack->AddEntry(5, 1);
    stack->OrderLayers();
    // Unlike an entry without a model, this one has a model whose bounds were never set, so the
    // update does reach it but has no box to fit to the ground.
    stack->VisibleEntries()[0].model = MakeHeapShared<Model>();
    ASSERT_TRUE(stack->VisibleEntries()[0].model->bounds.IsEmpty());
    stack->Update(nullptr, 0, Matrix44());
    EXPECT_FALSE(stack->IsPlaced());
    EXPECT_FALSE(stack->IsVisibleOnLevel());
    EXPECT_EQ(stack->PlacedHeight(), ItemStackEntity::kNotPlaced);
    EXPECT_EQ(services.overlays.Size(), 0u);
}

// While the scene hides the upper levels of a region, that region decides: a stack on a hidden
// tile is not drawn, one outside it is, whatever the levels say. A mask with nothing in it is not
// active, and the level rule holds.
TEST_F(ItemStackEntityTest, TheHiddenTileMaskDecidesWhileItIsActive)
{
    Ground(0, 0, 100);
    services.items[5] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(4, 4, 1);
    stack->AddEntry(5, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    stack->VisibleEntries()[0].model->state = ModelState::Finalised;
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    // Level 1 over visible level 0, covered from level 1: hidden by the level rule alone.
    scene->visibleLevel = 0;
    stack->upperLevel = 1;

    struct Case {
        uint32_t stamp;
        int32_t count;
        int32_t hiddenTileX; // the one marked tile on level 1
        size_t drawn;
    };
    // In the last two cases the marked tile is not the stack's own, so an active mask would let
    // the stack be drawn. Getting 0 proves that the mask was passed over.
    const Case cases[] = {
        {5, 1, 4, 0}, // its own tile is hidden
        {5, 1, 9, 1}, // another tile is: the mask lets it be drawn
        {5, 0, 9, 0}, // nothing counted: the level rule
        {0, 1, 9, 0}, // no stamp: the level rule
    };
    for (const Case& c : cases) {
        Scene::HiddenTileMask& mask = scene->hiddenTiles;
        // Starts from a fresh mask, or the tile marked by the case before would still be hidden.
        mask = Scene::HiddenTileMask();
        mask.stamp = c.stamp;
        mask.count = c.count;
        mask.tileWindow[2] = Scene::kHiddenTileSide;
        mask.tileWindow[3] = Scene::kHiddenTileSide;
        // The first index is the level; within it tiles are stored column by column, x times the
        // side plus z. The mark is 5, matching the stamp of the active cases, and z is 4 like the
        // stack's own row.
        mask.stamps[1][c.hiddenTileX * Scene::kHiddenTileSide + 4] = 5;
        services.submitted.clear();
        ViewedSubmission submission;
        stack->SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), c.drawn) << c.stamp << " " << c.count << " " << c.hiddenTileX;
    }
    scene->hiddenTiles = Scene::HiddenTileMask();
}

// Once its terrain is rebuilt a stack is not visible, and draws nothing, until it is placed again.
TEST_F(ItemStackEntityTest, AStackOffItsGroundDrawsNothing)
{
    Ground(0, 0, 100);
    services.items[5] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(4, 4);
    stack->AddEntry(5, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    stack->VisibleEntries()[0].model->state = ModelState::Finalised;
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    // Unsettles the terrain under a stack that is already placed, as a rebuild would.
    MapSquare::FromCell(*scene, 0, 0)->terrain->detailBand = 3;
    // Called directly, with no update in between: grounding alone must withdraw the visibility,
    // although the entries and their models are still there.
    stack->GroundToTerrain();
    EXPECT_FALSE(stack->IsVisibleOnLevel());
    ViewedSubmission submission;
    stack->SubmitForRender(submission);
    EXPECT_TRUE(services.submitted.empty());
}

// Disposing lets go of every entry, shown or stored: the stack shows nothing afterwards.
TEST_F(ItemStackEntityTest, DisposeEmptiesBothEntryLists)
{
    Ground(0, 0, 100);
    services.items[5] = {1, false, false, false};
    SharedPtr<ItemStackEntity> stack = Stack(4, 4);
    stack->AddEntry(5, 1);
    // 6 has no definition but is shown as well, so both lists hold two entries before disposing.
    stack->AddEntry(6, 1);
    stack->OrderLayers();
    GiveModels(*stack);
    stack->Update(nullptr, 0, Matrix44());
    ASSERT_TRUE(stack->IsVisibleOnLevel());
    stack->Dispose();
    EXPECT_TRUE(stack->Entries().empty());
    EXPECT_TRUE(stack->VisibleEntries().empty());
    EXPECT_FALSE(stack->IsVisibleOnLevel());
}

} // namespace
} // namespace hvn
