// Water surfaces: the items they file for each pass, what keeps a surface out of the lists, the
// effect masks of their slots, the flow metadata of their definition and the bounded form.

#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "renderer/items/ForwardView.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/water/WaterRenderItem.h"
#include "renderer/water/WaterSurface.h"
#include "renderer/water/WaterSurfaceHolder.h"
#include "shaders/ShaderEffectId.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// Builds water surfaces in memory and checks what they file into the render item lists and what
// they derive from their definition. MakeSurface gives a surface with a known box,
// WaterSurfaceView gives it a view whose passes do nothing but carry an id, and Submit runs the
// surface against both. The tests then read the entries back by row and bucket. Tests of derived
// values construct the surface directly, without a view, and read its fields. The pool of water
// items is shared state that outlives a single test, so filed items have to be released before a
// count of it means anything.
constexpr uint64_t kCategoryBit57 = uint64_t(1) << 57;

// Builds the expected value for comparisons of whole sets, so a surplus effect fails a test as
// surely as a missing one. An id given twice counts once.
ShaderEffectSet WaterSurfaceEffects(std::initializer_list<size_t> ids)
{
    ShaderEffectSet set;
    for (size_t id : ids)
        set.Set(id);
    return set;
}

// Counts by asking for ids 0 to 127 one at a time; an effect with a higher id would go unnoticed.
// Together with a list of ids that must be present, the count proves that nothing else is in the
// set.
size_t CountBits(const ShaderEffectSet& set)
{
    size_t n = 0;
    for (size_t id = 0; id < 128; ++id)
        n += set.Has(id) ? 1 : 0;
    return n;
}

// A 1,000-unit square of water 2,000 units in front of the camera, two triangles.
std::unique_ptr<WaterSurface> MakeSurface(const WaterDefinition& definition = {}, std::vector<uint16_t> indices = {0, 1, 2, 2, 1, 3},
                                          const float* model = nullptr, bool ready = true)
{
    // Static storage keeps the record alive for the whole run, however long a surface refers to
    // it.
    static const WaterTextureRecord kDefault {64.0f, true};
    // The vertices keep their default values: the box passed below, with its centre at (0, 5,
    // 2500), is what places the surface. Four of them cover the indices 0 to 3 of the default
    // triangles.
    std::vector<WaterVertex> vertices(4);
    return std::make_unique<WaterSurface>(std::array<float, 3> {-500.0f, 0.0f, 2000.0f},
                                          std::array<float, 3> {500.0f, 10.0f, 3000.0f}, ready, definition,
                                          std::span<const WaterTextureRecord> {}, kDefault, std::move(indices),
                                          std::move(vertices), model);
}

// The view holds plain pointers to the passes, so the passes are owned here next to it and live as
// long as it does. A fresh instance starts with empty lists, which is why the tests make one for
// each case.
struct WaterSurfaceView {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ShaderEffectSet effects;

    explicit WaterSurfaceView(std::initializer_list<uint32_t> ids, ShaderEffectSet viewEffects = {}) : effects(viewEffects)
    {
        LookDownZ(view);
        for (uint32_t id : ids) {
            // Each pass is allocated on its own, so its address stays valid when the vector grows
            // and the pointer given to the view does not dangle.
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
    }
    // Gives the filed items back when the view leaves scope; the pool test at the end depends on
    // this.
    ~WaterSurfaceView() { lists.ReleaseAll(); }

    void Submit(WaterSurface& surface, float reflectionWeight = 1.0f)
    {
        surface.Submit(lists, view, effects, SortKeyServices {}, reflectionWeight);
    }
    [[nodiscard]] size_t Count(uint32_t pass, uint32_t bucket) const { return lists.Bucket(pass, bucket).entries.size(); }
    // Sums over all rows and buckets. A total of 1 plus a count of 1 in the expected bucket shows
    // that no second item landed elsewhere.
    [[nodiscard]] size_t Total() const
    {
        size_t n = 0;
        for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
            for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
                n += Count(p, b);
        return n;
    }
    [[nodiscard]] const RenderItemEntry& Entry(uint32_t pass, uint32_t bucket) const
    {
        // at() throws on an empty bucket, so a missing item fails the test instead of reading past
        // the end.
        return lists.Bucket(pass, bucket).entries.at(0);
    }
};

TEST(WaterSurface, EachViewPassFilesOneItemInItsRowAndBucketWithTheOffsetTranslation)
{
    Matrix44 model;
    // Elements 12 to 14 are the translation: the surface is moved by (10, 20, 30).
    model.m[12] = 10.0f;
    model.m[13] = 20.0f;
    model.m[14] = 30.0f;
    auto surface = MakeSurface({}, {0, 1, 2, 2, 1, 3}, model.m);
    struct Case {
        uint32_t viewPass;
        bool refraction;
        uint32_t row;
        uint32_t bucket;
        uint32_t slot;
        float y;
    };
    // The row is the view pass except for pass 2, which files into row 6. Refraction moves pass 4
    // from bucket 3 to bucket 4, and pass 5 raises the item by 100, from 20 to 120.
    const Case cases[] = {
        {2, false, 6, 3, 6, 20.0f},
        {4, false, 4, 3, 4, 20.0f},
        {4, true, 4, 4, 4, 20.0f},
        {5, false, 5, 3, 5, 120.0f},
        {7, false, 7, 3, 7, 20.0f},
    };
    for (const Case& c : cases) {
        WaterSurfaceView v({c.viewPass}, c.refraction ? WaterSurfaceEffects({kEffectRefraction}) : ShaderEffectSet {});
        v.Submit(*surface);
        // These two checks must stop the case when they fail, since the entry is read from the
        // bucket right after them.
        ASSERT_EQ(v.Total(), 1u) << "pass " << c.viewPass;
        ASSERT_EQ(v.Count(c.row, c.bucket), 1u) << "pass " << c.viewPass;
        const RenderItemEntry& entry = v.Entry(c.row, c.bucket);
        EXPECT_NE(entry.key & kCategoryBit57, 0u) << "pass " << c.viewPass;
        // Stricter than the line before: bit 57 alone makes the top byte 2, so none of its other
        // bits may be set.
        EXPECT_EQ(entry.key >> 56, 2u) << "pass " << c.viewPass;
        EXPECT_EQ(entry.source, surface.get());
        // The cast is unchecked and relies on the surface filing nothing but water items.
        const auto& item = static_cast<const WaterRenderItem&>(*entry.item);
        EXPECT_EQ(item.slot, c.slot);
        // x and z carry an added 16383 while y does not: 10 becomes 16393 and 30 becomes 16413.
        EXPECT_FLOAT_EQ(item.modelMatrix.m[12], 10.0f + 16383.0f) << "pass " << c.viewPass;
        EXPECT_FLOAT_EQ(item.modelMatrix.m[13], c.y) << "pass " << c.viewPass;
        EXPECT_FLOAT_EQ(item.modelMatrix.m[14], 30.0f + 16383.0f) << "pass " << c.viewPass;
        // The box centre lies 2,530 units ahead once moved by the model matrix.
        EXPECT_FLOAT_EQ(item.viewDepth, 2530.0f);
        EXPECT_EQ(item.flags, 2u);
    }
}

TEST(WaterSurface, PassesWaterDoesNotDrawInFileNothing)
{
    auto surface = MakeSurface();
    // These are the ids from 0 to 9 that the test above leaves out. Pass 6 is among them although
    // row 6 is in use, because that row is filled from view pass 2.
    WaterSurfaceView v({0, 1, 3, 6, 8, 9});
    v.Submit(*surface);
    EXPECT_EQ(v.Total(), 0u);
}

TEST(WaterSurface, SurfacesWithoutWholeTrianglesOrNotReadySubmitNothing)
{
    struct Case {
        std::vector<uint16_t> indices;
        bool ready;
        size_t items;
    };
    // Two indices make no whole triangle. Three make one, which is filed once for each of the four
    // passes of the view, hence 4 items; the same indices on a surface that is not ready give
    // none.
    const Case cases[] = {
        {{}, true, 0},
        {{0, 1}, true, 0},
        {{0, 1, 2}, true, 4},
        {{0, 1, 2}, false, 0},
    };
    for (const Case& c : cases) {
        auto surface = MakeSurface({}, c.indices, nullptr, c.ready);
        WaterSurfaceView v({2, 4, 5, 7});
        v.Submit(*surface);
        EXPECT_EQ(v.Total(), c.items) << c.indices.size() << " indices, ready " << c.ready;
    }
}

TEST(WaterSurface, ASurfaceWhoseTexturesAreStillLoadingSubmitsNothing)
{
    WaterDefinition definition;
    // An id of -1 asks for no texture and must not hold the surface back. The asserts below show
    // where the others go: 11 to the first flow map and 13 to the foam.
    definition.textureIds = {11, -1, 13, -1};
    auto surface = MakeSurface(definition);
    auto loaded = MakeHeapShared<GpuTexture>();
    bool foamReady = false;
    // The source captures foamReady by reference, so changing the flag later alters its answers
    // without setting it again.
    surface->SetTextureSource(
        [&](int32_t id) { return id == 11 || (id == 13 && foamReady) ? loaded : SharedPtr<GpuTexture>(); }, 3);
    {
        WaterSurfaceView v({4});
        v.Submit(*surface);
        EXPECT_EQ(v.Total(), 0u);
        // A texture that has arrived is kept even though the surface still submits nothing for
        // want of the other.
        EXPECT_TRUE(surface->textures[WaterSurface::kFlow1]);
        EXPECT_FALSE(surface->textures[WaterSurface::kFoam]);
    }
    foamReady = true;
    {
        // The same surface is submitted again, now with a new view, so the total counts this
        // attempt alone.
        WaterSurfaceView v({4});
        v.Submit(*surface);
        EXPECT_EQ(v.Total(), 1u);
    }
    // At quality 2 and below water uses no textures and never waits for them.
    auto plain = MakeSurface(definition);
    // This source never delivers a texture. If the surface waited for one at quality 2, the total
    // below would be 0.
    plain->SetTextureSource([](int32_t) { return SharedPtr<GpuTexture>(); }, 2);
    WaterSurfaceView v({4});
    v.Submit(*plain);
    EXPECT_EQ(v.Total(), 1u);
    EXPECT_FALSE(plain->textures[WaterSurface::kFlow1]);
}

TEST(WaterSurface, TheSlotMasksComeFromTheWaterListAndTheMapPair)
{
    auto surface = MakeSurface();
    // The slots are indexed by the same number that a filed item carries as its slot.
    const ShaderEffectSet& lit = surface->programSlots[4].allowed;
    // 26 ids with SUNLIGHT_SHADOWS twice.
    EXPECT_EQ(CountBits(lit), 25u);
    // The list has 25 different ids, equal to the count above, so together they fix the set
    // exactly.
    for (size_t id : {0, 1, 2, 6, 7, 71, 87, 91, 23, 28, 29, 31, 32, 33, 34, 37, 93, 46, 94, 95, 49, 53, 80, 64, 65})
        EXPECT_TRUE(lit.Has(id)) << id;
    // Slot 5 keeps two effects only, whereas slots 6 and 7 extend the set of slot 4.
    EXPECT_EQ(surface->programSlots[5].allowed, WaterSurfaceEffects({kEffectViewTransforms, kEffectWaterParameters}));
    EXPECT_EQ(surface->programSlots[6].allowed, lit | WaterSurfaceEffects({kEffectClipPlane, kEffectClipPlaneClamp}));
    EXPECT_EQ(surface->programSlots[7].allowed,
              lit | WaterSurfaceEffects({kEffectCaustics, kEffectCausticsCompute, kEffectCausticsStencil}));
    // Bit 6 is set because items of view pass 2 use slot 6; the mask does not mean that a view
    // pass 6 files water.
    EXPECT_EQ(surface->passMask, (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7));
}

TEST(WaterSurface, TheKeyRulesFollowTheSurfacesTexturesAndTheReflection)
{
    // The view offers these effects in all cases, so one that is absent from the active set was
    // removed while the key was made.
    const ShaderEffectSet all = WaterSurfaceEffects({kEffectWaterNormalMaps, kEffectWaterDiffuseMaps, kEffectWaterFoamMap,
                                         kEffectGlobalEnvironmentmapping, kEffectViewTransforms});
    struct Case {
        bool flow1;
        bool flow2;
        bool foam;
        bool reflection;
        bool skybox;
        float weight;
        bool normalMaps;
        bool foamMap;
        bool environment;
    };
    // Either flow map is enough for the normal maps, and the foam map follows its own texture.
    // Environment mapping goes only in the first row, where reflection is on, the skybox is not
    // visible and the weight is 1. Each later row changes one of those three: a weight of 0.5, a
    // visible skybox, no reflection.
    const Case cases[] = {
        {false, false, false, true, false, 1.0f, false, false, false},
        {true, false, false, true, false, 0.5f, true, false, true},
        {false, true, true, true, true, 1.0f, true, true, true},
        {false, false, true, false, false, 1.0f, false, true, true},
    };
    for (const Case& c : cases) {
        auto surface = MakeSurface();
        if (c.flow1)
            surface->textures[WaterSurface::kFlow1] = MakeHeapShared<GpuTexture>();
        if (c.flow2)
            surface->textures[WaterSurface::kFlow2] = MakeHeapShared<GpuTexture>();
        if (c.foam)
            surface->textures[WaterSurface::kFoam] = MakeHeapShared<GpuTexture>();
        ShaderEffectSet view = all;
        if (c.reflection)
            view.Set(kEffectReflection);
        if (c.skybox)
            view.Set(kEffectSkyboxTextureVisible);
        // Taken by reference, because MakeSortKey leaves its choice of effects in the slot. The
        // key itself is not of interest here and is dropped.
        PassProgramSlot& slot = surface->programSlots[4];
        (void)surface->MakeSortKey(1, slot, view, SortKeyServices {}, c.weight, 100.0f);
        EXPECT_EQ(slot.active.Has(kEffectWaterNormalMaps), c.normalMaps);
        EXPECT_EQ(slot.active.Has(kEffectWaterFoamMap), c.foamMap);
        // No case assigns any texture beyond the flow and foam maps, so the diffuse effect has to
        // go although the view offers it.
        EXPECT_FALSE(slot.active.Has(kEffectWaterDiffuseMaps));
        EXPECT_EQ(slot.active.Has(kEffectGlobalEnvironmentmapping), c.environment)
            << "weight " << c.weight << " reflection " << c.reflection << " skybox " << c.skybox;
    }
}

TEST(WaterSurface, FlowMetadataNeverHoldsInfinity)
{
    const std::vector<WaterTextureRecord> records {{128.0f, true}, {0.0f, true}, {256.0f, false}, {32.0f, true}};
    const WaterTextureRecord fallback {64.0f, true};
    struct Case {
        std::array<int32_t, 4> indices;
        std::array<float, 2> scales;
        std::array<float, 2> expected;
    };
    // Each factor is 1 / (record size * scale). The first uses index 0, or index 1 when that is
    // -1; the second uses index 2, or else index 3. In the first row 128 * 2 gives 1/256 and 32 *
    // 0.5 gives 1/16.
    const Case cases[] = {
        {{0, -1, 3, -1}, {2.0f, 0.5f}, {1.0f / 256.0f, 1.0f / 16.0f}},
        {{-1, 3, -1, 0}, {1.0f, 1.0f}, {1.0f / 32.0f, 1.0f / 128.0f}},
        // A record of size 0 and a scale of 0 give no flow.
        {{1, -1, 0, -1}, {1.0f, 0.0f}, {0.0f, 0.0f}},
        // No record for the second factor.
        {{0, -1, -1, -1}, {1.0f, 1.0f}, {1.0f / 128.0f, 0.0f}},
        // Out of range and not loaded take the default record.
        {{9, -1, 2, -1}, {1.0f, 1.0f}, {1.0f / 64.0f, 1.0f / 64.0f}},
    };
    for (const Case& c : cases) {
        WaterDefinition definition;
        definition.recordIndices = {c.indices[0], c.indices[1], c.indices[2], c.indices[3], -1, -1};
        definition.flowScales = c.scales;
        WaterSurface surface({}, {}, true, definition, records, fallback, {}, {}, nullptr);
        EXPECT_FLOAT_EQ(surface.flowMeta[0], c.expected[0]) << c.indices[0] << " " << c.indices[1];
        EXPECT_FLOAT_EQ(surface.flowMeta[1], c.expected[1]) << c.indices[2] << " " << c.indices[3];
        EXPECT_TRUE(std::isfinite(surface.flowMeta[0]) && std::isfinite(surface.flowMeta[1]));
        EXPECT_EQ(surface.flowMeta[2], -1.0f);
        EXPECT_EQ(surface.flowMeta[3], -1.0f);
    }
    // Without a first record the metadata keeps its start values.
    WaterDefinition none;
    // The second factor does have a record here, yet it stays 0 as well: a missing first record
    // ends the calculation for both.
    none.recordIndices = {-1, -1, 0, -1, -1, -1};
    WaterSurface surface({}, {}, true, none, records, fallback, {}, {}, nullptr);
    EXPECT_EQ(surface.flowMeta, (std::array<float, 4> {0.0f, 0.0f, -1.0f, -1.0f}));
}

TEST(WaterSurface, TheDefinitionsColoursAndFoamAreUnpacked)
{
    WaterDefinition definition;
    // The two packed colours differ in byte order. Here red is the top byte and alpha the lowest,
    // so the bytes FF, 80, 40, 00 give 1, 128/255, 64/255 and 0. In the next one alpha is on top,
    // 0x11 or 17/255, and the other three bytes repeat the same colour.
    definition.colourRgba = 0xFF804000u;
    definition.colourArgb = 0x11FF8040u;
    definition.foam = 4.0f;
    definition.foamDepth = 7.0f;
    definition.normalBrdf = {0.25f, 0.5f, 0.75f};
    WaterSurface surface({}, {}, true, definition, {}, {}, {}, {}, nullptr);
    EXPECT_NEAR(surface.colour[0], 1.0f, 1e-6f);
    EXPECT_NEAR(surface.colour[1], 128.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(surface.colour[2], 64.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(surface.colour[3], 0.0f, 1e-6f);
    EXPECT_NEAR(surface.secondColour[0], 1.0f, 1e-6f);
    EXPECT_NEAR(surface.secondColour[1], 128.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(surface.secondColour[2], 64.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(surface.secondColour[3], 17.0f / 255.0f, 1e-6f);
    // The scale is the reciprocal of the foam value, 1 / 4.
    EXPECT_FLOAT_EQ(surface.foamScale, 0.25f);
    EXPECT_FLOAT_EQ(surface.foamDepth, 7.0f);
    // The three values move up by one place and element 0 is 0.
    EXPECT_EQ(surface.normalBrdf, (std::array<float, 4> {0.0f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(surface.fade, -1.0f);
    // A foam value of 0 leaves the scale at 0 instead of dividing by it.
    WaterSurface noFoam({}, {}, true, WaterDefinition {}, {}, {}, {}, {}, nullptr);
    EXPECT_EQ(noFoam.foamScale, 0.0f);
}

// The drift's 1 / period and the shore foam's 1 / foam depth never carry infinity or a negative
// rate into the program: such a value stops the flow, or removes the shore foam (its alpha
// cleared, so a factor of 0 does not turn the whole surface to foam).
TEST(WaterSurface, FlowPeriodAndFoamDepthWithoutAUsableValueStopTheFlowAndTheShoreFoam)
{
    struct Case {
        float value;
        float reciprocal;
    };
    // 1e-40 is positive and finite, but its reciprocal of 1e40 is beyond the float range and would
    // become infinity. Testing the value for zero alone would therefore not be enough.
    const Case cases[] = {{4.0f, 0.25f}, {0.0f, 0.0f}, {-2.0f, 0.0f}, {1e-40f, 0.0f},
                          {std::numeric_limits<float>::infinity(), 0.0f}, {std::nanf(""), 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WaterDefinition definition;
        // The alpha starts at 0x80, not 0, so that clearing it for an unusable depth can be seen.
        definition.colourArgb = 0x80FFFFFFu;
        definition.flowDistance = 3.0f;
        definition.flowPeriod = c.value;
        definition.foamDepth = c.value;
        definition.heightOffset = -6.0f;
        WaterSurface surface({}, {}, true, definition, {}, {}, {}, {}, nullptr);
        // The elements are the flow distance, the reciprocal of the period, 0 and the height
        // offset.
        EXPECT_EQ(surface.flowMotion, (std::array<float, 4> {3.0f, c.reciprocal, 0.0f, -6.0f}));
        EXPECT_EQ(surface.shoreFoamFactor, c.reciprocal);
        EXPECT_NEAR(surface.shoreFoamColour[3], c.reciprocal > 0.0f ? 128.0f / 255.0f : 0.0f, 1e-6f);
        // The colour the foam would have stays the definition's.
        EXPECT_NEAR(surface.secondColour[3], 128.0f / 255.0f, 1e-6f);
    }
}

// The flow tick is the world tick within the flow period, worked out before it becomes a float
// (a tick of two thousand million is no exact float, its remainder is); water without a usable
// period keeps its flow maps still at 0. Through the square's water drawable the terrain's fade
// comes with it.
TEST(WaterSurface, TheFlowTickIsTheWorldTickWithinTheFlowPeriod)
{
    struct Case {
        float period;
        int32_t worldTick;
        float tick;
    };
    // 2000000001 leaves 1 when divided by 4, while neighbouring floats of that size are 128 apart
    // and would lose it. The period of 2.5 shows that fractions count: 7 - 2 * 2.5 is 2, where a
    // period cut to 2 would leave 1.
    const Case cases[] = {{4.0f, 0, 0.0f},           {4.0f, 3, 3.0f},         {4.0f, 6, 2.0f},
                          {4.0f, 2000000001, 1.0f},  {2.5f, 7, 2.0f},         {0.0f, 7, 0.0f},
                          {-3.0f, 7, 0.0f},          {std::nanf(""), 7, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << " " << c.worldTick);
        WaterDefinition definition;
        definition.flowPeriod = c.period;
        WaterSurface surface({}, {}, true, definition, {}, {}, {}, {}, nullptr);
        surface.SetFlowTick(c.worldTick);
        EXPECT_EQ(surface.tick, c.tick);
    }
    WaterDefinition flowing;
    flowing.flowPeriod = 4.0f;
    WaterSurfaceHolder holder(std::make_unique<WaterSurface>(std::array<float, 3> {}, std::array<float, 3> {}, true,
                                                             flowing, std::span<const WaterTextureRecord> {},
                                                             WaterTextureRecord {}, std::vector<uint16_t> {},
                                                             std::vector<WaterVertex> {}, nullptr));
    EXPECT_EQ(holder.Surface()->fade, -1.0f);
    // Called through the base type, the way code that knows only a square's drawable reaches the
    // surface.
    SquareWaterDrawable& drawable = holder;
    // 9 within a period of 4 is 1. The second argument replaces the fade, which was -1 until now.
    drawable.SetFlowTick(9, -0.5f);
    EXPECT_EQ(holder.Surface()->tick, 1.0f);
    EXPECT_EQ(holder.Surface()->fade, -0.5f);
}

TEST(WaterSurface, TheHighlightReflectionAndFlowTurnComeFromTheDefinition)
{
    WaterDefinition definition;
    // Red is the highest of the three bytes: 00, 80, FF give 0, 128/255 and 1.
    definition.specularRgb = 0x0080FFu;
    definition.reflectionStrength = 0.5f;
    definition.normalMapStrengths = {0.75f, 0.25f};
    definition.uvRotation = float(M_PI / 2.0);
    WaterSurface surface({}, {}, true, definition, {}, {}, {}, {}, nullptr);
    EXPECT_NEAR(surface.specularColour[0], 0.0f, 1e-6f);
    EXPECT_NEAR(surface.specularColour[1], 128.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(surface.specularColour[2], 1.0f, 1e-6f);
    EXPECT_EQ(surface.reflectionStrength, 0.5f);
    EXPECT_EQ(surface.normalMapStrengths, (std::array<float, 2> {0.75f, 0.25f}));
    // A quarter turn takes the flow-map coordinate (x, z) to (-z, x): columns (0, 1, 0), (-1, 0, 0).
    const std::array<float, 9> expected {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // The cosine of the float nearest to a quarter turn is not exactly 0, so the elements are
    // compared with a tolerance.
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(surface.uvRotation[i], expected[i], 1e-6f) << i;
}

TEST(WaterSurface, ABoundedSurfaceSpansItsRotatedBoxAroundItsHeight)
{
    // Sine and cosine of 45 degrees. A rotation quaternion holds half the angle, so this value in
    // y and w is a turn of 90 degrees.
    const float s = std::sqrt(0.5f);
    struct Case {
        std::array<float, 4> rotation;
        std::array<float, 3> half;
    };
    // The sizes are full lengths, so 100, 10 and 40 give halves of 50, 5 and 20. In the eighth
    // turn x and z both reach (50 + 20) * s, about 49.5.
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f, 1.0f}, {50.0f, 5.0f, 20.0f}},
        // A quarter turn about y swaps the x and z extents.
        {{0.0f, s, 0.0f, s}, {20.0f, 5.0f, 50.0f}},
        // An eighth turn: each extent is the sum of both rotated halves.
        {{0.0f, std::sin(0.3926991f), 0.0f, std::cos(0.3926991f)}, {70.0f * s, 5.0f, 70.0f * s}},
    };
    for (const Case& c : cases) {
        WaterBoundsDescription bounds;
        bounds.sizes = {100, 10, 40};
        bounds.rotation = c.rotation;
        bounds.height = 300.0f;
        std::unique_ptr<WaterSurface> surface = WaterSurface::CreateBounded(bounds);
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(surface->ready);
        // The surface is ready, so it is the lack of indices that keeps it out of the lists below.
        EXPECT_EQ(surface->IndexCount(), 0u);
        // The box is centred on the origin in x and z and on the height in y, which here runs from
        // 295 to 305.
        const float centre[3] {0.0f, 300.0f, 0.0f};
        for (size_t axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(surface->boundsMin[axis], centre[axis] - c.half[axis], 1e-3f) << axis;
            EXPECT_NEAR(surface->boundsMax[axis], centre[axis] + c.half[axis], 1e-3f) << axis;
        }
        // It has no triangles, so it files nothing.
        WaterSurfaceView v({2, 4, 5, 7});
        v.Submit(*surface);
        EXPECT_EQ(v.Total(), 0u);
    }
}

TEST(WaterSurface, ItemsComeFromThePoolAndGoBackToIt)
{
    auto surface = MakeSurface();
    // Only the difference from this value is checked, so items that are already counted do not
    // disturb the test.
    const int32_t before = WaterRenderItem::PooledCount();
    {
        WaterSurfaceView v({2, 4, 5, 7});
        v.Submit(*surface);
        // The count goes up while items are in use: one item for each of the four passes.
        EXPECT_EQ(WaterRenderItem::PooledCount(), before + 4);
        EXPECT_TRUE(static_cast<const WaterRenderItem&>(*v.Entry(4, 3).item).IsPooled());
    }
    // The view's destructor has run at the end of the block and released its lists.
    EXPECT_EQ(WaterRenderItem::PooledCount(), before);
}

} // namespace
} // namespace hvn
