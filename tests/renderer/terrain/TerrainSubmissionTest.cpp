// Filing terrain meshes into a view's lists: the passes a mesh takes part in, the effects each
// pass allows, the shadow height threshold, the buckets of fading meshes and the item pool.

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/items/ForwardView.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/terrain/TerrainRenderItem.h"
#include "renderer/terrain/TerrainSubmission.h"
#include "shaders/ShaderEffectId.h"
#include "textures/TextureAtlas.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// Checks how a terrain mesh is filed: which passes take it, in which bucket and under which key,
// what effects remain active, and how the items behind the entries are pooled. MakeMesh builds a
// mesh with bounds but no GPU buffers, View supplies camera, passes, settings and effects, and
// Submit runs a new submitter over them. Results appear in three places: the lists, the filed
// TerrainRenderItem and the mesh itself, whose shadow bit and pass slots the submission changes.
// The last tests leave the view out and work on item creation and on the ranges drawn for groups.
constexpr uint32_t kAllPasses = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 9);

ShaderEffectSet TerrainSubmissionEffects(std::initializer_list<size_t> ids)
{
    ShaderEffectSet set;
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// A mesh `height` units high whose near face lies at depth `near` in front of the camera.
std::unique_ptr<TerrainMesh> MakeMesh(int32_t level, float height, float near = 1000.0f)
{
    auto mesh = std::make_unique<TerrainMesh>();
    mesh->levelIndex = level;
    // The box starts at y = 0, so its upper y is its height. Along z it reaches from near to near
    // + 1000.
    mesh->boundsMin = {-500.0f, 0.0f, near, 0.0f};
    mesh->boundsMax = {500.0f, height, near + 1000.0f, -1.0f};
    // Bits 0, 2, 3, 4, 5 and 9, which is 0x23D: the passes that some test here expects terrain in.
    mesh->renderPart.passMask = kAllPasses;
    mesh->triangleCount = 10;
    return mesh;
}

// Holds the parts a submitter works on. The passes are heap objects, so the pointers given to the
// view stay valid while the vector grows.
struct View {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    TerrainSubmitSettings settings;
    ShaderEffectSet effects;

    explicit View(std::initializer_list<uint32_t> ids, ShaderEffectSet viewEffects = {}) : effects(viewEffects)
    {
        LookDownZ(view);
        for (uint32_t id : ids) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
    }
    // Items are handed back to the pool here, before the next test; the pool tests below count
    // slots from zero.
    ~View() { lists.ReleaseAll(); }

    // Makes a new submitter per call, so changes to settings or effects made after construction
    // still count. Without groups the whole mesh is filed.
    void Submit(TerrainMesh& mesh, std::span<const uint8_t> groups = {})
    {
        TerrainMeshSubmitter submitter(lists, view, effects, settings);
        submitter.SubmitGroups(mesh, groups);
    }
    [[nodiscard]] size_t Count(uint32_t pass, uint32_t bucket) const { return lists.Bucket(pass, bucket).entries.size(); }
    // Sums over the buckets, so a total of 1 next to a Count of 1 proves that no second item sits
    // elsewhere in the pass.
    [[nodiscard]] size_t PassTotal(uint32_t pass) const
    {
        size_t n = 0;
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
            n += Count(pass, b);
        return n;
    }
    [[nodiscard]] const RenderItemEntry& Entry(uint32_t pass, uint32_t bucket) const
    {
        return lists.Bucket(pass, bucket).entries.at(0);
    }
};

TEST(TerrainSubmission, LowGroundOfLevelZeroCastsNoShadow)
{
    struct Case {
        int32_t level;
        float height;
        size_t shadowItems;
        bool castsAfter;
    };
    // The limit is 1850 and applies to level 0 alone: 1849 is refused, 1850 itself passes, and a
    // flat mesh of level 3 still casts.
    const Case cases[] = {
        {0, 1849.0f, 0, false},
        {0, 1850.0f, 1, true},
        {0, 4000.0f, 1, true},
        {1, 10.0f, 1, true},
        {3, 0.0f, 1, true},
    };
    for (const Case& c : cases) {
        View v({0});
        auto mesh = MakeMesh(c.level, c.height);
        v.Submit(*mesh);
        EXPECT_EQ(v.Count(0, 0), c.shadowItems) << "level " << c.level << " height " << c.height;
        // A refusal is written to the mesh and not just to the lists, so it lasts beyond this
        // submission. A new mesh starts with the bit set, as the passing cases show.
        EXPECT_EQ((mesh->draw.state.load() & TerrainDrawInputs::kCastsShadows) != 0, c.castsAfter)
            << "level " << c.level << " height " << c.height;
    }
}

TEST(TerrainSubmission, AMeshThatLostItsShadowBitStaysOutOfTheShadowPass)
{
    View v({0});
    auto mesh = MakeMesh(2, 5000.0f);
    // Level 2 and a height of 5000 meet the height rule, so the missing bit is the one reason left
    // for filing nothing.
    mesh->draw.state.store(0);
    v.Submit(*mesh);
    EXPECT_EQ(v.PassTotal(0), 0u);
}

TEST(TerrainSubmission, FadingMeshesFileInTheTransitionBucket)
{
    // Pass, bucket of a steady mesh and of a fading one, key category of each.
    struct Case {
        uint32_t pass;
        uint32_t steadyBucket;
        uint32_t fadingBucket;
        uint8_t steadyCategory;
        uint8_t fadingCategory;
    };
    // Passes 2 and 4 change bucket and category when fading, 3 and 9 change only the bucket, and 0
    // and 5 change neither.
    const Case cases[] = {
        {0, 0, 0, 4, 4},
        {2, 0, 3, 4, 1},
        {3, 0, 3, 4, 4},
        {4, 0, 3, 4, 1},
        {5, 0, 0, 4, 4},
        {9, 0, 3, 4, 4},
    };
    for (bool fading : {false, true}) {
        View v({0, 2, 3, 4, 5, 9}, TerrainSubmissionEffects({kEffectTransitions}));
        auto mesh = MakeMesh(1, 3000.0f);
        // Pass 9 takes the mesh only with this switch on, and the table expects an item there.
        mesh->draw.queryPass = true;
        // The sign decides: a negative value marks a fading mesh, while 0.5 is filed as steady.
        const float transition = fading ? -0.5f : 0.5f;
        mesh->draw.transition = &transition;
        v.Submit(*mesh);
        for (const Case& c : cases) {
            const uint32_t bucket = fading ? c.fadingBucket : c.steadyBucket;
            ASSERT_EQ(v.Count(c.pass, bucket), 1u) << "pass " << c.pass << (fading ? " fading" : " steady");
            EXPECT_EQ(v.PassTotal(c.pass), 1u) << "pass " << c.pass;
            // Buckets 0 and 3 sort by modes 2 and 1: both keep the category in the top byte.
            EXPECT_EQ(uint8_t(v.Entry(c.pass, bucket).key >> 56), fading ? c.fadingCategory : c.steadyCategory)
                << "pass " << c.pass;
            const auto& item = static_cast<const TerrainRenderItem&>(*v.Entry(c.pass, bucket).item);
            // The item carries the value as it was set, sign included, in steady and fading passes
            // alike.
            EXPECT_EQ(item.transition, transition);
        }
    }
}

TEST(TerrainSubmission, ANegativeTransitionWithoutTheViewsTransitionsIsSteady)
{
    // The view has no effects, so the transitions effect is off and even -1 leaves the mesh in
    // steady bucket 0.
    View v({2});
    auto mesh = MakeMesh(1, 100.0f);
    const float transition = -1.0f;
    mesh->draw.transition = &transition;
    v.Submit(*mesh);
    EXPECT_EQ(v.Count(2, 0), 1u);
}

TEST(TerrainSubmission, QueryPassOnlyWithTheSwitchAndMapPassRaised)
{
    // The translation stands in elements 12 to 14: x = 7, y = 20, z = 9.
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 20, 9, 1};
    for (bool query : {false, true}) {
        // Pass 9 is in the view both times, so its item depends on the mesh's switch alone.
        View v({3, 5, 9});
        auto mesh = MakeMesh(1, 100.0f);
        mesh->draw.queryPass = query;
        mesh->draw.modelMatrix = matrix;
        v.Submit(*mesh);
        EXPECT_EQ(v.PassTotal(9), query ? 1u : 0u);
        EXPECT_EQ(v.PassTotal(3), 1u);
        const auto& depthItem = static_cast<const TerrainRenderItem&>(*v.Entry(3, 0).item);
        EXPECT_EQ(depthItem.modelMatrix.m[13], 20.0f);
        const auto& mapItem = static_cast<const TerrainRenderItem&>(*v.Entry(5, 0).item);
        EXPECT_EQ(mapItem.modelMatrix.m[12], 7.0f);
        // Pass 5 gets y = 20 + 100 = 120 while x and z stay as they were. Pass 3 keeps 20, so the
        // raise is applied to the item's copy and not to the mesh's matrix.
        EXPECT_EQ(mapItem.modelMatrix.m[13], 120.0f);
        EXPECT_EQ(mapItem.modelMatrix.m[14], 9.0f);
    }
}

TEST(TerrainSubmission, OtherPassesGetNothing)
{
    View v({1, 6, 7, 8});
    auto mesh = MakeMesh(1, 100.0f);
    // 0x3FF sets bits 0 to 9, so the mesh's mask refuses none of these passes; the submitter
    // itself leaves them out.
    mesh->renderPart.passMask = 0x3FF;
    v.Submit(*mesh);
    for (uint32_t pass : {1u, 6u, 7u, 8u})
        EXPECT_EQ(v.PassTotal(pass), 0u) << pass;
}

TEST(TerrainSubmission, DepthIsTheNearestCornerAndItemsCopyTheGroups)
{
    View v({2});
    auto mesh = MakeMesh(1, 100.0f, 1234.0f);
    const uint8_t groups[] = {4, 1, 9};
    v.Submit(*mesh, groups);
    const auto& item = static_cast<const TerrainRenderItem&>(*v.Entry(2, 0).item);
    // Depth is measured along the view axis. The nearest corner has z = 1234, while its straight
    // distance from the camera would be about 1331, because x is 500 to the side.
    EXPECT_FLOAT_EQ(item.viewDepth, 1234.0f);
    // The ids keep the order given, 4, 1, 9, and are not checked against the group table at this
    // stage: this mesh never had a range set.
    ASSERT_EQ(item.groups.Size(), 3u);
    EXPECT_EQ(item.groups[0], 4);
    EXPECT_EQ(item.groups[2], 9);
    EXPECT_EQ(item.mesh, mesh.get());
    // The colour pass uses the full vertex array; the shadow test below expects the other one.
    EXPECT_EQ(item.layout, &mesh->vertexArray);
}

TEST(TerrainSubmission, ShadowItemsUseThePositionOnlyLayout)
{
    View v({0});
    auto mesh = MakeMesh(1, 100.0f);
    v.Submit(*mesh);
    const auto& item = static_cast<const TerrainRenderItem&>(*v.Entry(0, 0).item);
    // Pass 0 takes extrasArray where pass 2 took vertexArray, so the layout is chosen per pass.
    EXPECT_EQ(item.layout, &mesh->extrasArray);
}

// The effects each pass allows, read from the slot's active set after the submission.
TEST(TerrainSubmission, EffectRulesOfTheColourAndLitPasses)
{
    // The on and off lists name just the effects a case is about; others may be active without
    // failing it.
    struct Case {
        const char* name;
        uint32_t pass;
        ShaderEffectSet view;
        bool atlas;
        int32_t viewportMap;
        bool fading;
        bool hdrView;
        float sunRange;
        std::vector<size_t> on;
        std::vector<size_t> off;
    };
    // An infinite sun range switches the distance limit off for the cases that are not about it.
    const float inf = std::numeric_limits<float>::infinity();
    // Several rules need two things at once, so they come in pairs with one part missing and then
    // present. For viewport maps -1 alone means none: -2 counts as a map. The two shadow ranges,
    // 5000 and 500, lie on either side of the mesh's nearest depth of 1000. The fading case needs
    // both the view's transitions effect and a negative transition.
    const Case cases[] = {
        {"sun follows the view", 2, TerrainSubmissionEffects({kEffectSunlightDirectLighting}), false, -1, false, false, inf,
         {kEffectSunlightDirectLighting}, {kEffectTextureAtlas, kEffectViewportmap}},
        {"atlas needs the global albedo", 2, TerrainSubmissionEffects({kEffectTextureAtlas}), true, -1, false, false, inf, {},
         {kEffectTextureAtlas}},
        {"atlas with the global albedo", 2, TerrainSubmissionEffects({kEffectTextureAtlas, kEffectTextureAlbedoGlobal}), true, -1, false,
         false, inf, {kEffectTextureAtlas}, {}},
        {"atlas needs the mesh's atlas", 2, TerrainSubmissionEffects({kEffectTextureAtlas, kEffectTextureAlbedoGlobal}), false, -1, false,
         false, inf, {}, {kEffectTextureAtlas}},
        {"viewport map with an id", 4, TerrainSubmissionEffects({kEffectViewportmap}), false, 3, false, false, inf, {kEffectViewportmap},
         {}},
        {"viewport map of -2", 4, TerrainSubmissionEffects({kEffectViewportmap}), false, -2, false, false, inf, {kEffectViewportmap}, {}},
        {"no viewport map at -1", 4, TerrainSubmissionEffects({kEffectViewportmap}), false, -1, false, false, inf, {},
         {kEffectViewportmap}},
        {"scattering needs the sun", 4, TerrainSubmissionEffects({kEffectLightScattering}), false, -1, false, false, inf, {},
         {kEffectLightScattering, kEffectSunlightDirectLighting}},
        {"sun and scattering", 4, TerrainSubmissionEffects({kEffectLightScattering, kEffectSunlightDirectLighting}), false, -1, false,
         false, inf, {kEffectLightScattering, kEffectSunlightDirectLighting}, {}},
        {"sun alone", 4, TerrainSubmissionEffects({kEffectSunlightDirectLighting}), false, -1, false, false, inf,
         {kEffectSunlightDirectLighting}, {kEffectLightScattering}},
        {"shadows in range", 4, TerrainSubmissionEffects({kEffectSunlightShadows, kEffectDeferredShadows}), false, -1, false, false,
         5000.0f, {kEffectSunlightShadows, kEffectDeferredShadows}, {}},
        {"shadows beyond range", 4, TerrainSubmissionEffects({kEffectSunlightShadows, kEffectDeferredShadows}), false, -1, false, false,
         500.0f, {}, {kEffectSunlightShadows, kEffectDeferredShadows}},
        {"fading meshes lose deferred shadows", 4,
         TerrainSubmissionEffects({kEffectSunlightShadows, kEffectDeferredShadows, kEffectTransitions}), false, -1, true, false, inf,
         {kEffectSunlightShadows}, {kEffectDeferredShadows}},
        {"point shadows need point lights", 4, TerrainSubmissionEffects({kEffectPointLightShadows}), false, -1, false, false, inf, {},
         {kEffectPointLightShadows}},
        {"point shadows with point lights", 4, TerrainSubmissionEffects({kEffectPointLightShadows, kEffectPointLighting}), false, -1,
         false, false, inf, {kEffectPointLightShadows}, {kEffectPointLighting}},
        {"HDR scale off the view record", 4, TerrainSubmissionEffects({kEffectHdrScale}), false, -1, false, false, inf, {},
         {kEffectHdrScale}},
        {"HDR scale from the view record", 4, TerrainSubmissionEffects({kEffectHdrScale}), false, -1, false, true, inf,
         {kEffectHdrScale}, {}},
        {"map pass sun and atlas", 5,
         TerrainSubmissionEffects({kEffectSunlightDirectLighting, kEffectTextureAtlas, kEffectTextureAlbedoGlobal}), true, 3, false,
         false, inf, {kEffectSunlightDirectLighting, kEffectTextureAtlas}, {}},
    };
    for (const Case& c : cases) {
        // One pass per view, so the slot read afterwards belongs to the pass the case names.
        View v({c.pass}, c.view);
        v.settings.hdrScaleView = c.hdrView;
        v.settings.sunShadowDistance = c.sunRange;
        auto mesh = MakeMesh(1, 100.0f);
        // Everything allowed beforehand: the rules must take away what the pass refuses.
        for (size_t id = 0; id < kShaderEffectCount; ++id)
            mesh->renderPart.passes[c.pass].allowed.Set(id);
        if (c.atlas)
            mesh->draw.atlas = MakeHeapShared<AtlasBinding>();
        mesh->draw.viewportMapId = c.viewportMap;
        // Declared outside the branch because the mesh keeps a pointer to it, which the submission
        // reads.
        const float transition = -1.0f;
        if (c.fading)
            mesh->draw.transition = &transition;
        v.Submit(*mesh);
        // Uses the total and not one bucket, since the fading case files in bucket 3 and the
        // others in bucket 0.
        EXPECT_EQ(v.PassTotal(c.pass), 1u) << c.name;
        const ShaderEffectSet& active = mesh->renderPart.passes[c.pass].active;
        for (size_t id : c.on)
            EXPECT_TRUE(active.Has(id)) << c.name << ": " << ShaderEffectName(id);
        for (size_t id : c.off)
            EXPECT_FALSE(active.Has(id)) << c.name << ": " << ShaderEffectName(id);
    }
}

// Global because the settings take a plain function, which cannot carry the light itself.
std::array<float, 4> g_lights[1];
// Returns the one light for any position, so the result depends on the sphere test and not on a
// grid lookup.
std::span<const std::array<float, 4>> OneLight(float, float)
{
    return g_lights;
}

TEST(TerrainSubmission, PointLightingWhenALightReachesTheBoundingSphere)
{
    // The mesh's box: centre (0, 50, 1500), half extents (500, 50, 500): radius = sqrt(500,000 + 2,500).
    const float radius = std::sqrt(502500.0f);
    struct Case {
        std::array<float, 4> light;
        bool lit;
    };
    // The fourth number is the light's reach. In the second case the distance is radius + 100 and
    // so is the sum of both radii: touching counts as lit. Half a unit further, at 100.5, it does
    // not.
    const Case cases[] = {
        {{0.0f, 50.0f, 1500.0f, 1.0f}, true},
        {{0.0f, 50.0f, 1500.0f + radius + 100.0f, 100.0f}, true},
        {{0.0f, 50.0f, 1500.0f + radius + 100.5f, 100.0f}, false},
        {{5000.0f, 50.0f, 1500.0f, 10.0f}, false},
    };
    for (const Case& c : cases) {
        View v({4}, TerrainSubmissionEffects({kEffectPointLighting}));
        v.settings.pointLightsAt = OneLight;
        // Must be set before Submit, since the lookup reads the global during the call.
        g_lights[0] = c.light;
        auto mesh = MakeMesh(1, 100.0f);
        // Allowed beforehand, so an unlit result means that the submission took the effect away.
        mesh->renderPart.passes[4].allowed.Set(kEffectPointLighting);
        v.Submit(*mesh);
        EXPECT_EQ(mesh->renderPart.passes[4].active.Has(kEffectPointLighting), c.lit) << c.light[2];
    }
    // Without any lookup there are no lights.
    View v({4}, TerrainSubmissionEffects({kEffectPointLighting}));
    auto mesh = MakeMesh(1, 100.0f);
    mesh->renderPart.passes[4].allowed.Set(kEffectPointLighting);
    // Here pointLightsAt was left unset, so the submission also has to cope without a function to
    // call.
    v.Submit(*mesh);
    EXPECT_FALSE(mesh->renderPart.passes[4].active.Has(kEffectPointLighting));
}

TEST(TerrainSubmission, AMeshWithoutBuffersOrPassesFilesNothing)
{
    View v({2, 4});
    auto mesh = MakeMesh(1, 100.0f);
    TerrainMeshSubmitter submitter(v.lists, v.view, v.effects, v.settings);
    // This entry point files nothing for a mesh without buffers, although bounds and pass mask are
    // fine.
    submitter.SubmitToRenderLists(*mesh);
    EXPECT_EQ(v.PassTotal(2) + v.PassTotal(4), 0u);
    // Through the terrain entity's sink interface a level files like SubmitGroups.
    TerrainLevelSink& sink = submitter;
    // The same mesh and submitter do file through the sink, so the buffer check does not apply on
    // this path. The totals of 1 also confirm that the call before left nothing behind.
    sink.SubmitLevel(*mesh, 1, {});
    EXPECT_EQ(v.PassTotal(2), 1u);
    EXPECT_EQ(v.PassTotal(4), 1u);
}

TEST(TerrainRenderItem, The257thItemComesFromTheHeap)
{
    // The numbers below are absolute, so an item still held by an earlier test would shift them;
    // the test stops here in that case.
    ASSERT_EQ(TerrainRenderItem::PooledCount(), 0);
    auto mesh = MakeMesh(1, 100.0f);
    std::vector<RenderItemPtr> items;
    // One more than the pool holds: indices 0 to 255 take its slots and index 256 goes to the
    // heap.
    for (int i = 0; i < 257; ++i)
        items.push_back(TerrainRenderItem::Create(mesh.get(), {}, OrientedBox {}, 1.0f, nullptr));
    EXPECT_EQ(TerrainRenderItem::PooledCount(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(static_cast<TerrainRenderItem&>(*items[size_t(i)]).IsPooled()) << i;
    EXPECT_FALSE(static_cast<TerrainRenderItem&>(*items[256]).IsPooled());
    // A released pooled item's slot is the next one handed out.
    items[10].reset();
    EXPECT_EQ(TerrainRenderItem::PooledCount(), 255);
    items[10] = TerrainRenderItem::Create(mesh.get(), {}, OrientedBox {}, 1.0f, nullptr);
    // The heap item is still alive at this point, and creation nevertheless returns to the pool as
    // soon as a slot is free.
    EXPECT_TRUE(static_cast<TerrainRenderItem&>(*items[10]).IsPooled());
    items.clear();
    // Releasing pooled and heap items together brings the count to 0 and not below, so the heap
    // item was not counted as a slot.
    EXPECT_EQ(TerrainRenderItem::PooledCount(), 0);
}

// A steady scene files about as many items each frame: the heap items past the pool that one
// frame releases are taken again by the next, which then allocates nothing.
TEST(TerrainRenderItem, HeapItemsOfOneFrameAreReusedByTheNextWithoutAllocating)
{
    auto mesh = MakeMesh(1, 100.0f);
    constexpr int32_t kPastThePool = 40;
    std::vector<RenderItemPtr> items;
    // Reserves for the whole frame, and clear keeps the capacity, so the vector does not grow
    // while allocations are being compared.
    items.reserve(size_t(TerrainRenderItem::kPoolCapacity + kPastThePool));
    // Creates 256 + 40 = 296 items and releases them together, as a frame does with its lists.
    auto frame = [&] {
        for (int32_t i = 0; i < TerrainRenderItem::kPoolCapacity + kPastThePool; ++i)
            items.push_back(TerrainRenderItem::Create(mesh.get(), {}, OrientedBox {}, 1.0f, nullptr));
        // The last item must come from the heap, otherwise the frames would not test the reuse at
        // all.
        EXPECT_FALSE(static_cast<TerrainRenderItem&>(*items.back()).IsPooled());
        items.clear();
    };
    // A warm-up: this frame may allocate, and its 40 heap blocks become the spares that later
    // frames use.
    frame();
    // At least 40 and not exactly 40, because earlier tests may have left spare blocks too.
    EXPECT_GE(TerrainRenderItem::SpareHeapBlocks(), size_t(kPastThePool));
    // Taken after the warm-up, so that its allocations are not counted against the two steady
    // frames.
    const uint64_t before = SystemAllocator::AllocationCount();
    frame();
    frame();
    EXPECT_EQ(SystemAllocator::AllocationCount(), before) << "a steady frame takes its heap items back";
    EXPECT_EQ(TerrainRenderItem::PooledCount(), 0);
}

TEST(TerrainRenderItem, GroupDrawsSkipUnknownAndEmptyGroups)
{
    auto mesh = MakeMesh(1, 100.0f);
    // Rows are group id, first vertex and triangle count. Group 3 has no triangles and shares its
    // first vertex, 18, with group 4.
    const int32_t table[][3] = {{1, 0, 4}, {2, 12, 2}, {3, 18, 0}, {4, 18, 5}};
    for (const auto& row : table) {
        TerrainGroupRange& range = mesh->groups.Range(row[0]);
        range.firstVertex = row[1];
        range.triangleCount = row[2];
    }
    struct Case {
        std::vector<uint8_t> groups;
        std::vector<int32_t> firsts;
        std::vector<int32_t> counts;
    };
    // Counts are in vertices, three per triangle: group 1 gives 4 * 3 = 12, group 2 gives 6 and
    // group 4 gives 15. Ranges follow the order of the request, so {4, 1} starts at 18 and then 0.
    // Ids 200 and 0 are dropped, and so is the empty group 3.
    const Case cases[] = {
        {{1, 3, 4}, {0, 18}, {12, 15}},
        {{4, 1}, {18, 0}, {15, 12}},
        {{200, 2, 0}, {12}, {6}},
        {{3}, {}, {}},
    };
    for (const Case& c : cases) {
        TerrainGroupDraws draws;
        CollectTerrainGroupDraws(*mesh, c.groups, draws);
        // The two arrays run in parallel: firsts[i] and counts[i] describe one range, so a skipped
        // group must be missing from both.
        EXPECT_EQ(std::vector<int32_t>(draws.firsts.begin(), draws.firsts.end()), c.firsts);
        EXPECT_EQ(std::vector<int32_t>(draws.counts.begin(), draws.counts.end()), c.counts);
    }
}

} // namespace
} // namespace hvn
