// Submitting the sky: the fade factor, which passes get an item, the keys' order class, the
// preparation of the sky models and the item pool.

#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "models/Model.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/sky/SkyBoxItems.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/SkyBoxTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

// Exercises the submission of one sky into a view's render lists and checks what comes out: the
// fade, the passes and buckets reached, the sort keys and the effects left on the sky and its
// models. SkyScene holds the inputs; a test changes its sky, settings or view, calls Submit, then
// reads lists and the sky's pass states. The passes here have an empty Draw, since filing needs
// just their ids and nothing is rendered. Lists keep their entries between submissions, so a test
// that submits twice calls ReleaseAll in between. The pool test works on a process-wide slot count
// instead of a scene.
class SkyBoxItemsIdlePass final : public RenderPass {
public:
    explicit SkyBoxItemsIdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

SharedPtr<GpuTexture> Cube()
{
    return MakeHeapShared<GpuTexture>();
}

// The defaults let a sky with content through: flags 0x4, global albedo on and transitions on.
// Passes 2, 3 and 4 are all in the view, so an item filed for pass 3 by mistake would show up in
// Total.
struct SkyScene {
    SkyBoxItemsIdlePass reflection {2};
    SkyBoxItemsIdlePass forward {4};
    SkyBoxItemsIdlePass geometry {3};
    RenderView view;
    RenderItemLists lists;
    SkyBoxSubmitSettings settings;
    ShaderEffectSet effects;
    SkyBoxModel sky;

    SkyScene()
    {
        view.AddPass(&geometry);
        view.AddPass(&reflection);
        view.AddPass(&forward);
        view.flags = 0x4;
        effects.Set(kEffectTextureAlbedoGlobal);
        effects.Set(kEffectTransitions);
    }

    void Submit(bool includeShadowPass) { SubmitSkyBox(sky, lists, settings, view, effects, includeShadowPass); }
    // Looks at bucket 3 alone, so a test pairs it with Total to prove that nothing landed in
    // another bucket.
    [[nodiscard]] size_t Count(uint32_t pass) const { return lists.Bucket(pass, 3).entries.size(); }
    [[nodiscard]] size_t Total() const
    {
        size_t n = 0;
        for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
            for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
                n += lists.Bucket(p, b).entries.size();
        return n;
    }
    // The cast holds because SubmitSkyBox is the one thing that files into these lists. It reads
    // entry 0, the oldest one, so leftovers of an earlier submission would be returned first.
    [[nodiscard]] const SkyBoxRenderItem& Item(uint32_t pass) const
    {
        return *static_cast<const SkyBoxRenderItem*>(lists.Bucket(pass, 3).entries.at(0).item);
    }
};

TEST(SkyBox, FadeFactor)
{
    SkyBoxModel sky;
    ShaderEffectSet transitions;
    transitions.Set(kEffectTransitions);
    const ShaderEffectSet none;
    // A new sky has no fade window set, and with transitions on that gives 0, not 1.
    EXPECT_EQ(SkyBoxFadeFactor(sky, 500, transitions), 0.0f) << "no window";
    sky.fadeStart = 1000;
    sky.fadeEnd = 2000;
    // The fade is linear over the window: (1500 - 1000) / (2000 - 1000) = 0.5, and 250 / 1000 =
    // 0.25 on the next line.
    EXPECT_FLOAT_EQ(SkyBoxFadeFactor(sky, 1500, transitions), 0.5f);
    EXPECT_FLOAT_EQ(SkyBoxFadeFactor(sky, 1250, transitions), 0.25f);
    // Without the transitions effect the window is ignored: the same time that gave 0.5 now gives
    // 1.
    EXPECT_EQ(SkyBoxFadeFactor(sky, 1500, none), 1.0f) << "transitions off";
    // The end belongs to the finished side: at exactly 2000 the factor is already 1.
    EXPECT_EQ(SkyBoxFadeFactor(sky, 2000, transitions), 1.0f) << "window passed";
    EXPECT_EQ(SkyBoxFadeFactor(sky, 500, transitions), 0.0f) << "window not begun";
}

TEST(SkyBox, NewSkyAllowsItsFiveEffectsInTheReflectionAndForwardPasses)
{
    SkyBoxModel sky;
    // 0x14 has bits 2 and 4 set, the numbers of the two passes that allow the effects below.
    EXPECT_EQ(sky.flags, 0x14u);
    EXPECT_EQ(sky.exposure, 0.0f);
    for (size_t pass = 0; pass < PassStateTable::kPassCount; ++pass) {
        const bool used = pass == 2 || pass == 4;
        for (ShaderEffectId id : {kEffectSunlightDirectLighting, kEffectLightScattering, kEffectSkyboxLightScattering,
                                  kEffectFogDistance, kEffectSkyboxTransition})
            EXPECT_EQ(sky.passStates[pass].allowed.Has(id), used) << pass << " " << int(id);
    }
}

TEST(SkyBox, NothingIsFiledWithoutViewKindFeatureOrContent)
{
    struct Case {
        const char* name;
        uint32_t viewFlags;
        bool albedo;
        bool content;
    };
    // Each case breaks one condition and keeps the other two, so each condition is shown to stop
    // the filing by itself.
    const Case cases[] = {
        {"view kind not drawn", 0x1, true, true},
        {"global albedo off", 0x4, false, true},
        {"no maps and no models", 0x4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyScene scene;
        scene.view.flags = c.viewFlags;
        if (!c.albedo)
            scene.effects.Clear(kEffectTextureAlbedoGlobal);
        if (c.content)
            scene.sky.cubeMapA = Cube();
        // Submitting with true is the wider form, which could fill pass 4 as well as pass 2, so a
        // total of 0 covers both.
        scene.Submit(true);
        EXPECT_EQ(scene.Total(), 0u);
    }
}

TEST(SkyBox, ItemsGoToBucketThreeWithTheOrderClassInTheKey)
{
    struct Case {
        const char* name;
        bool a;
        bool b;
        bool model;
        uint64_t fadeEnd;
        uint64_t top;
    };
    // A complete sky gets 0x08: both maps, or map A with its window over. Map A alone in the
    // middle of a fade, map B alone, or an added model gives 0x01.
    const Case cases[] = {
        {"both maps", true, true, false, 2000, 0x08},
        {"map A without a fade", true, false, false, 0, 0x08},
        {"map A fading out", true, false, false, 2000, 0x01},
        {"only map B", false, true, false, 0, 0x01},
        {"both maps and a model", true, true, true, 0, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyScene scene;
        if (c.a)
            scene.sky.cubeMapA = Cube();
        if (c.b)
            scene.sky.cubeMapB = Cube();
        if (c.model)
            scene.sky.modelB = MakeHeapShared<Model>();
        scene.sky.fadeStart = 1000;
        // A fadeEnd of 0 in the table becomes 1000, equal to fadeStart. The window is then empty
        // and already over at 1500, while 2000 puts the same time halfway through it.
        scene.sky.fadeEnd = c.fadeEnd == 0 ? 1000 : c.fadeEnd;
        scene.settings.now = 1500;
        scene.Submit(false);
        ASSERT_EQ(scene.Count(2), 1u);
        EXPECT_EQ(scene.Total(), 1u) << "the virtual slot's submission never fills the forward pass";
        // The shift binds tighter than the or, so 0x08 gives 0x0800000000FF0000: the order class
        // in the top byte above a fixed low part.
        EXPECT_EQ(scene.lists.Bucket(2, 3).entries[0].key, c.top << 56 | 0xFF0000u);
    }
}

TEST(SkyBox, ShadowPassSubmissionAlsoFillsTheForwardPassAndCarriesTheFade)
{
    SkyScene scene;
    scene.sky.cubeMapA = Cube();
    scene.sky.cubeMapB = Cube();
    scene.sky.fadeStart = 1000;
    scene.sky.fadeEnd = 2000;
    scene.settings.now = 1500;
    scene.Submit(true);
    ASSERT_EQ(scene.Count(2), 1u);
    ASSERT_EQ(scene.Count(4), 1u);
    EXPECT_EQ(scene.Total(), 2u);
    EXPECT_FLOAT_EQ(scene.Item(4).fade, 0.5f);
    EXPECT_EQ(scene.Item(4).owner, &scene.sky);
    EXPECT_TRUE(scene.sky.passStates[4].allowed.Has(kEffectSkyboxTransition));
    // Allowed says what the sky permits, active what this view really uses. The scene's set is not
    // given the skybox transition explicitly, so the check compares with the set instead of naming
    // a value.
    EXPECT_TRUE(scene.sky.passStates[4].active.Has(kEffectSkyboxTransition) == scene.effects.Has(kEffectSkyboxTransition));

    // Once the fade is over the transition effect goes.
    scene.lists.ReleaseAll();
    scene.settings.now = 3000;
    scene.effects.Set(kEffectLightScattering);
    scene.Submit(true);
    // 3000 lies past the end at 2000. Without the release above, Item would still return the first
    // submission's entry with a fade of 0.5.
    EXPECT_FLOAT_EQ(scene.Item(2).fade, 1.0f);
    EXPECT_FALSE(scene.sky.passStates[2].allowed.Has(kEffectSkyboxTransition));
    // The transition effect is taken away alone; the sunlight effect from the new sky's defaults
    // stays allowed.
    EXPECT_TRUE(scene.sky.passStates[2].allowed.Has(kEffectSunlightDirectLighting));
}

TEST(SkyBox, ModelsStillLoadingAreNotPrepared)
{
    SkyScene scene;
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& part = *model->meshParts[0];
    // Fog is allowed beforehand as a marker: it survives while the model is loading and is removed
    // once the sky prepares the part.
    part.renderData.passes[2].allowed.Set(kEffectFogDistance);
    model->state = ModelState::AtlasMaterialBuilt;
    scene.sky.modelA = model;
    scene.sky.exposure = 0.5f;
    scene.Submit(false);
    EXPECT_FALSE(part.renderData.passes[2].allowed.Has(kEffectPushToFarplane));
    EXPECT_TRUE(part.renderData.passes[2].allowed.Has(kEffectFogDistance));

    // The same model and part go through again, so the state is the one thing that can explain the
    // different outcome.
    model->state = ModelState::Finalised;
    scene.lists.ReleaseAll();
    scene.Submit(false);
    EXPECT_TRUE(part.renderData.passes[2].allowed.Has(kEffectPushToFarplane));
    EXPECT_FALSE(part.renderData.passes[2].allowed.Has(kEffectFogDistance));
    EXPECT_TRUE(part.renderData.passes[2].allowed.Has(kEffectTint)) << "exposure is not 0";
    // Preparation follows the submitted passes: Submit(false) leaves pass 4 of the part as it was.
    EXPECT_FALSE(part.renderData.passes[4].allowed.Has(kEffectPushToFarplane)) << "forward pass not submitted";
}

TEST(SkyBox, TheSixtyFifthItemComesFromTheHeap)
{
    SkyBoxModel sky;
    const int32_t before = SkyBoxRenderItem::PooledCount();
    std::vector<RenderItemPtr> items;
    // Starts from the current count, so the pool ends exactly full even if items are still held
    // elsewhere. With 3 in use it makes kPoolCapacity - 3.
    for (int32_t i = before; i < SkyBoxRenderItem::kPoolCapacity; ++i)
        items.push_back(SkyBoxRenderItem::Create(&sky, 0.0f));
    EXPECT_EQ(SkyBoxRenderItem::PooledCount(), SkyBoxRenderItem::kPoolCapacity);
    RenderItemPtr extra = SkyBoxRenderItem::Create(&sky, 0.25f);
    EXPECT_EQ(SkyBoxRenderItem::PooledCount(), SkyBoxRenderItem::kPoolCapacity);
    extra.reset();
    EXPECT_EQ(SkyBoxRenderItem::PooledCount(), SkyBoxRenderItem::kPoolCapacity) << "a heap item frees no slot";
    items.pop_back();
    // Shows the contrast with the heap item: releasing a pooled one gives its slot back at once.
    EXPECT_EQ(SkyBoxRenderItem::PooledCount(), SkyBoxRenderItem::kPoolCapacity - 1);
}

} // namespace
} // namespace hvn
