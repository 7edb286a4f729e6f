// Filing a model's parts into a view's render-item lists: buckets, sort keys, levels of detail,
// the passes each part takes part in, and the model's occlusion queries.

#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/GpuTexture.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/ShadowFitting.h"
#include "scene/PointLightGrid.h"
#include "shaders/ShaderEffectId.h"
#include "support/PendingTextures.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// Holds what one submission needs and keeps it alive for a whole test. The view is given raw
// pointers to the passes, so the scene owns them, and because `passes` is declared first it is
// destroyed last, after the view and the lists.
struct ModelSubmissionScene {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;

    // The passes enter the view in the order of the ids. That order matters to several tests: the
    // geometry pass chooses levels that later passes read, and a query pass changes the bucket of
    // the passes after it. An id may be given twice.
    explicit ModelSubmissionScene(std::initializer_list<uint32_t> ids)
    {
        LookDownZ(view);
        for (uint32_t id : ids) {
            // Each pass is allocated on its own, so its address stays the same when the vector
            // grows and the pointer handed to the view remains good. Tests can also change a pass
            // through `passes` after it was added.
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
    }

    // Adds to whatever the lists already hold. A test that submits twice has to call
    // `lists.ReleaseAll()` in between, or its counts include the earlier items.
    void Submit(Model& model) { SubmitModelToRenderLists(model, lists, settings, view, effects); }

    [[nodiscard]] size_t Count(uint32_t pass, uint32_t bucket) const { return lists.Bucket(pass, bucket).entries.size(); }
    // Sums all pass rows and buckets, including passes the view does not run. Checking it beside a
    // single `Count` shows that nothing was filed in an unexpected place.
    [[nodiscard]] size_t Total() const
    {
        size_t n = 0;
        for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
            for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
                n += Count(p, b);
        return n;
    }
    // The cast is unchecked: the caller must know that entry `i` is a mesh part's item and not a
    // quad part's. An index past the end throws from `at` instead of reading outside the list.
    [[nodiscard]] const MeshPartRenderItem& MeshItem(uint32_t pass, uint32_t bucket, size_t i) const
    {
        return *static_cast<const MeshPartRenderItem*>(lists.Bucket(pass, bucket).entries.at(i).item);
    }
};

// A model of `parts` mesh parts, each a box 100 units wide centred at depth `depth`, with the
// passes of BuildPartEffectSets.
void AddBoxParts(Model& model, size_t parts, float depth, uint64_t flags = 0, AlphaMode alpha = AlphaMode::Opaque)
{
    // Parts are appended, so calling this twice on a model gives it both groups, as the query test
    // does to mix flags.
    for (size_t i = 0; i < parts; ++i) {
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
        part.renderData.flags = flags;
        part.renderData.alphaMode = alpha;
        // The box is 50 units either way of the centre, so its nearest depth is `depth - 50`.
        // Tests that want a round 20,000 for sort keys and levels therefore pass 20,050.
        part.geometry->bounds.min = Vector4f {-50.0f, -50.0f, depth - 50.0f, 0.0f};
        part.geometry->bounds.max = Vector4f {50.0f, 50.0f, depth + 50.0f, 0.0f};
        part.geometry->indexListCount = 5;
    }
    // This replaces the model's box instead of growing it, so after a second call it covers the
    // last group of parts alone. The callers that add twice use the same depth both times.
    model.bounds.min = Vector4f {-50.0f, -50.0f, depth - 50.0f, 0.0f};
    model.bounds.max = Vector4f {50.0f, 50.0f, depth + 50.0f, 0.0f};
    // Runs after the loop, when the new parts are in the model with their flags and alpha modes
    // already set.
    model.BuildPartEffectSets();
    model.state = ModelState::Finalised;
}

// Adds a quad part with a box two units wide around `depth`. It leaves the model's box and state
// as they are, and sets the pass mask by hand because it does not call `BuildPartEffectSets`.
void AddQuadPart(Model& model, AlphaMode alpha, float depth)
{
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& quad = *model.quadParts[model.quadParts.Size() - 1];
    quad.renderData.alphaMode = alpha;
    quad.geometry->bounds.min = Vector4f {-1.0f, -1.0f, depth - 1.0f, 0.0f};
    quad.geometry->bounds.max = Vector4f {1.0f, 1.0f, depth + 1.0f, 0.0f};
    // Pass 4 alone is named here. The quad test below expects this to decide whether the part is
    // filed at all: a view that runs pass 4 also gets an opaque quad in passes 3 and 9, while a
    // view with only pass 3 gets nothing.
    quad.renderData.passMask = 1u << 4;
}

// Checks the level choice on its own, without a model. A row gives the rule's slot, the nearest
// depth, the radius and size of the object and the highest level its geometry has.
TEST(LevelOfDetail, TableOfDistancesAndSizes)
{
    struct Case {
        size_t slot;
        float nearDepth;
        float radius;
        float size;
        int32_t highest;
        int32_t expected;
    };
    // In slot 0 the answer 1 at 20,000 is distance level 3 with the bias of -2, and at 12,000 the
    // sum is held at 0. In slot 2 at 60,000, distance level 10 and size level 0 meet at 5, the
    // bias makes 7, and the geometry's highest level cuts that to 4.
    const Case cases[] = {
        // Slot 0: weight 0, bias -2.
        {0, 4000.0f, 10.0f, 0.0f, 4, 0},
        {0, 12000.0f, 10.0f, 0.0f, 4, 0},
        {0, 20000.0f, 10.0f, 0.0f, 4, 1},
        {0, 60000.0f, 10.0f, 0.0f, 4, 2},
        // Slot 1: 20,000 <= 26,400 is distance level 1, plus bias 1, limited by the geometry.
        {1, 20000.0f, 10.0f, 0.0f, 4, 2},
        {1, 20000.0f, 10.0f, 0.0f, 1, 1},
        {1, 20000.0f, 10.0f, 1.0f, 4, 2},
        // Slot 2: ratio 1 gives level 0 up to the start, 10 beyond; the size pulls it halfway.
        {2, 40000.0f, 10.0f, 1.0f, 4, 2},
        {2, 40000.0f, 10.0f, 0.001f, 4, 4},  // size level 3: 0 + 1.5 rounds away to 2
        {2, 40000.0f, 10.0f, 0.0023f, 4, 3}, // size level 2: 1
        {2, 60000.0f, 10.0f, 1.0f, 4, 4},
        // Nearer than its own radius: the size is not looked at.
        {2, 40000.0f, 50000.0f, 0.0f, 4, 2},
        // No levels at all.
        {0, 60000.0f, 10.0f, 0.0f, -1, -1},
        // A NaN depth counts as beyond every limit.
        {1, NAN, 10.0f, 0.0f, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LevelOfDetailFor(kLevelOfDetailRules[c.slot], c.nearDepth, c.radius, c.size, c.highest), c.expected)
            << "slot " << c.slot << " at " << c.nearDepth << " size " << c.size;
    }
}

TEST(ModelSubmission, BucketOfAMeshPart)
{
    struct Case {
        bool seeThrough;
        bool glow;
        uint8_t blend;
        uint32_t expected;
    };
    // See-through wins over glow, so a part with both goes to bucket 2 and not to 5. Blend values
    // outside the known modes, such as 7 and 255, fall back to the opaque bucket 0 and cannot
    // index past the buckets.
    const Case cases[] = {
        {false, false, 0, 0}, {false, false, 1, 1}, {false, false, 2, 2}, {true, false, 0, 2},
        {true, true, 0, 2},   {false, true, 1, 5},  {false, false, 7, 0}, {false, false, 255, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshPartBucket(c.seeThrough, c.glow, c.blend), c.expected) << int(c.blend) << c.seeThrough << c.glow;
}

// A translucent quad goes to bucket 2 of pass 4 alone, while an opaque one goes to bucket 0 of all
// three passes of the view. The totals of 1 and 3 rule out further filings.
TEST(ModelSubmission, QuadPartsFileByBlendMode)
{
    ModelSubmissionScene scene({3, 4, 9});
    Model translucent;
    AddQuadPart(translucent, AlphaMode::Blend, 500.0f);
    scene.Submit(translucent);
    EXPECT_EQ(scene.Total(), 1u);
    ASSERT_EQ(scene.Count(4, 2), 1u);
    // A quad item's depth is that of its box's centre: the box runs from 499 to 501 and 500 is
    // expected. The mesh part keys further down use the nearest corner instead.
    EXPECT_FLOAT_EQ(scene.lists.Bucket(4, 2).entries[0].item->viewDepth, 500.0f);

    scene.lists.ReleaseAll();
    Model opaque;
    AddQuadPart(opaque, AlphaMode::Opaque, -500.0f);
    scene.Submit(opaque);
    EXPECT_EQ(scene.Total(), 3u);
    for (uint32_t pass : {3u, 4u, 9u}) {
        ASSERT_EQ(scene.Count(pass, 0), 1u) << pass;
        // Behind the camera: depth 0.
        EXPECT_EQ(scene.lists.Bucket(pass, 0).entries[0].item->viewDepth, 0.0f);
    }
    // A view without any of the part's passes files nothing.
    scene.lists.ReleaseAll();
    // A second scene with its own view and lists. The same opaque quad that was filed three times
    // above is now left out, because pass 4 is not in this view.
    ModelSubmissionScene other({3});
    other.Submit(opaque);
    EXPECT_EQ(other.Total(), 0u);
}

// Reads the sort keys bit by bit. The low byte comes from the part's order or layer, the next 32
// bits hold the depth, and the top byte holds the category.
TEST(ModelSubmission, MeshPartsFileEveryPassWithLevelsAndOrderBytes)
{
    ModelSubmissionScene scene({3, 4, 2, 5});
    scene.effects.Set(kEffectModelLod);
    Model model;
    // 258 parts are two more than a byte can count, so the list also shows what happens to the
    // order when the part index passes 255.
    AddBoxParts(model, 258, 20050.0f);
    model.meshParts[1]->submitTraits.layers.PushBack(3);
    scene.Submit(model);
    for (uint32_t pass : {2u, 3u, 4u, 5u})
        EXPECT_EQ(scene.Count(pass, 0), 258u) << pass;
    EXPECT_EQ(scene.Total(), 4u * 258u);

    // Pass 4 in sort mode 2: the low byte is 255 minus the order byte.
    const auto& forward = scene.lists.Bucket(4, 0).entries;
    EXPECT_EQ(forward[0].key & 0xFF, 255u);
    // Part 1 has layer 3, so its order byte is 1 in the low four bits and 3 in the high four,
    // which makes 49. Mode 2 stores 255 - 49 = 206.
    EXPECT_EQ(forward[1].key & 0xFF, 255u - (1u | 3u << 4));
    EXPECT_EQ(forward[15].key & 0xFF, 255u - 15u);
    // The part's index has four bits and stops at 15, so part 100 gets the same byte as part 15,
    // which is 240. Beyond the fifteenth index the byte no longer tells parts of one layer apart.
    EXPECT_EQ(forward[100].key & 0xFF, 255u - 15u);
    EXPECT_EQ(forward[256].key & 0xFF, 255u) << "the 257th part is part 0 again";
    EXPECT_EQ((forward[0].key >> 56) & 0xFF, 2u);
    EXPECT_EQ((forward[0].key >> 8) & 0xFFFFFFFF, 20000u) << "the nearest corner's depth";

    // Distance 20,000: slot 0 level 1 (forward and geometry), slot 2 (reflection) level 2 + 2.
    EXPECT_EQ(scene.MeshItem(4, 0, 0).LevelOfDetail(4), 1);
    EXPECT_EQ(scene.MeshItem(3, 0, 0).LevelOfDetail(3), 1);
    EXPECT_EQ(scene.MeshItem(2, 0, 0).LevelOfDetail(2), 4);
    EXPECT_EQ(scene.MeshItem(5, 0, 0).LevelOfDetail(5), 4);
    // The glow pass keys with category 4 and the layer byte (255 without layers); mode 2 stores
    // 255 minus it.
    EXPECT_EQ((scene.lists.Bucket(5, 0).entries[0].key >> 56) & 0xFF, 4u);
    EXPECT_EQ(scene.lists.Bucket(5, 0).entries[0].key & 0xFF, 0u);
    EXPECT_EQ(scene.lists.Bucket(5, 0).entries[1].key & 0xFF, 255u - 3u);

    // Without the level-of-detail effect every slot is 0.
    scene.lists.ReleaseAll();
    // The levels are worked out anew by the next submission, so the non-zero levels left in the
    // parts by the first one must not show through here.
    scene.effects.Clear(kEffectModelLod);
    scene.Submit(model);
    EXPECT_EQ(scene.MeshItem(4, 0, 0).LevelOfDetail(4), 0);
    EXPECT_EQ(scene.MeshItem(2, 0, 0).LevelOfDetail(2), 0);
}

// Sharing works because an item keeps a level for each pass it is filed under. It counts its
// filings, and the lists give back one filing per entry, so the item returns to the pool after the
// last of them.
TEST(ModelSubmission, APartsPassesShareOneItemThatDrawsEachPassesLevel)
{
    // The geometry pass first, so that every pass draws the levels it chooses for this frame.
    ModelSubmissionScene scene({3, 4, 0, 2, 5, 8});
    scene.effects.Set(kEffectModelLod);
    Model model;
    AddBoxParts(model, 3, 20050.0f, 1u << 7 | 1u << 12);
    model.highlightPassValue = 1.0f;
    // The pool is shared by the whole test program, so its count is taken as a starting value and
    // compared after the release, instead of being expected to be zero.
    const int32_t before = MeshPartRenderItem::PooledCount();
    scene.Submit(model);
    const MeshPartRenderItem* previous = nullptr;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MeshPart& part = *model.meshParts[i];
        const MeshPartRenderItem& item = scene.MeshItem(3, 0, i);
        EXPECT_EQ(item.part, &part);
        EXPECT_NE(&item, previous) << "each part has an item of its own";
        previous = &item;
        for (uint32_t pass : {0u, 2u, 4u, 5u})
            EXPECT_EQ(&scene.MeshItem(pass, 0, i), &item) << "pass " << pass;
        // One filing for each of the passes 0, 2, 3, 4 and 5. Pass 8 does not add to the count,
        // since it takes two further items of its own with one filing each.
        EXPECT_EQ(item.Filings(), 5u);
        // Distance 20,000: the reflection pass draws a coarser level than the forward pass.
        ASSERT_NE(part.levelOfDetail[2], part.levelOfDetail[0]);
        // Passes read different slots of the part's levels: pass 0 reads slot 1, pass 2 reads slot
        // 2, and passes 3 and 4 read slot 0. The assertion above makes sure that a mix-up of slots
        // 0 and 2 would be noticed.
        const std::pair<uint32_t, int32_t> levels[] = {{0, part.levelOfDetail[1]}, {2, part.levelOfDetail[2]},
                                                       {3, part.levelOfDetail[0]}, {4, part.levelOfDetail[0]},
                                                       {5, 4}};
        for (const auto& [pass, level] : levels)
            EXPECT_EQ(item.LevelOfDetail(pass), level) << "pass " << pass;
        // The highlight pass measures the model's box and marks its two items apart.
        const MeshPartRenderItem& highlighted = scene.MeshItem(8, 8, i);
        const MeshPartRenderItem& other = scene.MeshItem(8, 9, i);
        EXPECT_NE(&highlighted, &item);
        EXPECT_NE(&highlighted, &other);
        EXPECT_EQ(highlighted.Filings(), 1u);
        EXPECT_EQ(highlighted.LevelOfDetail(8), part.levelOfDetail[0]);
    }
    scene.lists.ReleaseAll();
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), before) << "every filing was given back, once";

    // A pass the view runs twice gets an item of its own the second time: the first entry keeps
    // the level the part had before the geometry pass chose this frame's.
    ModelSubmissionScene twice({0, 3, 0});
    twice.effects.Set(kEffectModelLod);
    Model single;
    AddBoxParts(single, 1, 20050.0f, 1u << 7);
    MeshPart& part = *single.meshParts[0];
    // A mark the level choice does not produce. If it turns up in an item, that item copied the
    // part's level before this frame's choice was made.
    part.levelOfDetail[1] = -5;
    twice.Submit(single);
    ASSERT_EQ(twice.Count(0, 0), 2u);
    ASSERT_NE(part.levelOfDetail[1], -5);
    EXPECT_EQ(twice.MeshItem(0, 0, 0).LevelOfDetail(0), -5);
    EXPECT_EQ(twice.MeshItem(0, 0, 1).LevelOfDetail(0), part.levelOfDetail[1]);
    // Pass 3 still shares the first item, because that item had no filing under pass 3 yet. Only
    // the repeated pass 0 needs a second one, since an item can hold a single level for a pass.
    EXPECT_EQ(&twice.MeshItem(3, 0, 0), &twice.MeshItem(0, 0, 0));
}

// The same bucket choice as in the table test above, but reached through a whole submission:
// see-through now comes from the alpha mode or the model's fade, and glow from the part's emissive
// values.
TEST(ModelSubmission, BucketsFollowBlendSeeThroughAndGlow)
{
    struct Case {
        const char* name;
        AlphaMode alpha;
        // The model's fade: below 0 fading (-1 hidden), 0 fully shown.
        float fade;
        float emissive;
        uint32_t expected;
    };
    // A fade below 0 sends opaque and masked parts to the see-through bucket 2, even at -0.25.
    // Once the fade is back at 0 the part returns to the bucket of its alpha mode.
    const Case cases[] = {
        {"opaque", AlphaMode::Opaque, 0.0f, 0.0f, 0},
        {"masked", AlphaMode::AlphaTest, 0.0f, 0.0f, 1},
        {"translucent glowing", AlphaMode::Blend, 0.0f, 1.0f, 2},
        {"fade-in starting", AlphaMode::Opaque, -1.0f, 0.0f, 2},
        {"fading half-way", AlphaMode::Opaque, -0.5f, 0.0f, 2},
        {"fade-in finished", AlphaMode::Opaque, 0.0f, 0.0f, 0},
        {"fading masked part", AlphaMode::AlphaTest, -0.25f, 0.0f, 2},
        {"glowing", AlphaMode::AlphaTest, 0.0f, 0.5f, 5},
        {"blend mode 7 from a file", AlphaMode(7), 0.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSubmissionScene scene({4});
        scene.effects.Set(kEffectRefraction);
        scene.effects.Set(kEffectTransitions);
        Model model;
        AddBoxParts(model, 1, 1000.0f, 0, c.alpha);
        // One non-zero emissive component is enough to make the part glow; the others stay as they
        // were created.
        model.meshParts[0]->submitTraits.emissive[1] = c.emissive;
        model.drawParams.fade = c.fade;
        scene.Submit(model);
        EXPECT_EQ(scene.Total(), 1u);
        EXPECT_EQ(scene.Count(4, c.expected), 1u);
    }
}

// Two mesh parts and one quad part in two passes make the six items. All of them must refer to the
// same three transforms.
TEST(ModelSubmission, EveryItemCarriesTheSubmissionsInstanceTransforms)
{
    ModelSubmissionScene scene({3, 4});
    Model model;
    AddBoxParts(model, 2, 1000.0f);
    AddQuadPart(model, AlphaMode::Opaque, 500.0f);
    std::array<Matrix44, 3> transforms {};
    transforms[1].m[12] = 10.0f;
    SubmitModelToRenderLists(model, scene.lists, scene.settings, scene.view, scene.effects, std::nullopt, transforms);
    ASSERT_EQ(scene.Total(), 6u);
    for (uint32_t pass : {3u, 4u}) {
        ASSERT_EQ(scene.Count(pass, 0), 3u) << pass;
        for (const RenderItemEntry& entry : scene.lists.Bucket(pass, 0).entries) {
            // Mesh and quad items lie in the same bucket, and their `instances` members belong to
            // different classes, so the real type has to be found before the cast.
            const std::span<const Matrix44> held = dynamic_cast<const QuadBatchRenderItem*>(entry.item) != nullptr
                                                       ? static_cast<const QuadBatchRenderItem*>(entry.item)->instances
                                                       : static_cast<const MeshPartRenderItem*>(entry.item)->instances;
            // The address is compared, not the contents: items refer to the caller's array and do
            // not copy it. The array therefore has to outlive the filed items, up to the next
            // `ReleaseAll`.
            EXPECT_EQ(held.data(), transforms.data()) << pass;
            EXPECT_EQ(held.size(), 3u) << pass;
        }
    }
    // The scene renderer's submission has none: every part draws once.
    scene.lists.ReleaseAll();
    // Items come from a pool, so a submission without transforms must also leave no span from the
    // earlier one in an item that is used again.
    scene.Submit(model);
    ASSERT_EQ(scene.Count(4, 0), 3u);
    for (const RenderItemEntry& entry : scene.lists.Bucket(4, 0).entries) {
        if (const auto* mesh = dynamic_cast<const MeshPartRenderItem*>(entry.item)) {
            EXPECT_TRUE(mesh->instances.empty());
        }
    }
}

// Of the four parts, part 0 is hidden by flag 10 and part 3 by its mask in both submissions. Parts
// 1 and 2 have opposite rules, so exactly one of them is filed, and the global albedo effect
// decides which.
TEST(ModelSubmission, PartsLeftOutByMaskHiddenFlagAndVisibilityRule)
{
    ModelSubmissionScene scene({4});
    Model model;
    AddBoxParts(model, 4, 1000.0f);
    model.meshParts[0]->renderData.flags |= 1u << 10;
    model.meshParts[1]->submitTraits.visibility = PartVisibilityRule::WithGlobalAlbedo;
    model.meshParts[2]->submitTraits.visibility = PartVisibilityRule::WithoutGlobalAlbedo;
    // The mask is replaced, not extended, so this part takes part in pass 3 alone, which the view
    // does not run.
    model.meshParts[3]->renderData.passMask = 1u << 3;
    scene.Submit(model);
    ASSERT_EQ(scene.Count(4, 0), 1u);
    EXPECT_EQ(scene.MeshItem(4, 0, 0).part, model.meshParts[2].Get());

    scene.lists.ReleaseAll();
    scene.effects.Set(kEffectTextureAlbedoGlobal);
    scene.Submit(model);
    ASSERT_EQ(scene.Count(4, 0), 1u);
    EXPECT_EQ(scene.MeshItem(4, 0, 0).part, model.meshParts[1].Get());
}

// Pass 0 takes parts by their render flag, while pass 8 depends on the model's highlight value and
// files two items for each part. The second part lacks the render flag, yet pass 8 still takes it.
TEST(ModelSubmission, PointShadowAndHighlightPasses)
{
    ModelSubmissionScene scene({0, 8});
    Model model;
    AddBoxParts(model, 2, 1000.0f, 1u << 7 | 1u << 12);
    model.meshParts[1]->renderFlags &= ~RenderFlag::kMarked;
    scene.Submit(model);
    EXPECT_EQ(scene.Count(0, 0), 1u) << "only the mesh with render flag 0";
    EXPECT_EQ(scene.Total(), 1u) << "the highlight pass is off while the model's value is 0";

    scene.lists.ReleaseAll();
    model.highlightPassValue = 1.0f;
    scene.Submit(model);
    EXPECT_EQ(scene.Count(8, 8), 2u);
    EXPECT_EQ(scene.Count(8, 9), 2u);
    EXPECT_EQ(scene.MeshItem(8, 8, 0).highlight, 1);
    EXPECT_EQ(scene.MeshItem(8, 9, 0).highlight, 0);

    scene.lists.ReleaseAll();
    // In mode 2 both items of a part go to bucket 7 instead of being split over 8 and 9, so two
    // parts give four entries there.
    model.highlightPassMode = 2.0f;
    scene.Submit(model);
    EXPECT_EQ(scene.Count(8, 7), 4u);
}

// Without a query set on the model, a query pass files the parts with flag 13 in their normal
// bucket, provided that the pass's kind and bucket mask, the query distance and the depth allow
// it.
TEST(ModelSubmission, QueryPassWithoutAQuerySet)
{
    ModelSubmissionScene scene({9});
    scene.passes[0]->queryKind = 1;
    scene.passes[0]->queryBucketMask = 1u << 0;
    Model model;
    AddBoxParts(model, 1, 1000.0f, 1u << 13);
    AddBoxParts(model, 1, 1000.0f, 0);
    scene.Submit(model);
    EXPECT_EQ(scene.Count(9, 0), 1u) << "only the part with flag 13";

    struct Case {
        const char* name;
        int32_t kind;
        uint32_t mask;
        float distance;
        float depth;
        size_t expected;
    };
    // The rows that expect 0 start from a part that has flag 13. The box spans depths 950 to 1050,
    // so a limit of 500 leaves it out and 5,000 lets it in; at -1000 it lies wholly behind the
    // camera.
    const Case cases[] = {
        {"no query kind", 0, 1u, -1.0f, 1000.0f, 0},
        {"bucket not in mask", 1, 1u << 1, -1.0f, 1000.0f, 0},
        {"kind 2 outside the query bucket", 2, 1u, -1.0f, 1000.0f, 0},
        {"beyond the query distance", 1, 1u, 500.0f, 1000.0f, 0},
        {"within the query distance", 1, 1u, 5000.0f, 1000.0f, 1},
        {"behind the camera", 1, 1u, -1.0f, -1000.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSubmissionScene s({9});
        // The pass is already in the view, which holds a pointer to the same object, so setting it
        // up here still takes effect in the submission.
        s.passes[0]->queryKind = c.kind;
        s.passes[0]->queryBucketMask = c.mask;
        s.settings.queryDistance = c.distance;
        Model m;
        AddBoxParts(m, 1, c.depth, 1u << 13);
        s.Submit(m);
        EXPECT_EQ(s.Total(), c.expected);
    }
}

// With a query set the parts go to bucket 6, which is why the pass's mask has bit 6. The
// submission also brings the set to one query per part, in the order of the parts.
TEST(ModelSubmission, QuerySetMovesPartsToTheQueryBucket)
{
    ModelSubmissionScene scene({9, 4});
    scene.passes[0]->queryKind = 2;
    scene.passes[0]->queryBucketMask = 1u << 6;
    Model model;
    AddBoxParts(model, 3, 1000.0f);
    model.occlusionQueries = GpuQuerySet::CreateShared();
    model.occlusionQueries->type = GpuQuerySet::kSamplesPassed;
    model.occlusionQueries->Queries().PushBack(GpuQuery::CreateShared());
    model.occlusionQueries->Queries().PushBack(GpuQuery::CreateShared());
    const GpuQuery* old = model.occlusionQueries->Queries()[0].Get();
    scene.Submit(model);
    const auto& queries = model.occlusionQueries->Queries();
    ASSERT_EQ(queries.Size(), 3u) << "two queries for three parts are replaced by three";
    EXPECT_NE(queries[0].Get(), old);
    ASSERT_EQ(scene.Count(9, 6), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const MeshPartRenderItem& item = scene.MeshItem(9, 6, i);
        EXPECT_EQ(item.query, queries[i].Get());
        ASSERT_EQ(item.queries.size(), 1u);
        EXPECT_EQ(item.queries[0], queries[i].Get());
        // Sharing one item between the passes would carry the query into pass 4 and draw it there
        // as well, so the query pass's item is kept apart.
        EXPECT_EQ(scene.MeshItem(4, 6, i).query, nullptr) << "a query item is the query pass's alone";
        EXPECT_TRUE(scene.MeshItem(4, 6, i).queries.empty());
    }
    // The passes after the query pass use the query bucket too.
    EXPECT_EQ(scene.Count(4, 6), 3u);
    EXPECT_EQ(scene.Count(4, 0), 0u);

    // A set of a type that makes no queries is emptied.
    Model other;
    AddBoxParts(other, 2, 1000.0f);
    other.occlusionQueries = GpuQuerySet::CreateShared();
    other.occlusionQueries->type = 5;
    other.occlusionQueries->Queries().PushBack(GpuQuery::CreateShared());
    scene.lists.ReleaseAll();
    scene.Submit(other);
    EXPECT_EQ(other.occlusionQueries->Queries().Size(), 0u);
    // The set's type decides about the queries only. The parts still move to the query bucket, now
    // with no query attached, so code that draws from bucket 6 must accept a null query.
    EXPECT_EQ(scene.Count(9, 6), 2u);
    EXPECT_EQ(scene.MeshItem(9, 6, 0).query, nullptr);
}

// NaN, infinity and huge values have no square number, and converting them to an integer is
// undefined in C++, so they must be refused first. The last position is an ordinary one on square
// (0, 0) and fails merely for want of an entry.
TEST(ModelSubmission, PointLightGridLookupRefusesPositionsOffTheGrid)
{
    EXPECT_FALSE(HasPointLightGridAt(NAN, 0.0f));
    EXPECT_FALSE(HasPointLightGridAt(0.0f, INFINITY));
    EXPECT_FALSE(HasPointLightGridAt(1e30f, -1e30f));
    EXPECT_FALSE(HasPointLightGridAt(100.0f, 100.0f)) << "no grid registered";
}

// A texture whose upload does nothing, for the rows where the grid's record must have a texture
// but its contents play no part.
class PlainTexture final : public GpuTexture {
public:
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, const void*) override {}
};

// Lighting needs three things at once: a grid registered under the model's square, a texture in
// it, and the view's point lighting effect. The rows take them away in turn; the parts are filed
// four times in all regardless.
TEST(ModelSubmission, LitPassesLightPartsFromTheGridUnderTheModel)
{
    // A model at (40,000, 0, 70,000) stands on square (1, 2).
    const int32_t key = PointLightGridRegistry::Key(1, 2);
    struct Case {
        const char* name;
        bool registered;
        bool textured;
        bool viewLights;
        bool lit;
    };
    const Case cases[] = {
        {"grid with a texture", true, true, true, true},
        {"grid without a texture", true, false, true, false},
        {"no grid", false, false, true, false},
        {"view without point lighting", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registered) {
            SharedPtr<PointLightGridRecord> record = MakeHeapShared<PointLightGridRecord>();
            if (c.textured)
                record->texture = MakeHeapShared<PlainTexture>();
            PointLightGridRegistry::Insert(key, record);
        }
        ModelSubmissionScene scene({2, 4});
        if (c.viewLights)
            scene.effects.Set(kEffectPointLighting);
        Model model;
        AddBoxParts(model, 2, 500.0f, uint64_t(1) << 11);
        // Elements 12 and 14 are the x and z of the model's translation. Squares are 32,768 units
        // wide, so 40,000 falls in column 1 and 70,000 in row 2, which matches the key above.
        model.drawParams.modelMatrix[12] = 40000.0f;
        model.drawParams.modelMatrix[14] = 70000.0f;
        scene.Submit(model);
        EXPECT_EQ(scene.Total(), 4u);
        for (uint32_t pass : {2u, 4u}) {
            // The second part is looked at, so lighting that reached just the first part of the
            // model would fail the test.
            const ShaderEffectSet& requested = model.meshParts[1]->renderData.passes[pass].allowed;
            EXPECT_EQ(requested.Has(kEffectPointLighting), c.lit) << "pass " << pass;
            EXPECT_EQ(requested.Has(kEffectPointLightingVertexData), c.lit) << "pass " << pass;
        }
        // The registry outlives the scene. Without this the grid would still be there for the row
        // that expects none, and for other tests that look up squares.
        PointLightGridRegistry::Remove(key);
    }
}

// Drawing needs to know whether a part's textures have arrived, and asking is done while filing.
// The fake source counts the questions and reports the ids in `pending` as still missing.
TEST(ModelSubmission, FilingMarksLoadedResourceSetsWithOneCheckPerModel)
{
    FakePending textures;
    textures.pending = {2};
    Model model;
    AddBoxParts(model, 3, 500.0f);
    std::vector<SharedPtr<PartTextureSet>> sets {TextureSet(&textures, {1}), TextureSet(&textures, {2})};
    model.SetPartResources(sets);
    ModelSubmissionScene scene({3, 4});
    scene.Submit(model);
    EXPECT_EQ(scene.Total(), 6u);
    EXPECT_EQ(sets[0]->loaded, 1);
    EXPECT_EQ(sets[1]->loaded, 0);
    // Each unloaded set is asked about once for the whole model, not once per pass of every part.
    EXPECT_EQ(textures.asked, 2);

    // The second set was left at 0 before, so it is asked about again on the next submission and
    // now changes to loaded.
    textures.pending.clear();
    scene.lists.ReleaseAll();
    scene.Submit(model);
    EXPECT_EQ(sets[1]->loaded, 1);

    // Filing a single part checks the model's sets too.
    sets.push_back(TextureSet(&textures, {3}));
    // The model is given the longer list again. The sets themselves are shared with the test's
    // vector, so the model's changes to `loaded` can be read through `sets`.
    model.SetPartResources(sets);
    scene.lists.ReleaseAll();
    SubmitMeshPartPasses(*model.meshParts[0], scene.lists, scene.settings, scene.view, scene.effects, 0);
    EXPECT_EQ(sets[2]->loaded, 1);
}

// The flags matter beyond the item itself: the fitting of the sun's shadow reads them from the
// lists to tell casters, receivers and animated parts apart.
TEST(ModelSubmission, ItemsCarryTheirPartsRenderFlags)
{
    ModelSubmissionScene scene({0, 3, 4});
    Model model;
    AddBoxParts(model, 2, 1000.0f, RenderDataFlag::kMarkedSource);
    // A fresh mesh part casts and receives (3); the second one casts, is animated and does not
    // receive.
    ASSERT_EQ(model.meshParts[0]->renderFlags, RenderFlag::kMarked | RenderFlag::kMaterialFlag);
    model.meshParts[1]->renderFlags = RenderFlag::kMarked | RenderFlag::kAnimated;
    model.meshParts[1]->geometry->bounds.min.x = 100.0f;
    model.meshParts[1]->geometry->bounds.max.x = 200.0f;
    AddQuadPart(model, AlphaMode::Opaque, 500.0f);
    scene.Submit(model);
    ASSERT_EQ(scene.Count(0, 0), 2u);
    for (uint32_t pass : {0u, 3u, 4u}) {
        size_t meshItems = 0;
        size_t quadItems = 0;
        for (const RenderItemEntry& entry : scene.lists.Bucket(pass, 0).entries) {
            if (dynamic_cast<const QuadBatchRenderItem*>(entry.item) != nullptr) {
                // 4: drawn without the occlusion filter, neither casting nor receiving.
                EXPECT_EQ(entry.item->flags, RenderFlag::kUnfiltered) << pass;
                EXPECT_EQ(entry.item->flags & RenderItem::kAlwaysVisible, RenderItem::kAlwaysVisible);
                ++quadItems;
                continue;
            }
            const auto* item = dynamic_cast<const MeshPartRenderItem*>(entry.item);
            ASSERT_NE(item, nullptr) << pass;
            const MeshPart* filed = item->part;
            EXPECT_EQ(item->flags, filed->renderFlags) << pass;
            ++meshItems;
        }
        EXPECT_EQ(meshItems, 2u) << pass;
        // Quad parts are not filed in pass 0, so the fitting below, which reads that pass, sees
        // the two mesh parts alone.
        EXPECT_EQ(quadItems, pass == 0 ? 0u : 1u) << pass;
    }

    // The sun cascades read the same bits: both parts cast, only the first receives, and the
    // animated one's box (x 100..200, z 950..1050) is grown by a quarter.
    LightSpaceBounds bounds;
    // The default matrix leaves positions as they are, so the bounds can be compared directly with
    // the parts' own boxes.
    GatherLightSpaceBounds(bounds, scene.lists, 0, Matrix44 {});
    EXPECT_FLOAT_EQ(bounds.casterMin.x, -50.0f);
    // The animated box has its centre at x 150 and a half width of 50. Grown by a quarter that is
    // 62.5, so it ends at 212.5; in z, 1000 plus or minus 62.5 gives 937.5 and 1062.5.
    EXPECT_FLOAT_EQ(bounds.casterMax.x, 212.5f);
    EXPECT_FLOAT_EQ(bounds.casterMin.z, 937.5f);
    EXPECT_FLOAT_EQ(bounds.casterMax.z, 1062.5f);
    EXPECT_FLOAT_EQ(bounds.receiverMin.x, -50.0f);
    EXPECT_FLOAT_EQ(bounds.receiverMax.x, 50.0f);
}

// The pass remembers what it drew last and reports whether the casters filed now differ from that.
// A moved model must cause exactly one redraw, after which the face is quiet again.
TEST(ModelSubmission, PointLightFaceRedrawsWhenAModelCastingIntoItMoves)
{
    // The face of a light at the origin looking along +z, and a view running its pass.
    PointLightFaceView face;
    face.nearDepth = 0.1f;
    face.farDepth = 4000.0f;
    face.tile = ViewportRect {0, 0, 128, 128};
    PointLightShadowFacePass pass(nullptr);
    pass.SetFaceView(&face);
    RenderView view;
    LookDownZ(view);
    view.AddPass(&pass);
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;

    Model model;
    AddBoxParts(model, 1, 1000.0f, RenderDataFlag::kMarkedSource);
    // Each frame files the model afresh, as the scene does, and asks the face whether to draw.
    auto frame = [&] {
        lists.ReleaseAll();
        SubmitModelToRenderLists(model, lists, settings, view, effects);
        // Makes sure the caster really is in the list, so that an answer of false means an unmoved
        // model and not an empty pass.
        EXPECT_EQ(lists.Bucket(PointLightShadowFacePass::kPassId, 0).entries.size(), 1u);
        return pass.Evaluate(lists);
    };
    EXPECT_TRUE(frame()) << "the first frame draws the face";
    EXPECT_NEAR(pass.LastFit().nearDepth, 950.0f, 1e-3f) << "the near plane moves out to the model";
    EXPECT_FALSE(frame()) << "nothing moved";
    EXPECT_FALSE(frame()) << "nothing moved";

    model.drawParams.modelMatrix[12] = 40.0f;
    // The depth of the box is unchanged by this move, so comparing the near plane alone would miss
    // it.
    EXPECT_TRUE(frame()) << "the caster moved sideways";
    EXPECT_FALSE(frame());
    model.drawParams.modelMatrix[14] = -200.0f;
    EXPECT_TRUE(frame()) << "the caster came nearer the light";
    // The matrix moves the box from 950..1050 to 750..850, and the near plane follows the nearest
    // side.
    EXPECT_NEAR(pass.LastFit().nearDepth, 750.0f, 1e-3f);
    EXPECT_FALSE(frame());
    // The model is declared after the lists and is destroyed before them, so the items that point
    // at its parts are given back while those parts still exist.
    lists.ReleaseAll();
}

} // namespace
} // namespace hvn
