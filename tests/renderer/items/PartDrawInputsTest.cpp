/*
 * Checks the small decisions made before a part is drawn: its wrapped texture animation time,
 * whose material it uses, the facts its shader key is built from, and its environment map,
 * irradiance and point lights. The functions are called directly with hand-made tables, parts and
 * effect sets, so no submission or view is involved. Most tests run a table of inputs against
 * expected results, with the edges of each range among the rows. The irradiance and key facts are
 * followed step by step instead, changing one input at a time.
 */
#include "renderer/items/PartDrawInputs.h"

#include "gl/GpuTexture.h"
#include "models/Animator.h"
#include "models/MeshPart.h"
#include "models/PartSurfaceInputs.h"
#include "models/render/SphericalHarmonicsLighting.h"
#include "renderer/items/PartDrawers.h"
#include "scene/PointLightGrid.h"
#include "shaders/ShaderEffectId.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace hvn {
namespace {

TEST(PartDrawInputsTest, TextureAnimationTimeWrapsIntoItsRange)
{
    struct Case {
        double seconds;
        float wrapped;
    };
    // The time wraps at 65,535, not 65,536: 70,000 becomes 4,465, and 65,535 itself becomes 0.
    // Negative times are brought up into the range, so -65,536 leaves a remainder of -1 and ends
    // at 65,534.
    const Case cases[] = {
        {-1.0, 65534.0f}, {70000.0, 4465.0f}, {0.0, 0.0f},   {65535.0, 0.0f},
        {131070.5, 0.5f}, {-65536.0, 65534.0f}, {12.25, 12.25f},
    };
    for (const Case& test : cases)
        EXPECT_FLOAT_EQ(WrapTextureAnimationTime(test.seconds), test.wrapped) << test.seconds;
    // A remainder of NaN or infinity is NaN, which would spread into whatever is computed from the
    // time, so such input gives 0.
    EXPECT_EQ(WrapTextureAnimationTime(std::numeric_limits<double>::quiet_NaN()), 0.0f);
    EXPECT_EQ(WrapTextureAnimationTime(-std::numeric_limits<double>::infinity()), 0.0f);
}

TEST(PartDrawInputsTest, OnlyARangeNamingAValidRecordOwnsItsMaterial)
{
    MaterialTable table;
    table.Records().Resize(3);
    table.Records()[0].valid = 1;
    table.Records()[1].valid = 0;
    table.Records()[2].valid = 1;
    struct Case {
        std::vector<int32_t> materialIds;
        PartMaterialUse use;
    };
    // The first range decides for the whole part: {2, -1} owns its material and {-1, 2} does not.
    // Id 1 names a record that is not valid and id 3 lies just past the three records, so both
    // fall back to the default.
    const Case cases[] = {
        {{}, PartMaterialUse::Default},      {{-1}, PartMaterialUse::Default}, {{0}, PartMaterialUse::Own},
        {{1}, PartMaterialUse::Default},     {{3}, PartMaterialUse::Default},  {{2, -1}, PartMaterialUse::Own},
        {{-1, 2}, PartMaterialUse::Default},
    };
    for (const Case& test : cases) {
        std::vector<DrawRange> ranges(test.materialIds.size());
        for (size_t i = 0; i < ranges.size(); ++i)
            ranges[i].materialId = test.materialIds[i];
        // The part without ranges has no first id to print, so the message uses -100 for it
        // instead of reading an empty vector.
        EXPECT_EQ(MaterialUseOf(table, ranges), test.use) << (ranges.empty() ? -100 : ranges[0].materialId);
    }
}

TEST(PartDrawInputsTest, APartsFactsCarryItsAnimatorBoneLevelAndMaterial)
{
    MaterialTable table;
    table.Records().Resize(1);
    table.Records()[0].valid = 1;
    MeshPart part(nullptr, 1);
    DrawRange range;
    // Id 5 is outside the table of one record, which gives the default material at first. Changing
    // it to 0 further down makes the part own its material.
    range.materialId = 5;
    range.sortKey = 9;
    part.drawRanges.PushBack(range);
    part.geometry->boneSlotCount = 3;

    MeshPartKeyFacts facts = MeshPartFactsOf(part, &table);
    EXPECT_EQ(facts.material, PartMaterialUse::Default);
    EXPECT_FALSE(facts.hasTask);
    EXPECT_EQ(facts.animationByte, 3);
    EXPECT_EQ(facts.layer, 9);
    // Without the table the part counts as using its own material.
    EXPECT_EQ(MeshPartFactsOf(part, nullptr).material, PartMaterialUse::Own);

    AnimatorHandle animator = MakeAnimator();
    animator->alwaysAnimate = true;
    animator->renderMode = 1;
    part.animator = animator.Get();
    part.drawRanges[0].materialId = 0;
    facts = MeshPartFactsOf(part, &table);
    EXPECT_EQ(facts.material, PartMaterialUse::Own);
    EXPECT_TRUE(facts.hasTask);
    EXPECT_EQ(facts.taskStatus[0], 1);
    EXPECT_EQ(facts.taskStatus[1], 1);
    EXPECT_TRUE(facts.TaskAnimating());
    // Both animator settings are changed together, so this shows that the task stops animating
    // without them, not which of the two is enough.
    animator->alwaysAnimate = false;
    animator->renderMode = 2;
    EXPECT_FALSE(MeshPartFactsOf(part, &table).TaskAnimating());
    // The part holds a plain pointer, and the handle is destroyed before the part because it was
    // declared later.
    part.animator = nullptr;
}

TEST(PartDrawInputsTest, TheOwnEnvironmentMapNeedsTheViewTheProgramAndACube)
{
    PartSurfaceInputs withCube;
    withCube.environmentMap = GpuTexture::MakeShared2D("part cube");
    const PartSurfaceInputs withoutCube;
    ShaderEffectSet on;
    on.Set(kEffectGlobalEnvironmentmapping);
    const ShaderEffectSet off;
    struct Case {
        const ShaderEffectSet* view;
        const ShaderEffectSet* active;
        const PartSurfaceInputs* surface;
        bool uses;
    };
    const Case cases[] = {
        {&on, &on, &withCube, true},     {&off, &on, &withCube, false},  {&on, &off, &withCube, false},
        {&on, &on, &withoutCube, false}, {&off, &off, &withCube, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(UsesOwnEnvironmentMap(*cases[i].view, *cases[i].active, *cases[i].surface), cases[i].uses) << i;
}

TEST(PartDrawInputsTest, SoftlyDisabledIrradianceIsTheNeutralBlock)
{
    SphericalHarmonicsLighting own {};
    // A non-zero vector in the middle of the block, so that returning the part's own values with
    // the effect set would be caught at index 4.
    own.vectors[4] = Vector4f {0.5f, 0.25f, 0.125f, 1.0f};
    ShaderEffectSet view;
    // Compares addresses: without the effect the part's own block is returned by reference, so it
    // must stay alive while the result is in use.
    EXPECT_EQ(&ChooseIrradiance(view, own), &own);
    view.Set(kEffectSoftDisableIrradiance);
    const SphericalHarmonicsLighting& chosen = ChooseIrradiance(view, own);
    for (int i = 0; i < 7; ++i) {
        const float w = i < 3 ? 1.0f : 0.0f;
        EXPECT_EQ(chosen.vectors[i].x, 0.0f) << i;
        EXPECT_EQ(chosen.vectors[i].y, 0.0f) << i;
        EXPECT_EQ(chosen.vectors[i].z, 0.0f) << i;
        EXPECT_EQ(chosen.vectors[i].w, w) << i;
    }
}

TEST(PartDrawInputsTest, ThePointLightListIsTheSquareUnderTheModelCutToItsRectangle)
{
    struct KeyCase {
        float x;
        float z;
        int32_t key;
    };
    // The key is the column plus 256 times the row, with squares 32,768 units wide. Column 3 and
    // row 2 give 3 + 2 * 256 = 515, and x = 32,767.5 still belongs to column 0.
    const KeyCase keys[] = {
        {0.0f, 0.0f, 0}, {32767.5f, 0.0f, 0}, {32768.0f, 0.0f, 1}, {3.0f * 32768.0f + 5.0f, 2.0f * 32768.0f + 1.0f, 515},
        {10.0f, 50.0f * 32768.0f, 50 << 8},
    };
    for (const KeyCase& test : keys)
        EXPECT_EQ(PointLightListKeyAt(test.x, test.z), test.key) << test.x << ", " << test.z;

    PointLightGridRecord list;
    // Square (1, 2) spans x 32,768 to 65,536 and z 65,536 to 98,304. The bounds lie 256 units
    // inside it on each side, which gives the 33,024, 65,792, 65,280 and 98,048 used below.
    list.SetClampBounds(1, 2);
    struct RectCase {
        float min[2];
        float max[2];
        std::array<float, 4> working;
    };
    const RectCase rects[] = {
        // Inside the square: the model's own rectangle.
        {{34000.0f, 66000.0f}, {35000.0f, 67000.0f}, {34000.0f, 66000.0f, 35000.0f, 67000.0f}},
        // Reaching past every side: the square's rectangle.
        {{0.0f, 0.0f}, {1.0e6f, 1.0e6f}, {33024.0f, 65792.0f, 65280.0f, 98048.0f}},
        // Over one corner.
        {{60000.0f, 60000.0f}, {70000.0f, 70000.0f}, {60000.0f, 65792.0f, 65280.0f, 70000.0f}},
    };
    for (const RectCase& test : rects) {
        const std::array<float, 4> working = PointLightWorkingRect(list.clampBounds, test.min, test.max);
        EXPECT_EQ(working, test.working) << test.min[0];
    }

    EXPECT_FALSE(HoldsLights(list));
    // A list whose light data is all zero counts as holding no lights; one non-zero value after it
    // is enough.
    list.lightData = {0.0f};
    EXPECT_FALSE(HoldsLights(list));
    list.lightData = {0.0f, 0.75f};
    EXPECT_TRUE(HoldsLights(list));
    // The data is emptied first, so the sphere alone makes the list count as holding lights.
    list.lightData.clear();
    list.lightSpheres.push_back({100.0f, 0.0f, 100.0f, 512.0f});
    EXPECT_TRUE(HoldsLights(list));
}

} // namespace
} // namespace hvn
