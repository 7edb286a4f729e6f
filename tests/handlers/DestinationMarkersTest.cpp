// The destination markers over a small scene with a settable clock: appearing and fading, the
// cases that make no marker, following an entity (colour, scale, place), the ground fit of the
// model copy, markers leaving once faded, on a scene reset and with the followed entity gone, and the
// markers' own pool.
#include "handlers/DestinationMarkers.h"

#include "core/HeapShared.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/GroundSceneFixture.h"
#include "scene/SceneNodePools.h"
#include "scene/WorldEntityTestSupport.h"
#include "textures/TextureAtlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace hvn {
namespace {

class DestinationMarkersTest : public GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        DestinationMarkers::Services services;
        services.currentScene = [this] { return manager.GetCurrentScene(); };
        services.findSprite = [this](int32_t spriteId) {
            ++spriteLookups;
            return spriteId < 100 ? SpriteRef::MakeShared(spriteId, {}, -1) : SpriteRefPtr();
        };
        services.clock = [this] { return now; };
        markers = std::make_unique<DestinationMarkers>(std::move(services));
    }
    void TearDown() override
    {
        markers.reset();
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }

    // A scene whose square (0, 0) is settled and flat at `height`.
    void FlatScene(int32_t height)
    {
        scene = NewScene();
        ASSERT_TRUE(scene);
        MapSquare& square = PlaceSquare(scene, 0, 0);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        square.terrain->detailBand = 0;
        square.terrain->targetDetailBand = 0;
        for (int32_t level = 0; level < 4; ++level) {
            square.terrain->heightGrids.push_back(
                MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, height)));
            square.terrain->tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
        }
        scene->window.push_back({ 0, 0, 1, 0 });
    }
    // Level 0 of the flat scene's square rises by a tile's width per tile along x.
    void Slope()
    {
        for (int32_t x = 0; x < 66; ++x)
            for (int32_t z = 0; z < 66; ++z)
                (*squares[0]->terrain->heightGrids[0])[size_t(x)][size_t(z)] = x * 512;
    }
    // The script's sprite and model, the model made drawable with a 100-unit box.
    void DrawableModel()
    {
        markers->SetSpriteAndModel(7, 40);
        Model& model = *markers->OwnedModel();
        model.state = ModelState::Finalised;
        model.bounds.min = Vector4f {-50.0f, 0.0f, -50.0f, 0.0f};
        model.bounds.max = Vector4f {50.0f, 20.0f, 50.0f, 0.0f};
    }
    // An entity of `kind` in the scene at (x, z) with a footprint of tilesX by tilesZ tiles.
    SharedPtr<SceneEntity> Entity(int32_t kind, float x, float z, float tilesX = 1.0f, float tilesZ = 1.0f)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        SharedPtr<SceneEntity> entity = MakeHeapShared<SceneEntity>(node, scene, kind, 0);
        node->owner = entity.Get();
        node->SetLocalPosition(Vector3f {x, 0.0f, z});
        BoundingBox box;
        box.min = Vector4f {-256.0f * tilesX, 0.0f, -256.0f * tilesZ, 0.0f};
        box.max = Vector4f {256.0f * tilesX, 100.0f, 256.0f * tilesZ, 0.0f};
        node->SetLocalBounds(box);
        return entity;
    }
    MarkerEntity* Mark(float x, float z, const SharedPtr<SceneEntity>& entity = {}, int32_t value = -1)
    {
        markers->StartFade();
        return markers->Add(0, Vector3f {x, 0.0f, z}, entity, value);
    }
    [[nodiscard]] static uint64_t NodesInUse() { return SceneNodePools::NodePool()->usedCount; }

    uint64_t now = 10000;
    int32_t spriteLookups = 0;
    SceneRef scene;
    std::unique_ptr<DestinationMarkers> markers;
};

TEST_F(DestinationMarkersTest, EarlierMarkersFadeWhileTheNewOneAppears)
{
    FlatScene(0);
    DrawableModel();
    MarkerEntity* first = Mark(1000.0f, 2000.0f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Kind(), int32_t(EntityKind::Marker));
    EXPECT_EQ(first->Node()->parent, scene->Root());
    EXPECT_EQ(first->Node()->owner, first);
    EXPECT_EQ(first->Node()->localPosition, (Vector3f {1000.0f, 0.0f, 2000.0f}));
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now), 0.0f);
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now + 50), 0.5f);
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now + 100), 1.0f);
    EXPECT_FLOAT_EQ(first->Pulse().ValueAt(now), 0.5f);
    EXPECT_FLOAT_EQ(first->Pulse().ValueAt(now + 375), 0.0f);

    now += 100;
    MarkerEntity* second = Mark(3000.0f, 2000.0f);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->IsFadingOut());
    EXPECT_FALSE(second->IsFadingOut());
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now + 100), 0.5f);
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now + 200), 0.0f);
    EXPECT_FLOAT_EQ(second->Appear().ValueAt(now + 50), 0.5f);

    // A third destination 50 ms later leaves the first marker's fade where it was.
    now += 50;
    ASSERT_NE(Mark(5000.0f, 2000.0f), nullptr);
    EXPECT_EQ(first->Appear().endTime, now + 150);
    EXPECT_FLOAT_EQ(first->Appear().ValueAt(now + 50), 0.5f);
    EXPECT_TRUE(second->IsFadingOut());
    EXPECT_EQ(markers->Count(), 3u);
}

TEST_F(DestinationMarkersTest, SteadyClickingKeepsAtMostTwoMarkers)
{
    FlatScene(0);
    DrawableModel();
    const uint64_t before = NodesInUse();
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_NE(Mark(float(256 + 512 * (i % 60)), 2000.0f), nullptr);
        now += 250;
        markers->Update();
        ASSERT_LE(markers->Count(), 2u) << i;
        ASSERT_EQ(NodesInUse(), before + markers->Count()) << i;
        ASSERT_EQ(scene->Root()->ChildCount(), markers->Count()) << i;
    }
    markers->ClearMarkers();
    EXPECT_EQ(NodesInUse(), before);
    EXPECT_EQ(scene->Root()->ChildCount(), 0u);
}

TEST_F(DestinationMarkersTest, ABurstOfClicksPastThePoolTakesTheHeapAndGivesEverySlotBack)
{
    FlatScene(0);
    DrawableModel();
    // Clicks within one frame keep every marker alive: the pool's slots first, then the heap.
    std::vector<MarkerEntity*> made;
    for (int32_t i = 0; i < MarkerEntity::kPoolCapacity + 3; ++i) {
        made.push_back(Mark(float(256 + 512 * i), 2000.0f));
        ASSERT_NE(made.back(), nullptr);
    }
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->IsFromPool(), i < size_t(MarkerEntity::kPoolCapacity)) << i;

    // Once they have faded and gone, steady clicking draws from the pool again.
    markers->StartFade();
    now += 1000;
    markers->Update();
    ASSERT_EQ(markers->Count(), 0u);
    for (int32_t i = 0; i < 3 * MarkerEntity::kPoolCapacity; ++i) {
        MarkerEntity* marker = Mark(1000.0f, 2000.0f);
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->IsFromPool()) << i;
        now += 250;
        markers->Update();
    }
}

TEST_F(DestinationMarkersTest, NoMarkerWithoutSceneSpriteAndModelOrWhileDisabled)
{
    struct Case {
        const char* name;
        bool scene;
        int32_t spriteId;
        int32_t modelId;
        bool enabled;
    };
    const Case cases[] = {
        { "no scene", false, 7, 40, true },
        { "neither sprite nor model", true, -1, -1, true },
        { "a sprite id the atlas does not have", true, 500, -1, true },
        { "disabled", true, 7, 40, false },
        { "sprite only", true, 7, -1, true },
        { "model only", true, -1, 40, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scene)
            FlatScene(0);
        else
            manager.ResetScenes();
        const uint64_t before = NodesInUse();
        markers->SetSpriteAndModel(c.spriteId, c.modelId);
        markers->SetEnabled(c.enabled);
        const bool made = Mark(1000.0f, 1000.0f) != nullptr;
        const bool expected = c.scene && c.enabled && (c.spriteId == 7 || c.modelId == 40);
        EXPECT_EQ(made, expected);
        EXPECT_EQ(markers->Count(), expected ? 1u : 0u);
        EXPECT_EQ(NodesInUse(), before + markers->Count());
        markers->ClearMarkers();
        EXPECT_EQ(NodesInUse(), before);
    }
}

TEST_F(DestinationMarkersTest, DisabledManagerStartsNoFade)
{
    FlatScene(0);
    DrawableModel();
    MarkerEntity* marker = Mark(1000.0f, 1000.0f);
    ASSERT_NE(marker, nullptr);
    markers->SetEnabled(false);
    EXPECT_EQ(Mark(2000.0f, 1000.0f), nullptr);
    EXPECT_FALSE(marker->IsFadingOut());
}

TEST_F(DestinationMarkersTest, ModelCopyOnlyOnceTheModelIsFinalised)
{
    FlatScene(0);
    markers->SetSpriteAndModel(7, 40);
    MarkerEntity* early = Mark(1000.0f, 1000.0f);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->GetModel().Get(), nullptr);
    // Hung in the scene, so visible, but with nothing to hand the render lists.
    EXPECT_TRUE(early->IsVisibleOnLevel());
    early->Node()->Detach();
    EXPECT_FALSE(early->IsVisibleOnLevel());

    markers->OwnedModel()->state = ModelState::Finalised;
    MarkerEntity* later = Mark(1000.0f, 1000.0f);
    ASSERT_NE(later, nullptr);
    ASSERT_NE(later->GetModel().Get(), nullptr);
    EXPECT_NE(later->GetModel().Get(), markers->OwnedModel());
    EXPECT_EQ(later->GetModel().Get()->state, ModelState::Finalised);
    EXPECT_TRUE(later->IsVisibleOnLevel());
    // Tile markers have the plain colour; alpha follows appear.
    const float* tint = later->GetModel().Get()->drawParams.tint;
    EXPECT_FLOAT_EQ(tint[0], 0xF0 / 255.0f);
    EXPECT_FLOAT_EQ(tint[1], 0xE0 / 255.0f);
    EXPECT_FLOAT_EQ(tint[2], 0x85 / 255.0f);
    EXPECT_FLOAT_EQ(tint[3], 0.0f);
    now += 50;
    markers->Update();
    EXPECT_FLOAT_EQ(later->GetModel().Get()->drawParams.tint[3], 0.5f);
}

// With the world's services the marker draws its copy like other model holders: the copy's
// world matrix, its colour, alpha = appear; the ground sprite is not drawn.
TEST_F(DestinationMarkersTest, TheCopyIsSubmittedWithItsColourAndAppearAlpha)
{
    StillMarkerServices<> world;
    DestinationMarkers::Services services;
    services.currentScene = [this] { return manager.GetCurrentScene(); };
    services.findSprite = [](int32_t spriteId) { return SpriteRef::MakeShared(spriteId, {}, -1); };
    services.clock = [this] { return now; };
    services.markerServices = &world;
    markers = std::make_unique<DestinationMarkers>(std::move(services));
    FlatScene(0);
    DrawableModel();
    MarkerEntity* marker = Mark(1000.0f, 2000.0f);
    ASSERT_NE(marker, nullptr);
    ASSERT_TRUE(marker->Sprite());
    now += 50;
    world.now = now;
    markers->Update();
    ViewedSubmission view;
    view.view.flags = WorldViewInfo::kFlagOverlay;
    marker->SubmitForRender(view);
    ASSERT_EQ(world.submitted.size(), 1u);
    Model& copy = *world.submitted[0];
    EXPECT_EQ(&copy, marker->GetModel().Get());
    EXPECT_TRUE(world.canvas.draws.empty()) << "no icon, and the ground sprite is not drawn";
    EXPECT_FLOAT_EQ(copy.drawParams.tint[0], 0xF0 / 255.0f);
    EXPECT_FLOAT_EQ(copy.drawParams.tint[3], 0.5f);
    EXPECT_FLOAT_EQ(copy.worldMatrix.m[12], 1000.0f);
    EXPECT_FLOAT_EQ(copy.worldMatrix.m[14], 2000.0f);
    EXPECT_GE(world.overlays.Size(), 1u) << "the frame brings the copy up to date";
}

// A copy that left with its faded marker serves a later mark in the state of a new copy; one that
// something else still holds, strongly or weakly, leaves with its marker untouched.
TEST_F(DestinationMarkersTest, AFadedMarkersCopyServesALaterMarkAsANewCopy)
{
    FlatScene(0);
    DrawableModel();
    MarkerEntity* first = Mark(1000.0f, 2000.0f);
    ASSERT_NE(first, nullptr);
    Model* used = first->GetModel().Get();
    ASSERT_NE(used, nullptr);
    // What drawn frames and other hands may leave in a copy.
    Matrix44 shrunk;
    shrunk.m[0] = shrunk.m[5] = shrunk.m[10] = 0.25f;
    RenderInstance::SetLocalMatrix(*used, shrunk);
    used->fade = SmoothedFloat {5, -1.0f, 305, 0.0f};
    used->placementId = 12;
    used->highlightPassValue = 2.0f;

    MarkerEntity* second = Mark(3000.0f, 2000.0f);
    ASSERT_NE(second, nullptr);
    now += 250;
    markers->Update();
    ASSERT_EQ(markers->Count(), 1u);
    MarkerEntity* third = Mark(5000.0f, 2000.0f);
    ASSERT_NE(third, nullptr);
    const Model& copy = *third->GetModel().Get();
    const Matrix44 identity;
    EXPECT_EQ(std::memcmp(copy.localMatrix.m, identity.m, sizeof identity.m), 0);
    EXPECT_FLOAT_EQ(copy.drawParams.modelMatrix[0], 1.0f);
    EXPECT_FLOAT_EQ(copy.drawParams.modelMatrix[12], 5000.0f);
    EXPECT_FLOAT_EQ(copy.drawParams.modelMatrix[14], 2000.0f);
    EXPECT_EQ(copy.fade.endTime, 0u);
    EXPECT_FLOAT_EQ(copy.fade.ValueAt(now), 0.0f);
    EXPECT_EQ(copy.placementId, -1);
    EXPECT_FLOAT_EQ(copy.highlightPassValue, 0.0f);
    EXPECT_EQ(copy.state, ModelState::Finalised);
    EXPECT_EQ(copy.modelId, 40);

    // The second marker's copy is still held when its marker leaves: it stays as it was.
    const SharedPtr<Model> held = second->GetModel();
    held->placementId = 7;
    now += 250;
    markers->Update();
    ASSERT_EQ(markers->Count(), 1u);
    EXPECT_EQ(held.UseCount(), 1);
    EXPECT_EQ(held->placementId, 7);
    EXPECT_FLOAT_EQ(held->drawParams.modelMatrix[12], 3000.0f);

    // The third's is watched weakly (as an overlay list does): it ends with its marker.
    const WeakPtr<Model> watched = third->GetModel();
    ASSERT_NE(Mark(7000.0f, 2000.0f), nullptr);
    now += 250;
    markers->Update();
    ASSERT_EQ(markers->Count(), 1u);
    EXPECT_FALSE(watched.Lock());
    const MarkerEntity& fourth = markers->At(0);
    ASSERT_NE(fourth.GetModel().Get(), nullptr);
    EXPECT_FLOAT_EQ(fourth.GetModel().Get()->drawParams.modelMatrix[12], 7000.0f);
}

// The copy a faded marker leaves is kept only as storage for the next mark: what the copy held
// goes when its marker leaves, not when the storage is used again, nor never when no mark follows.
TEST_F(DestinationMarkersTest, AFadedMarkersCopyLetsGoOfWhatItHeldWhenItsMarkerLeaves)
{
    FlatScene(0);
    DrawableModel();
    const SharedPtr<AtlasBinding> binding = MakeHeapShared<AtlasBinding>();
    MarkerEntity* first = Mark(1000.0f, 2000.0f);
    ASSERT_NE(first, nullptr);
    first->GetModel()->materialBindings.PushBack(binding);
    first->GetModel()->partResources.PushBack(MakeHeapShared<PartTextureSet>());
    const WeakPtr<PartTextureSet> resource = first->GetModel()->partResources[0];
    ASSERT_EQ(binding.UseCount(), 2);

    ASSERT_NE(Mark(3000.0f, 2000.0f), nullptr);
    now += 250;
    markers->Update();
    ASSERT_EQ(markers->Count(), 1u);
    EXPECT_EQ(binding.UseCount(), 1);
    EXPECT_FALSE(resource.Lock());

    // The storage serves the next mark, and a list cleared with it unused gives it back whole.
    const MarkerEntity* third = Mark(5000.0f, 2000.0f);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(third->GetModel().Get(), nullptr);
    EXPECT_TRUE(third->GetModel()->materialBindings.IsEmpty());
    EXPECT_TRUE(third->GetModel()->partResources.IsEmpty());
    now += 250;
    markers->Update();
    ASSERT_EQ(markers->Count(), 1u);
    markers->Clear();
    EXPECT_EQ(markers->Count(), 0u);
    EXPECT_EQ(binding.UseCount(), 1);
}

TEST_F(DestinationMarkersTest, MarkerValueDecidesTheGroundSprite)
{
    FlatScene(0);
    DrawableModel();
    const SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 3000.0f);
    struct Case {
        int32_t markerValue;
        bool entity;
        bool sprite;
    };
    const Case cases[] = { { -1, false, true }, { -1, true, true }, { 0, true, false }, { 5, false, false } };
    for (const Case& c : cases) {
        MarkerEntity* marker = Mark(1000.0f, 1000.0f, c.entity ? npc : SharedPtr<SceneEntity>(), c.markerValue);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(bool(marker->Sprite()), c.sprite) << c.markerValue << " " << c.entity;
        EXPECT_TRUE(marker->GroundFlag());
    }
}

TEST_F(DestinationMarkersTest, ColourFollowsTheEntityKind)
{
    FlatScene(0);
    DrawableModel();
    const uint32_t expected[] = { 0x13E8DCFF, 0xF0C800FF, 0xF0E085FF, 0xE0A65AFF, 0xF0E085FF,
                                  0xF0E085FF, 0xF0E085FF, 0xF0E085FF, 0xF0E085FF, 0xF0E085FF,
                                  0xF0E085FF, 0xF0E085FF, 0x13E8DCFF, 0xF0E085FF };
    for (int32_t kind = 0; kind <= 13; ++kind) {
        MarkerEntity* marker = Mark(1000.0f, 1000.0f, Entity(kind, 3000.0f, 3000.0f), 0);
        ASSERT_NE(marker, nullptr);
        const uint32_t rgba = expected[kind];
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(marker->Tint()[size_t(i)], float((rgba >> (24 - 8 * i)) & 0xFF) / 255.0f)
                << "kind " << kind << " channel " << i;
        EXPECT_FLOAT_EQ(marker->GetModel().Get()->drawParams.tint[0], marker->Tint()[0]) << kind;
    }
}

TEST_F(DestinationMarkersTest, ScaleFromTheFollowedFootprint)
{
    struct Case {
        float tilesX;
        float tilesZ;
        float scale;
    };
    const Case cases[] = {
        { 3.0f, 1.0f, 1.25f }, { 1.0f, 3.0f, 1.25f }, { 2.0f, 2.0f, 2.0f },   { 1.0f, 1.0f, 1.0f },
        { 0.5f, 0.5f, 1.0f },  { 3.0f, 2.0f, 2.0f },  { 4.0f, 2.0f, 2.5f },   { 0.0f, 3.0f, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MarkerEntity::ScaleForFootprint(c.tilesX, c.tilesZ), c.scale) << c.tilesX << "x" << c.tilesZ;

    FlatScene(0);
    DrawableModel();
    MarkerEntity* tile = Mark(1000.0f, 1000.0f);
    ASSERT_NE(tile, nullptr);
    EXPECT_FLOAT_EQ(tile->Scale(), 1.0f);
    MarkerEntity* wide = Mark(1000.0f, 1000.0f, Entity(1, 3000.0f, 3000.0f, 3.0f, 1.0f));
    ASSERT_NE(wide, nullptr);
    EXPECT_FLOAT_EQ(wide->Scale(), 1.25f);
    MarkerEntity* square = Mark(1000.0f, 1000.0f, Entity(1, 3000.0f, 3000.0f, 2.0f, 2.0f));
    ASSERT_NE(square, nullptr);
    EXPECT_FLOAT_EQ(square->Scale(), 2.0f);
}

TEST_F(DestinationMarkersTest, CopyStandsOnTheGroundAndFollowsItsEntity)
{
    FlatScene(0);
    // A slope rising along x: the copy's x axis tilts up at 45 degrees.
    Slope();
    DrawableModel();
    MarkerEntity* tile = Mark(5000.0f, 6000.0f);
    ASSERT_NE(tile, nullptr);
    const float* m = tile->GetModel().Get()->drawParams.modelMatrix;
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(m[0], half, 1e-4f);
    EXPECT_NEAR(m[1], half, 1e-4f);
    EXPECT_NEAR(m[10], 1.0f, 1e-4f);
    EXPECT_FLOAT_EQ(m[12], 5000.0f);
    EXPECT_FLOAT_EQ(m[13], 0.0f);
    EXPECT_FLOAT_EQ(m[14], 6000.0f);

    // A 2 x 2 follower: axes scaled by 2, and the marker moves with its entity.
    const SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 3000.0f, 2.0f, 2.0f);
    MarkerEntity* follower = Mark(3000.0f, 3000.0f, npc, 0);
    ASSERT_NE(follower, nullptr);
    npc->SetPosition(Vector3f {8000.0f, 0.0f, 7000.0f});
    markers->Update();
    // The ground there cannot answer its height in this scene: the node keeps the entity's.
    EXPECT_EQ(follower->Node()->localPosition, (Vector3f {8000.0f, 0.0f, 7000.0f}));
    const float* f = follower->GetModel().Get()->drawParams.modelMatrix;
    EXPECT_NEAR(f[0], 2.0f * half, 1e-4f);
    EXPECT_NEAR(f[1], 2.0f * half, 1e-4f);
    EXPECT_NEAR(f[10], 2.0f, 1e-4f);
    EXPECT_FLOAT_EQ(f[12], 8000.0f);
    EXPECT_FLOAT_EQ(f[14], 7000.0f);
}

// Tile markers were placed at height 0 whatever the ground: on a hill the copy stood buried.
TEST_F(DestinationMarkersTest, ATileMarkerStandsOnTheGroundNotUnderIt)
{
    FlatScene(700);
    squares[0]->terrain->alternateGroundGrid = squares[0]->terrain->heightGrids[0];
    DrawableModel();
    MarkerEntity* marker = Mark(1000.0f, 2000.0f);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->Node()->localPosition, (Vector3f {1000.0f, 700.0f, 2000.0f}));
    const float* m = marker->GetModel().Get()->drawParams.modelMatrix;
    EXPECT_FLOAT_EQ(m[13], 700.0f);
    EXPECT_FLOAT_EQ(m[5], 1.0f);
}

TEST_F(DestinationMarkersTest, GroundStillLoadingIsFittedOnALaterRefresh)
{
    FlatScene(0);
    squares[0]->terrain->detailBand = 4;
    Slope();
    DrawableModel();
    MarkerEntity* marker = Mark(5000.0f, 6000.0f);
    ASSERT_NE(marker, nullptr);
    const float* m = marker->GetModel().Get()->drawParams.modelMatrix;
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[12], 5000.0f) << "upright at its place while the ground loads";
    squares[0]->terrain->detailBand = 0;
    markers->Update();
    EXPECT_NEAR(m[0], std::sqrt(0.5f), 1e-4f);
}

// A followed target standing still keeps the copy's placement between refreshes; its ground
// arriving, its footprint growing and a step place it again.
TEST_F(DestinationMarkersTest, AFollowedTargetIsPlacedAgainWhenItsGroundArrivesItGrowsOrMoves)
{
    FlatScene(0);
    squares[0]->terrain->detailBand = 4;
    Slope();
    DrawableModel();
    const SharedPtr<SceneEntity> npc = Entity(1, 5000.0f, 6000.0f);
    MarkerEntity* follower = Mark(5000.0f, 6000.0f, npc, 0);
    ASSERT_NE(follower, nullptr);
    const float* m = follower->GetModel().Get()->drawParams.modelMatrix;
    const float half = std::sqrt(0.5f);
    EXPECT_FLOAT_EQ(m[0], 1.0f) << "upright while the ground loads";
    markers->Update();
    EXPECT_FLOAT_EQ(m[0], 1.0f);

    squares[0]->terrain->detailBand = 0;
    markers->Update();
    EXPECT_NEAR(m[0], half, 1e-4f);
    EXPECT_NEAR(m[1], half, 1e-4f);

    BoundingBox box;
    box.min = Vector4f {-512.0f, 0.0f, -512.0f, 0.0f};
    box.max = Vector4f {512.0f, 100.0f, 512.0f, 0.0f};
    npc->Node()->SetLocalBounds(box);
    markers->Update();
    EXPECT_FLOAT_EQ(follower->Scale(), 2.0f);
    EXPECT_NEAR(m[0], 2.0f * half, 1e-4f);
    EXPECT_NEAR(m[10], 2.0f, 1e-4f);

    npc->SetPosition(Vector3f {5600.0f, 0.0f, 6100.0f});
    markers->Update();
    EXPECT_FLOAT_EQ(m[12], 5600.0f);
    EXPECT_FLOAT_EQ(m[14], 6100.0f);
    EXPECT_NEAR(m[0], 2.0f * half, 1e-4f);
}

TEST_F(DestinationMarkersTest, FollowedEntityRemovedWhileItsMarkerFades)
{
    FlatScene(0);
    DrawableModel();
    SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 3000.0f);
    const WeakPtr<SceneEntity> watch = npc;
    ASSERT_NE(Mark(3000.0f, 3000.0f, npc, 0), nullptr);
    ASSERT_NE(Mark(1000.0f, 1000.0f), nullptr);
    // The character table lets the entity go; the fading marker still holds it.
    npc = SharedPtr<SceneEntity>();
    EXPECT_TRUE(watch.Lock());
    now += 100;
    markers->Update();
    EXPECT_EQ(markers->Count(), 2u);
    now += 100;
    markers->Update();
    EXPECT_EQ(markers->Count(), 1u);
    EXPECT_FALSE(watch.Lock());
}

// A followed entity is held once by each marker following it and by nothing else: clicking it
// again adds one reference, the entity goes with the last marker following it, and a mark
// elsewhere, a step of markers that all leave and a clear keep no reference of it.
TEST_F(DestinationMarkersTest, AFollowedEntityIsHeldOnlyByTheMarkersFollowingIt)
{
    FlatScene(0);
    DrawableModel();
    SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 3000.0f);
    const SharedPtr<SceneEntity> other = Entity(2, 5000.0f, 3000.0f);
    const WeakPtr<SceneEntity> watch = npc;
    const auto step = [&](uint64_t ms) {
        now += ms;
        markers->Update();
    };

    // Three clicks on the entity, 250 ms apart: the first marker leaves before the third mark.
    ASSERT_NE(Mark(3000.0f, 3000.0f, npc, 0), nullptr);
    step(250);
    ASSERT_NE(Mark(3000.0f, 3000.0f, npc, 0), nullptr);
    step(250);
    ASSERT_EQ(markers->Count(), 1u);
    MarkerEntity* third = Mark(3000.0f, 3000.0f, npc, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Target(), npc);
    EXPECT_EQ(npc.UseCount(), 3) << "this test's, the fading marker's and the new marker's";

    // The next step lets the second marker go; a mark at another entity keeps nothing of the
    // first one.
    step(250);
    ASSERT_EQ(markers->Count(), 1u);
    ASSERT_NE(Mark(5000.0f, 3000.0f, other, 0), nullptr);
    EXPECT_EQ(npc.UseCount(), 2) << "this test's and the fading third marker's";
    EXPECT_EQ(other.UseCount(), 2);

    // The third marker, the last one following the entity, leaves: the entity goes with it.
    npc = SharedPtr<SceneEntity>();
    step(250);
    ASSERT_EQ(markers->Count(), 1u);
    EXPECT_FALSE(watch.Lock());

    // Markers that all fade out in one step keep no reference either.
    ASSERT_NE(Mark(5000.0f, 3000.0f, other, 0), nullptr);
    step(250);
    markers->StartFade();
    step(250);
    EXPECT_EQ(markers->Count(), 0u);
    EXPECT_EQ(other.UseCount(), 1);

    // Nor does a clear right after a step that let a marker go.
    ASSERT_NE(Mark(5000.0f, 3000.0f, other, 0), nullptr);
    step(250);
    ASSERT_NE(Mark(5000.0f, 3000.0f, other, 0), nullptr);
    step(250);
    EXPECT_EQ(markers->Count(), 1u);
    markers->ClearMarkers();
    EXPECT_EQ(other.UseCount(), 1);
}

TEST_F(DestinationMarkersTest, SceneResetTakesTheMarkersWithIt)
{
    // The markers' hook first; the second sees the pool as the scene's emptying will find it.
    // The hooks outlive the test body (the manager resets again as it goes): they reach the
    // markers through a cell the end of the test empties.
    struct Watch {
        DestinationMarkers* markers = nullptr;
        uint64_t nodesAtReset = 0;
    };
    const auto watch = std::make_shared<Watch>(Watch { markers.get(), 0 });
    manager.AddResetHook([watch] {
        if (watch->markers != nullptr)
            watch->markers->ClearMarkers();
    });
    manager.AddResetHook([watch] {
        if (watch->markers != nullptr)
            watch->nodesAtReset = NodesInUse();
    });
    FlatScene(0);
    DrawableModel();
    const SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 3000.0f);
    const uint64_t before = NodesInUse();
    ASSERT_NE(Mark(1000.0f, 1000.0f, npc, 0), nullptr);
    ASSERT_NE(Mark(2000.0f, 1000.0f), nullptr);
    EXPECT_EQ(NodesInUse(), before + 2u);
    manager.ResetScenes();
    EXPECT_EQ(markers->Count(), 0u);
    EXPECT_EQ(watch->nodesAtReset, before);
    EXPECT_EQ(npc.UseCount(), 1) << "the follower let its entity go";
    // The sprite and model stay for the next scene.
    EXPECT_TRUE(markers->GroundSprite());
    EXPECT_NE(markers->OwnedModel(), nullptr);
    watch->markers = nullptr;
}

TEST_F(DestinationMarkersTest, SpriteAndModelFromTheScript)
{
    markers->SetSpriteAndModel(7, 40);
    const SpriteRefPtr sprite = markers->GroundSprite();
    Model* model = markers->OwnedModel();
    ASSERT_TRUE(sprite);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(sprite->key, 7);
    EXPECT_EQ(model->state, ModelState::Empty);
    EXPECT_EQ(spriteLookups, 1);

    // The same ids again change nothing.
    markers->SetSpriteAndModel(7, 40);
    EXPECT_EQ(markers->GroundSprite(), sprite);
    EXPECT_EQ(markers->OwnedModel(), model);
    EXPECT_EQ(spriteLookups, 1);

    // Ids that name nothing the atlas has: no sprite; a new model for the new id.
    markers->SetSpriteAndModel(500, 41);
    EXPECT_FALSE(markers->GroundSprite());
    EXPECT_EQ(markers->SpriteId(), 500);
    EXPECT_EQ(markers->ModelId(), 41);
    EXPECT_NE(markers->OwnedModel(), nullptr);

    markers->SetSpriteAndModel(-1, -1);
    EXPECT_FALSE(markers->GroundSprite());
    EXPECT_EQ(markers->OwnedModel(), nullptr);
    EXPECT_EQ(spriteLookups, 2);
}

// The script's model id was kept but nothing ever built the model, so no marker got a copy: the
// markers' services now build the empty model (named by the id) at the next mark or update,
// asking again while its file is pending.
TEST_F(DestinationMarkersTest, TheScriptsModelIsBuiltThroughTheMarkerServices)
{
    class BuildingMarkerServices final : public StillMarkerServices<> {
    public:
        ArchiveStatus LoadModelData(Model& model) override
        {
            asked.push_back(model.modelId);
            if (missing)
                return ArchiveStatus::NotFound;
            if (pending)
                return ArchiveStatus::Pending;
            model.state = ModelState::Finalised;
            model.bounds.min = Vector4f {-50.0f, 0.0f, -50.0f, 0.0f};
            model.bounds.max = Vector4f {50.0f, 20.0f, 50.0f, 0.0f};
            return ArchiveStatus::Ready;
        }
        bool pending = true;
        bool missing = false;
        std::vector<int32_t> asked;
    } services;
    DestinationMarkers::Services hooks;
    hooks.currentScene = [this] { return manager.GetCurrentScene(); };
    hooks.clock = [this] { return now; };
    hooks.markerServices = &services;
    markers = std::make_unique<DestinationMarkers>(std::move(hooks));
    FlatScene(0);

    markers->SetSpriteAndModel(-1, 40);
    ASSERT_NE(markers->OwnedModel(), nullptr);
    EXPECT_EQ(markers->OwnedModel()->modelId, 40);
    MarkerEntity* early = Mark(1000.0f, 1000.0f);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->GetModel().Get(), nullptr) << "a pending file gives no copy";
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Empty);
    EXPECT_EQ(services.asked, std::vector<int32_t>({40}));

    services.pending = false;
    markers->Update();
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Finalised);
    EXPECT_EQ(services.asked, std::vector<int32_t>({40, 40}));
    MarkerEntity* later = Mark(1000.0f, 1000.0f);
    ASSERT_NE(later, nullptr);
    ASSERT_NE(later->GetModel().Get(), nullptr);
    EXPECT_EQ(later->GetModel()->modelId, 40);
    // A built model is not asked for again.
    markers->Update();
    EXPECT_EQ(services.asked.size(), 2u);

    // Nor is one the archive does not have (op 399 naming no model file), until the script
    // chooses another.
    services.missing = true;
    markers->SetSpriteAndModel(-1, 41);
    markers->Update();
    markers->Update();
    EXPECT_EQ(Mark(1000.0f, 1000.0f)->GetModel().Get(), nullptr);
    EXPECT_EQ(services.asked, std::vector<int32_t>({40, 40, 41}));
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Empty);
    services.missing = false;
    markers->SetSpriteAndModel(-1, 42);
    markers->Update();
    EXPECT_EQ(markers->OwnedModel()->state, ModelState::Finalised);
    // The markers go before the services they borrow.
    markers.reset();
}

} // namespace
} // namespace hvn
