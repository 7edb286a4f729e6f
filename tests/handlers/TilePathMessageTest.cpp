// Message 34 played as encoded bodies over a scene of 3 x 3 squares: the tiles a path steps
// onto, their ground heights, the wait for the local player and the scene, and the bodies that
// are refused (slot above 7, points outside the scene, cut bodies).

#include "HandlerFixture.h"
#include "../scene/GroundSceneFixture.h"

#include "core/HeapShared.h"
#include "handlers/TilePathMessage.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelPools.h"
#include "scene/ModelEntity.h"
#include "scene/Scene.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/TilePathSlots.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

struct TilePathBodyPoint {
    int8_t dx;
    int8_t dz;
};

// Slot, a short model id, the count as a one-byte signed smart, base x and z, the points.
std::vector<uint8_t> TilePathBody(uint8_t slot, uint16_t modelId, int baseX, int baseZ,
                                  const std::vector<TilePathBodyPoint>& points)
{
    std::vector<uint8_t> body = {slot, uint8_t(modelId >> 8), uint8_t(modelId), uint8_t(points.size() + 64),
                                 uint8_t(baseX >> 8), uint8_t(baseX), uint8_t(baseZ >> 8), uint8_t(baseZ)};
    for (const TilePathBodyPoint& p : points) {
        body.push_back(uint8_t(p.dx));
        body.push_back(uint8_t(p.dz));
    }
    return body;
}

class TilePathMessageTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        f = std::make_unique<HandlerFixture>();
        f->context.scenes = &manager;
        f->context.tilePaths = slots.get();
        SharedPtr<NonPlayerCharacter> local = NonPlayerCharacter::Create(4000);
        MovePoint at;
        at.level = 0;
        at.x = 10 * 512 + 256;
        at.z = 10 * 512 + 256;
        local->PlaceAt(at, true);
        f->players.player->entity = local;
        FlatGroundSquare(scene, 0, 0, -300);
    }
    void TearDown() override
    {
        slots.reset();
        f.reset();
        OneSceneFixture::TearDown();
    }

    // The tiles of a slot's path, from the points' centres.
    std::vector<TilePathTile> Tiles(int32_t slot)
    {
        std::vector<TilePathTile> out;
        ModelEntity* path = slots->Slot(slot);
        if (path == nullptr)
            return out;
        for (const ModelPathPoint& p : path->Points())
            out.push_back({int32_t(p.position.x) / 512, int32_t(p.position.z) / 512});
        return out;
    }

    // Hooks over this fixture's scene: models are drawn, and the model of every id is `status`
    // (a model of one mesh part when Ready); the ids asked for are kept.
    void InstallTilePathHooks()
    {
        TilePathSlots::Hooks hooks;
        hooks.currentScene = [this] { return manager.GetCurrentScene(); };
        hooks.modelRenderingEnabled = [] { return true; };
        hooks.loadModel = [this](int32_t modelId, SharedPtr<Model>& out) {
            asked.push_back(modelId);
            if (modelStatus == ArchiveStatus::Ready) {
                out = MakeHeapShared<Model>();
                out->meshParts.PushBack(MeshPartPool::Create(out.Get(), 1));
            }
            return modelStatus;
        };
        slots->SetHooks(std::move(hooks));
    }
    // One frame of the path's update, as the scene's update walk runs it.
    void TilePathFrame(ModelEntity& path) { path.Update(nullptr, 0, Matrix44()); }

    std::unique_ptr<TilePathSlots> slots = std::make_unique<TilePathSlots>();
    std::unique_ptr<HandlerFixture> f;
    ArchiveStatus modelStatus = ArchiveStatus::Pending;
    std::vector<int32_t> asked;
};

} // namespace

TEST(TilePathWalkTest, StepsDiagonallyThenStraightAndSkipsTheFirstPoint)
{
    struct Case {
        std::vector<TilePathTile> listed;
        std::vector<TilePathTile> tiles;
    };
    const Case cases[] = {
        {{{10, 10}, {13, 11}}, {{11, 11}, {12, 11}, {13, 11}}},
        {{{10, 10}}, {}},
        {{}, {}},
        {{{5, 5}, {3, 5}, {3, 3}}, {{4, 5}, {3, 5}, {3, 4}, {3, 3}}},
        {{{5, 5}, {5, 5}, {6, 4}}, {{6, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<TilePathTile> out;
        EXPECT_TRUE(WalkTilePath(c.listed, kTilePathLimit, out));
        EXPECT_EQ(out, c.tiles) << c.listed.size();
    }
    std::vector<TilePathTile> out;
    EXPECT_FALSE(WalkTilePath({{5, 5}, {5, 5000}}, 100, out)) << "past the limit";
    EXPECT_EQ(out.size(), 100u);
    EXPECT_TRUE(WalkTilePath({{5, 5}, {5, 105}}, 100, out)) << "exactly the limit";
}

TEST_F(TilePathMessageTest, APathStandsOnTheGroundOfEachTileItStepsOnto)
{
    ASSERT_EQ(f->Send(34, TilePathBody(3, 0x0105, 10, 10, {{0, 0}, {3, 1}})), HandlerStatus::Handled);
    ModelEntity* path = slots->Slot(3);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->ModelId(), 0x0105);
    EXPECT_EQ(path->Kind(), 14);
    EXPECT_EQ(Tiles(3), (std::vector<TilePathTile> {{11, 11}, {12, 11}, {13, 11}}));
    EXPECT_EQ(path->Points()[0].position, (Vector3f {11 * 512 + 256, -300.0f, 11 * 512 + 256}));
    EXPECT_EQ(path->placed, 1) << "every height is known";
    ASSERT_NE(path->Node(), nullptr);
    EXPECT_EQ(path->Node()->parent, scene->Root());

    // Again for the same slot: the same entity with new points; a long id takes four bytes.
    std::vector<uint8_t> body = TilePathBody(3, 0, 20, 20, {{0, 0}, {0, -2}});
    body.erase(body.begin() + 1, body.begin() + 3);
    body.insert(body.begin() + 1, {0x80, 0x00, 0x01, 0x00});
    ASSERT_EQ(f->Send(34, body), HandlerStatus::Handled);
    EXPECT_EQ(slots->Slot(3), path);
    EXPECT_EQ(path->ModelId(), 256);
    EXPECT_EQ(Tiles(3), (std::vector<TilePathTile> {{20, 19}, {20, 18}}));

    // 0x7FFF removes the path and reads nothing more; on an empty slot it does nothing.
    ASSERT_EQ(f->Send(34, {3, 0x7F, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(slots->Slot(3), nullptr);
    ASSERT_EQ(f->Send(34, {3, 0x7F, 0xFF}), HandlerStatus::Handled);
}

TEST_F(TilePathMessageTest, TilesWithoutGroundLeaveThePathWaiting)
{
    // Square (1, 0) is in the window but not made yet: its tiles' heights are pending.
    scene->window.push_back({1, 0, 1, 0});
    scene->FindMapSquareCell(1, 0)->status = ArchiveStatus::Pending;
    ASSERT_EQ(f->Send(34, TilePathBody(0, 7, 62, 5, {{0, 0}, {3, 0}})), HandlerStatus::Handled);
    ModelEntity* path = slots->Slot(0);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->Points().Size(), 3u);
    EXPECT_EQ(path->Points()[0].position.y, -300.0f);
    EXPECT_EQ(path->Points()[1].position.y, -1.0f);
    EXPECT_EQ(path->placed, 0);
}

TEST_F(TilePathMessageTest, WaitsForTheLocalPlayerAndTheScene)
{
    const std::vector<uint8_t> body = TilePathBody(1, 7, 10, 10, {{0, 0}, {1, 0}});
    const SharedPtr<Character> local = f->players.player->entity;
    f->players.player->entity = {};
    EXPECT_EQ(f->Send(34, body), HandlerStatus::NotReady);
    EXPECT_EQ(slots->Slot(1), nullptr);
    f->players.player->entity = local;
    f->context.scenes = nullptr;
    EXPECT_EQ(f->Send(34, body), HandlerStatus::NotReady);
    f->context.scenes = &manager;
    EXPECT_EQ(f->Send(34, body), HandlerStatus::Handled);
    EXPECT_EQ(Tiles(1), (std::vector<TilePathTile> {{11, 10}}));
}

TEST_F(TilePathMessageTest, RefusedBodiesChangeNothing)
{
    ASSERT_EQ(f->Send(34, TilePathBody(2, 7, 10, 10, {{0, 0}, {2, 0}})), HandlerStatus::Handled);
    const std::vector<TilePathTile> kept = Tiles(2);
    ASSERT_EQ(kept.size(), 2u);
    std::vector<uint8_t> cut = TilePathBody(2, 7, 10, 10, {{0, 0}, {1, 1}});
    cut.pop_back();
    // A slot above 7, a path ending at tile z 5,000 (outside the 192-tile scene), a point before
    // the scene's first tile (tile -1, which an unsigned walk would take 2^32 steps to reach),
    // and cut bodies.
    const std::vector<std::vector<uint8_t>> bodies = {
        TilePathBody(8, 7, 10, 10, {{0, 0}, {1, 0}}),
        TilePathBody(2, 7, 5, 5000, {{0, 0}, {0, 1}}),
        TilePathBody(2, 7, 0, 0, {{0, 0}, {-1, 0}}),
        cut,
        {2, 0x00},
    };
    for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(f->Send(34, bodies[i]), HandlerStatus::Error) << i;
        EXPECT_EQ(Tiles(2), kept) << i;
    }
}

TEST_F(TilePathMessageTest, FollowersAppearOnEveryPointOnceTheModelLoads)
{
    InstallTilePathHooks();
    ASSERT_EQ(f->Send(34, TilePathBody(4, 9, 10, 10, {{0, 0}, {2, 2}})), HandlerStatus::Handled);
    ModelEntity* path = slots->Slot(4);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(asked, (std::vector<int32_t> {9})) << "the message asks for the model";
    EXPECT_EQ(path->placed, 0) << "a request drops the ground flag";
    TilePathFrame(*path);
    EXPECT_EQ(path->placed, 1) << "the frame finds every height again";
    EXPECT_EQ(path->built, 0);
    EXPECT_FALSE(path->Points()[0].follower) << "no model, no followers";

    // The world tick asks again while the model is missing; once it loads the frame hangs a
    // follower on every point, under the path's node, where its point stands.
    slots->RequestModels();
    EXPECT_EQ(asked.size(), 2u);
    modelStatus = ArchiveStatus::Ready;
    slots->RequestModels();
    ASSERT_TRUE(path->GetModel());
    EXPECT_EQ(path->GetModel()->meshParts[0]->renderData.flags & ModelEntity::kPathMeshFlag, ModelEntity::kPathMeshFlag);
    slots->RequestModels();
    EXPECT_EQ(asked.size(), 3u) << "a path with its model asks no more";
    TilePathFrame(*path);
    EXPECT_EQ(path->built, 1);
    ASSERT_EQ(path->Points().Size(), 2u);
    EXPECT_EQ(path->Node()->ChildCount(), 2u);
    for (const ModelPathPoint& point : path->Points()) {
        ASSERT_TRUE(point.follower);
        EXPECT_EQ(point.follower->Kind(), int32_t(EntityKind::FollowerModel));
        EXPECT_EQ(point.node->parent, path->Node());
        EXPECT_EQ(point.node->GetWorldPosition(), point.position);
    }

    // The same model again keeps it and makes new followers for the new points only once the
    // frame runs; a model id change drops the model.
    ASSERT_EQ(f->Send(34, TilePathBody(4, 9, 10, 10, {{0, 0}, {1, 0}})), HandlerStatus::Handled);
    EXPECT_TRUE(path->GetModel());
    EXPECT_EQ(path->Node()->ChildCount(), 0u) << "the old followers left with their points";
    TilePathFrame(*path);
    EXPECT_EQ(path->Node()->ChildCount(), 1u);
    modelStatus = ArchiveStatus::NotFound;
    ASSERT_EQ(f->Send(34, TilePathBody(4, 10, 10, 10, {{0, 0}, {1, 0}})), HandlerStatus::Handled);
    EXPECT_FALSE(path->GetModel());
    TilePathFrame(*path);
    EXPECT_FALSE(path->Points()[0].follower);

    // A mode change (as the world reset) empties every slot; ASan finds no node left behind.
    slots->Clear();
    EXPECT_EQ(slots->Slot(4), nullptr);
}

TEST_F(TilePathMessageTest, FollowersWaitForACurrentScene)
{
    InstallTilePathHooks();
    modelStatus = ArchiveStatus::Ready;
    ASSERT_EQ(f->Send(34, TilePathBody(0, 9, 10, 10, {{0, 0}, {1, 0}})), HandlerStatus::Handled);
    ModelEntity* path = slots->Slot(0);
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(path->GetModel());
    TilePathSlots::Hooks hooks;
    hooks.modelRenderingEnabled = [] { return true; };
    slots->SetHooks(std::move(hooks));
    TilePathFrame(*path);
    EXPECT_EQ(path->built, 0);
    EXPECT_FALSE(path->Points()[0].follower);
    InstallTilePathHooks();
    TilePathFrame(*path);
    EXPECT_EQ(path->built, 1);
    EXPECT_TRUE(path->Points()[0].follower);
}
