// Markers: scale and tint from the target, the anchor over a stack, re-hanging after a scene
// rebuild, the pulse and the icon's rectangle, and the model scaled by the appear fade.
#include "core/HeapShared.h"
#include "models/Model.h"
#include "scene/MarkerEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

class FakeMarkerServices final : public FakeWorldServices<MarkerServices> {
public:
    SceneRef CurrentScene() override { return scene; }
    ArchiveStatus LoadModelData(Model& model) override
    {
        ++loads;
        if (!modelArrived)
            return ArchiveStatus::Pending;
        model.state = ModelState::Finalised;
        return ArchiveStatus::Ready;
    }

    SceneRef scene;
    bool modelArrived = false;
    int32_t loads = 0;
};

class MarkerEntityTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        services.scene = scene;
    }
    void TearDown() override
    {
        markers.clear();
        others.clear();
        services.scene = SceneRef();
        OneSceneFixture::TearDown();
    }
    MarkerEntity& Marker(const Vector3f& at)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        markers.push_back(std::make_unique<MarkerEntity>(node, scene, &services, 0, services.now));
        markers.back()->SetPosition(at);
        return *markers.back();
    }
    SharedPtr<SceneEntity> Entity(int32_t kind, const Vector3f& at, const Vector3f& size)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        SharedPtr<SceneEntity> entity = MakeHeapShared<SceneEntity>(node, scene, kind, 0);
        node->owner = entity.Get();
        node->SetLocalPosition(at);
        node->SetLocalBounds({{0, 0, 0, 0}, {size.x, size.y, size.z, 0}});
        others.push_back(entity);
        return entity;
    }
    static WorldIcon Icon(int32_t width, int32_t height)
    {
        return {SpriteRef::MakeShared(3, SharedPtr<SpriteAtlasPage>(), 0), width, height};
    }
    static ViewedSubmission OverlayView()
    {
        ViewedSubmission submission;
        submission.view.flags = WorldViewInfo::kFlagOverlay;
        submission.view.viewportX = 0;
        submission.view.viewportY = 0;
        submission.view.viewportWidth = 1000;
        submission.view.viewportHeight = 500;
        // Scales world units down so that points near the origin land on the screen.
        submission.view.viewProjection.m[0] = 0.001f;
        submission.view.viewProjection.m[5] = 0.001f;
        submission.view.viewProjection.m[10] = 0.001f;
        return submission;
    }

    FakeMarkerServices services;
    std::vector<std::unique_ptr<MarkerEntity>> markers;
    std::vector<SharedPtr<SceneEntity>> others;
};

TEST(MarkerScaleTest, FootprintScaleAndTintTables)
{
    struct Case {
        float x, z, scale;
    };
    const Case cases[] = {
        {2.0f, 4.0f, 2.5f}, {1.0f, 1.4f, 1.0f}, {0.5f, 0.5f, 1.0f}, {3.0f, 3.0f, 3.0f},
        {0.0f, 4.0f, 1.0f}, // a side of zero: no ratio rule
        {1.0f, 1.6f, 1.25f},
        {1.0f, 1.5f, 1.0f}, {1.5f, 1.0f, 1.0f}, // a ratio of 1.5 is not over it
        {1.6f, 1.0f, 1.25f}, {4.0f, 2.0f, 2.5f}, // either way round
        {0.5f, 1.0f, 1.25f}, // under a tile: at least 1, and the ratio rule still applies
        {4.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MarkerEntity::ScaleForFootprint(c.x, c.z), c.scale) << c.x << " x " << c.z;

    const std::pair<int32_t, uint32_t> tints[] = {
        {0, 0x13E8DCFF}, {12, 0x13E8DCFF}, {1, 0xF0C800FF}, {3, 0xE0A65AFF},
        {2, 0xF0E085FF}, {4, 0xF0E085FF}, {11, 0xF0E085FF}, {13, 0xF0E085FF},
    };
    for (const auto& [kind, tint] : tints)
        EXPECT_EQ(MarkerEntity::TintForKind(kind), tint) << kind;
}

TEST_F(MarkerEntityTest, TargetGivesScaleTintAndAnAnchorOverTheStackCentre)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetModel(MakeHeapShared<Model>());
    SharedPtr<SceneEntity> stack = Entity(int32_t(EntityKind::ItemStack), {1000, 0, 2000}, {1024, 100, 2048});
    marker.SetTarget(stack);
    EXPECT_FLOAT_EQ(marker.Scale(), 2.5f);
    EXPECT_NEAR(marker.Tint()[0], 224.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(marker.GetModel()->drawParams.tint[1], 166.0f / 255.0f, 1e-6f);

    marker.Update(nullptr, 0, Matrix44());
    const Vector3f at = marker.Node()->GetWorldPosition();
    EXPECT_EQ(at.x, 1256.0f);
    EXPECT_EQ(at.z, 2256.0f);
    EXPECT_EQ(services.overlays.Size(), 1u);
}

TEST_F(MarkerEntityTest, RehangsUnderTheNewSceneAfterARebuild)
{
    MarkerEntity& marker = Marker({100, 0, 100});
    marker.Node()->Detach();
    const SceneRef old = scene;
    scene = NewScene();
    services.scene = scene;
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(marker.Node()->parent, scene->Root());
    EXPECT_EQ(marker.GetScene().Get(), scene.Get());
    EXPECT_TRUE(marker.IsVisibleOnLevel());
}

TEST_F(MarkerEntityTest, LoadsAnEmptyModelUntilItArrives)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetModel(MakeHeapShared<Model>());
    marker.Update(nullptr, 0, Matrix44());
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(services.loads, 2);
    services.modelArrived = true;
    marker.Update(nullptr, 0, Matrix44());
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(services.loads, 3);
}

TEST_F(MarkerEntityTest, PulseTurnsEvery750MillisecondsAndMovesTheIcon)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetIcon(Icon(40, 20));
    ViewedSubmission view = OverlayView();
    // The anchor sits 300 above the node: ndc (0, -0.3), screen (500, 175).
    struct Step {
        uint64_t now;
        float w;
    };
    // The first leg runs to 0 over 375 ms; at 0 the pulse turns up, at 1 down.
    const Step steps[] = {{375, 0.0f}, {1125, 1.0f}, {1875, 0.0f}};
    for (const Step& step : steps) {
        services.now = step.now;
        services.canvas.draws.clear();
        marker.SubmitForRender(view);
        ASSERT_EQ(services.canvas.draws.size(), 1u) << step.now;
        const RecordingIconCanvas::Draw& draw = services.canvas.draws[0];
        const float s = 0.1f * step.w + 0.9f;
        EXPECT_NEAR(draw.x1, 500.0f - 20.0f * s, 1e-3f) << step.now;
        EXPECT_NEAR(draw.y1, 175.0f - 8.0f * step.w - 10.0f * s, 1e-3f) << step.now;
        EXPECT_NEAR(draw.x2 - draw.x1, 40.0f * s, 1e-3f);
        EXPECT_NEAR(draw.y2 - draw.y1, 20.0f * s, 1e-3f);
        EXPECT_EQ(draw.colour, 0xFFFFFFFFu) << "appeared: full alpha";
        EXPECT_EQ(draw.clip.width, 1280);
        EXPECT_EQ(services.canvas.clip.width, 100);
    }
    // Halfway through the appear fade the alpha is half.
    MarkerEntity& late = Marker({0, 0, 0});
    late.SetIcon(Icon(40, 20));
    services.now += 50;
    services.canvas.draws.clear();
    late.SubmitForRender(view);
    ASSERT_EQ(services.canvas.draws.size(), 1u);
    EXPECT_EQ(services.canvas.draws[0].colour, 0xFFFFFF7Fu);
}

TEST_F(MarkerEntityTest, AnIconOffScreenIsNotDrawnButTheModelIs)
{
    MarkerEntity& marker = Marker({1010, -300, 0}); // ndc x = 1.01
    marker.SetIcon(Icon(40, 20));
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = ModelState::Finalised;
    marker.SetModel(model);
    services.now = 50; // appear fade at 0.5
    ViewedSubmission view = OverlayView();
    marker.SubmitForRender(view);
    EXPECT_TRUE(services.canvas.draws.empty());
    ASSERT_EQ(services.submitted.size(), 1u);
    EXPECT_FLOAT_EQ(model->localMatrix.m[0], 0.5f);
    EXPECT_FLOAT_EQ(model->localMatrix.m[10], 0.5f);

    // Views without the overlay bit, or with the second word's bit, draw neither.
    services.submitted.clear();
    ViewedSubmission plain = view;
    plain.view.flags = 0;
    marker.SubmitForRender(plain);
    ViewedSubmission noIcons = view;
    noIcons.view.secondFlags = WorldViewInfo::kSecondNoIcons;
    marker.SubmitForRender(noIcons);
    EXPECT_TRUE(services.submitted.empty());
}

TEST_F(MarkerEntityTest, FadesOutOver200Milliseconds)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    services.now = 1000;
    marker.StartFadeOut(services.now);
    EXPECT_FALSE(marker.IsFadedOut(1100));
    EXPECT_TRUE(marker.IsFadedOut(1200));
}

// A target's footprint scales the model on its three axes, and the model stands on the ground
// where the target does; it follows the target when that moves, fitted or not.
TEST_F(MarkerEntityTest, TheModelIsScaledByTheFootprintAndFollowsTheTarget)
{
    (void)FlatGroundSquare(scene, 0, 0, 80);
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetFollowsNode(false);
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->bounds.min = {-100.0f, 0.0f, -100.0f, 0.0f};
    model->bounds.max = {100.0f, 50.0f, 100.0f, 0.0f};
    marker.SetModel(model);
    SharedPtr<SceneEntity> target = Entity(1, {1000, 0, 2000}, {1024, 100, 1024}); // 2 by 2 tiles
    marker.SetTarget(std::move(target));
    EXPECT_FLOAT_EQ(marker.Scale(), 2.0f) << "a moved-in target is measured too";
    EXPECT_NEAR(model->drawParams.tint[1], 200.0f / 255.0f, 1e-6f);
    marker.Update(nullptr, 0, Matrix44());
    const float* m = model->drawParams.modelMatrix;
    for (int i : {0, 5, 10})
        EXPECT_FLOAT_EQ(m[i], 2.0f) << i;
    EXPECT_FLOAT_EQ(m[1], 0.0f);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    EXPECT_FLOAT_EQ(m[12], 1000.0f);
    EXPECT_FLOAT_EQ(m[13], 80.0f) << "on the ground";
    EXPECT_FLOAT_EQ(m[14], 2000.0f);

    others.back()->Node()->SetLocalPosition({3000, 0, 500});
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_FLOAT_EQ(m[12], 3000.0f);
    EXPECT_FLOAT_EQ(m[14], 500.0f);
    EXPECT_FLOAT_EQ(m[0], 2.0f);
}

// A marker without a parent waits for a scene other than its own: the same scene, or none,
// leaves it unhung.
TEST_F(MarkerEntityTest, StaysUnhungWhileTheCurrentSceneIsItsOwnOrNone)
{
    MarkerEntity& marker = Marker({100, 0, 100});
    marker.Node()->Detach();
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(marker.Node()->parent, nullptr);
    EXPECT_FALSE(marker.IsVisibleOnLevel());
    services.scene = SceneRef();
    marker.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(marker.Node()->parent, nullptr);
    EXPECT_EQ(marker.GetScene().Get(), scene.Get());

    // Unhung, it draws neither its icon nor its model.
    marker.SetIcon(Icon(40, 20));
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = ModelState::Finalised;
    marker.SetModel(model);
    services.scene = scene;
    ViewedSubmission view = OverlayView();
    marker.SubmitForRender(view);
    EXPECT_TRUE(services.canvas.draws.empty());
    EXPECT_TRUE(services.submitted.empty());
}

// Over a target the icon hangs 150 above a low target's top, at 150 + its height over the
// anchor; a target 1,024 high or more puts it under the model's box (its lowest corners, 15
// pixels down), or 400 below the anchor without a model. At 375 ms the pulse is at 0: the icon
// is 90 % of its size with its centre on the point.
TEST_F(MarkerEntityTest, IconOverATargetHangsByTheTargetsHeight)
{
    struct Case {
        float targetHeight;
        bool model;
        float px, py; // the icon's centre in pixels
    };
    // With the overlay view: px = (0.001 x + 1) x 500, py = (1 - 0.001 y) x 250.
    const Case cases[] = {
        {200.0f, false, 500.0f, 162.5f},    // the marker's node, 150 + 200 up
        {1024.0f, false, 500.0f, 350.0f},   // tall: 400 down
        {200.0f, true, 550.0f, 162.5f},     // the model's place (at the target), 350 up
        {1024.0f, true, 550.0f, 265.0f},    // under the model's box: its bottom at 0, 15 lower
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.targetHeight << " model " << c.model);
        services.now = 0;
        MarkerEntity& marker = Marker({0, 0, 0});
        marker.SetIcon(Icon(40, 20));
        marker.SetAnchorOnSelf(false);
        if (c.model) {
            SharedPtr<Model> model = MakeHeapShared<Model>();
            model->bounds.min = {-100.0f, 0.0f, -100.0f, 0.0f};
            model->bounds.max = {100.0f, 50.0f, 100.0f, 0.0f};
            marker.SetModel(model);
        }
        marker.SetTarget(Entity(1, {100, 0, 0}, {512, c.targetHeight, 512}));
        marker.Update(nullptr, 0, Matrix44());
        services.now = MarkerEntity::kFirstPulseMs;
        services.canvas.draws.clear();
        ViewedSubmission view = OverlayView();
        marker.SubmitForRender(view);
        ASSERT_EQ(services.canvas.draws.size(), 1u);
        const RecordingIconCanvas::Draw& draw = services.canvas.draws[0];
        EXPECT_NEAR(draw.x2 - draw.x1, 36.0f, 1e-3f);
        EXPECT_NEAR(0.5f * (draw.x1 + draw.x2), c.px, 1e-3f);
        EXPECT_NEAR(0.5f * (draw.y1 + draw.y2), c.py, 1e-3f);
    }
}

// The icon is drawn up to the very edges of the view: an anchor on an edge counts as inside.
TEST_F(MarkerEntityTest, IconsOnTheViewsEdgesAreDrawn)
{
    // Anchored on itself, 300 above the node: ndc (0.001 x, -0.001 (y + 300)).
    const Vector3f edges[] = {{1000, -300, 0}, {-1000, -300, 0}, {0, 700, 0}, {0, -1300, 0}};
    for (const Vector3f& at : edges) {
        MarkerEntity& marker = Marker(at);
        marker.SetIcon(Icon(40, 20));
        services.canvas.draws.clear();
        ViewedSubmission view = OverlayView();
        marker.SubmitForRender(view);
        EXPECT_EQ(services.canvas.draws.size(), 1u) << at.x << ", " << at.y;
    }
}

// Behind the eye the lowest corners of a tall target's model have no place on the screen.
TEST_F(MarkerEntityTest, NoIconWhenTheModelsBoxLiesBehindTheEye)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetIcon(Icon(40, 20));
    marker.SetAnchorOnSelf(false);
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->bounds.min = {-100.0f, 0.0f, -100.0f, 0.0f};
    model->bounds.max = {100.0f, 50.0f, 100.0f, 0.0f};
    marker.SetModel(model);
    marker.SetTarget(Entity(1, {100, 0, 0}, {512, 2000, 512}));
    marker.Update(nullptr, 0, Matrix44());
    ViewedSubmission view = OverlayView();
    view.view.viewProjection.m[15] = -1.0f;
    marker.SubmitForRender(view);
    EXPECT_TRUE(services.canvas.draws.empty());
}

// A destination marker without a target stands at its position, with its model there.
TEST_F(MarkerEntityTest, ADestinationWithoutTargetStandsAtItsPosition)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    SharedPtr<Model> copy = MakeHeapShared<Model>();
    Model* model = copy.Get();
    marker.PlaceAsDestination(std::move(copy), {1500, 0, 2500}, services.now);
    ASSERT_EQ(marker.GetModel().Get(), model);
    EXPECT_EQ(marker.Node()->GetWorldPosition().x, 1500.0f);
    EXPECT_EQ(marker.Node()->GetWorldPosition().z, 2500.0f);
    EXPECT_FLOAT_EQ(model->drawParams.modelMatrix[12], 1500.0f);
    EXPECT_FLOAT_EQ(model->drawParams.modelMatrix[14], 2500.0f);
}

// The pulse turns only at its ends: draws in the middle of a leg leave it running on.
TEST_F(MarkerEntityTest, DrawsInTheMiddleOfALegDoNotTurnThePulse)
{
    MarkerEntity& marker = Marker({0, 0, 0});
    marker.SetIcon(Icon(40, 20));
    ViewedSubmission view = OverlayView();
    for (uint64_t now : {uint64_t(100), uint64_t(200), uint64_t(300), MarkerEntity::kFirstPulseMs}) {
        services.now = now;
        services.canvas.draws.clear();
        marker.SubmitForRender(view);
        ASSERT_EQ(services.canvas.draws.size(), 1u) << now;
    }
    // At the end of the first leg the pulse is at 0: the icon at 90 %.
    const RecordingIconCanvas::Draw& draw = services.canvas.draws[0];
    EXPECT_NEAR(draw.x2 - draw.x1, 36.0f, 1e-3f);
}

} // namespace
} // namespace hvn
