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

} // namespace
} // namespace hvn
