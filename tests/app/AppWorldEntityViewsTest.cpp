// The main view as the entities the server adds see it: which submissions are the main view's,
// what they are told of it, which models are filed, and the icons kept for the canvas.

#include "app/AppWorldEntityViews.h"

#include "core/HeapShared.h"
#include "models/Model.h"
#include "renderer/passes/RendererPasses.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

class EntityViewsRecordingTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model& model) override { drawn.push_back(&model); }
    int32_t DrawAttached(ParticleBatch&) override { return 0; }
    std::vector<const Model*> drawn;
};

class EntityViewsRecordingCanvas final : public WorldIconCanvas {
public:
    struct Draw {
        float x1, y1, x2, y2;
        uint32_t colour;
        Clip clip;
    };
    Clip GetClip() const override { return clip; }
    void SetClip(const Clip& next) override { clip = next; }
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = 640;
        height = 480;
    }
    void DrawIcon(const WorldIcon&, float x1, float y1, float x2, float y2, uint32_t colour) override
    {
        draws.push_back({x1, y1, x2, y2, colour, clip});
    }
    Clip clip {10, 20, 30, 40};
    std::vector<Draw> draws;
};

constexpr uint32_t kEntityViewsForward = uint32_t(1) << PassId::kForward;
constexpr uint32_t kEntityViewsHighlight = uint32_t(1) << PassId::kObjectHighlight;

CameraMatrices EntityViewsCamera()
{
    CameraMatrices camera {};
    for (int32_t i = 0; i < 16; ++i) {
        camera.view.m[i] = float(i);
        camera.projection.m[i] = float(100 + i);
        camera.viewProjection.m[i] = float(200 + i);
    }
    return camera;
}

} // namespace

// Only the open main view's colour collection (the forward pass) carries the overlay bit; every
// other collection is secondary, and a submission without a target resolves nothing.
TEST(AppWorldEntityViews, OnlyTheOpenMainColourViewIsTheOverlayView)
{
    AppWorldEntityViews views;
    EntityViewsRecordingTarget target;
    const CameraMatrices camera = EntityViewsCamera();

    struct Row {
        const char* name;
        bool open;
        uint32_t passMask;
        uint32_t submissionFlags;
        bool withTarget;
        bool resolves;
        uint32_t flags;
    };
    const Row rows[] = {
        {"main colour view",       true,  kEntityViewsForward,   0,    true,  true,  WorldViewInfo::kFlagOverlay},
        {"with the geometry pass", true,  kEntityViewsForward | (1u << PassId::kGeometry), 0, true, true,
         WorldViewInfo::kFlagOverlay},
        {"highlight view",         true,  kEntityViewsHighlight, 0,    true,  true,  WorldViewInfo::kFlagSecondary},
        {"view closed",            false, kEntityViewsForward,   0,    true,  true,  WorldViewInfo::kFlagSecondary},
        {"shadow bit kept",        true,  kEntityViewsForward,   0x04, true,  true,
         WorldViewInfo::kFlagOverlay | WorldViewInfo::kFlagShadow},
        {"level culling dropped",  true,  kEntityViewsForward,   0x10, true,  true,  WorldViewInfo::kFlagOverlay},
        {"no target",              true,  kEntityViewsForward,   0,    false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.open)
            views.BeginView(camera, 800, 600);
        else
            views.EndView();
        RenderSubmission submission;
        submission.passMask = row.passMask;
        submission.flags = row.submissionFlags;
        submission.target = row.withTarget ? &target : nullptr;
        WorldViewInfo view;
        ASSERT_EQ(views.Resolve(submission, view), row.resolves);
        if (!row.resolves)
            continue;
        EXPECT_EQ(view.flags, row.flags);
        EXPECT_EQ(view.secondFlags, 0u);
        EXPECT_EQ(view.view.m[5], camera.view.m[5]);
        EXPECT_EQ(view.projection.m[5], camera.projection.m[5]);
        EXPECT_EQ(view.viewProjection.m[5], camera.viewProjection.m[5]);
        EXPECT_EQ(view.viewportX, 0);
        EXPECT_EQ(view.viewportWidth, 800);
        EXPECT_EQ(view.viewportHeight, 600);
    }
}

// Every submission hands the model to its target; only the main view's are listed, and opening
// the next main view starts a new list.
TEST(AppWorldEntityViews, ModelsGoToTheTargetAndTheMainViewListsThem)
{
    AppWorldEntityViews views;
    EntityViewsRecordingTarget target;
    SharedPtr<Model> firstModel = MakeHeapShared<Model>();
    SharedPtr<Model> secondModel = MakeHeapShared<Model>();
    Model& first = *firstModel;
    Model& second = *secondModel;
    views.BeginView(EntityViewsCamera(), 800, 600);
    RenderSubmission main;
    main.passMask = kEntityViewsForward;
    main.target = &target;
    RenderSubmission highlight;
    highlight.passMask = kEntityViewsHighlight;
    highlight.target = &target;
    views.Submit(first, main);
    views.Submit(second, highlight);
    EXPECT_EQ(target.drawn, (std::vector<const Model*> {&first, &second}));
    EXPECT_TRUE(views.WasFiled(&first));
    EXPECT_FALSE(views.WasFiled(&second));
    EXPECT_FALSE(views.WasFiled(nullptr));

    RenderSubmission none;
    none.passMask = kEntityViewsForward;
    views.Submit(second, none);
    EXPECT_EQ(target.drawn.size(), 2u);
    EXPECT_FALSE(views.WasFiled(&second)) << "a submission without a target files nothing";

    views.EndView();
    views.Submit(second, main);
    EXPECT_FALSE(views.WasFiled(&second)) << "a closed view lists nothing";
    views.BeginView(EntityViewsCamera(), 800, 600);
    EXPECT_TRUE(views.FiledModels().empty());
}

// Icons are kept while the main view is open, with the view's size as the window, and drawn on
// the real canvas afterwards with its clip widened from its own corner and put back; icons
// without a sprite or an area are dropped, and a replay empties the list.
TEST(AppWorldEntityViews, IconsAreKeptAndDrawnOnTheCanvasAfterTheView)
{
    AppWorldEntityViews views;
    EXPECT_EQ(views.IconCanvas(), nullptr) << "no canvas before the main view opens";
    views.BeginView(EntityViewsCamera(), 800, 600);
    WorldIconCanvas* kept = views.IconCanvas();
    ASSERT_NE(kept, nullptr);
    int32_t width = 0;
    int32_t height = 0;
    kept->WindowSize(width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    WorldIcon icon {SpriteRef::MakeShared(3, {}, -1), 16, 8};
    DrawIconInWindow(*kept, icon, 1.0f, 2.0f, 17.0f, 10.0f, 0xFFFFFF80u);
    kept->DrawIcon(WorldIcon {}, 0.0f, 0.0f, 4.0f, 4.0f, 0xFFFFFFFFu);
    kept->DrawIcon(WorldIcon {icon.sprite, 0, 8}, 0.0f, 0.0f, 4.0f, 4.0f, 0xFFFFFFFFu);
    ASSERT_EQ(views.Icons().Draws().size(), 1u);
    views.EndView();
    EXPECT_EQ(views.IconCanvas(), nullptr);

    EntityViewsRecordingCanvas canvas;
    views.DrawIcons(canvas);
    ASSERT_EQ(canvas.draws.size(), 1u);
    const EntityViewsRecordingCanvas::Draw& draw = canvas.draws[0];
    EXPECT_EQ(draw.x1, 1.0f);
    EXPECT_EQ(draw.y1, 2.0f);
    EXPECT_EQ(draw.x2, 17.0f);
    EXPECT_EQ(draw.y2, 10.0f);
    EXPECT_EQ(draw.colour, 0xFFFFFF80u);
    EXPECT_EQ(draw.clip.x, 10);
    EXPECT_EQ(draw.clip.y, 20);
    EXPECT_EQ(draw.clip.width, 640);
    EXPECT_EQ(draw.clip.height, 480);
    EXPECT_EQ(canvas.clip.width, 30) << "the canvas's own clip is put back";
    EXPECT_TRUE(views.Icons().Draws().empty());
    views.DrawIcons(canvas);
    EXPECT_EQ(canvas.draws.size(), 1u);
}
