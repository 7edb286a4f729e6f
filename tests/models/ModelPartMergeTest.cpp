/*
 * Checks which model parts may be joined into one and in what order the parts are left.
 * MergeTestMesh describes a part, and the two Add helpers turn it into a mesh or quad part with
 * zero-filled arrays, so only sizes, ids, flags and draw ranges matter. The tests then either run
 * the merge and count the parts left, or ask CanMergeWith for its answer directly. Both ways use
 * the calling thread's packing atlas, which keeps materials from earlier simulations, so the merge
 * helper and the direct tests empty it first.
 */
#include "models/Model.h"
#include "models/ModelBatch.h"
#include "models/ModelPools.h"
#include "models/build/ModelBuildInput.h"
#include "models/build/ModelBuildJob.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureAtlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hvn::test {
namespace {

// One mesh of a merge test model: sizes, palettes, material state and draw ranges.
struct MergeTestMesh {
    uint32_t indices = 3;
    uint32_t vertices = 3;
    uint8_t boneSlots = 1;     // the palette size (next free slot)
    std::vector<uint16_t> boneIds {}; // the remap list's ids
    uint8_t labelSlots = 1;
    uint8_t billboardLabelSlots = 1; // quad parts only
    AlphaMode kind = AlphaMode::Opaque;
    uint32_t auxA = 0;
    uint64_t flags = 0;
    float paramA = 0.0f;
    uint8_t batchGroup = 0;
    std::vector<int32_t> materials {7};
    int sortKey = 0; // -1: no draw ranges
    uint64_t quadKeyA = 0;
};

// Gives the first material the whole span and each later one an empty span at the end. With 6
// indices and materials 7 and 8 the index ranges are {0, 6} and {6, 6}, so the last range still
// ends where the part ends.
void FillPartMergeRanges(Vector<DrawRange>& ranges, const MergeTestMesh& shape, uint32_t indexEnd, uint32_t vertexEnd)
{
    if (shape.sortKey < 0)
        return;
    for (size_t i = 0; i < shape.materials.size(); ++i) {
        DrawRange& range = ranges.EmplaceBack();
        range.sortKey = uint8_t(shape.sortKey);
        range.materialId = shape.materials[i];
        range.secondMaterialId = shape.materials[i];
        // The whole part in its first range; the others are empty.
        range.indexRanges[0] = {i == 0 ? 0u : indexEnd, indexEnd};
        range.vertexRange = {i == 0 ? 0u : vertexEnd, vertexEnd};
    }
}

// Pairs each id with its position plus one: ids 26 and 27 are mapped to 1 and 2. An empty list
// leaves the map empty, which the palette cases use to make slot counts add up with nothing
// shared.
void FillPartMergeBones(BoneMap& map, const std::vector<uint16_t>& ids)
{
    for (size_t i = 0; i < ids.size(); ++i)
        map.entries.PushBack(BoneMapEntry {ids[i], uint16_t(i + 1)});
}

// The pool makes the part and the model's list holds only a handle to it, so the returned
// reference does not point into the list's own storage. Only level 0 gets indices.
MeshPart& AddPartMergeMesh(Model& model, const MergeTestMesh& shape)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshPart& part = *model.meshParts.Back();
    MeshGeometry& g = *part.geometry;
    g.indexLists[0].AppendZeros(shape.indices);
    g.attributes.AppendZeros(shape.vertices);
    g.positions.AppendZeros(shape.vertices);
    g.faceColours.AppendZeros(shape.indices / 3);
    g.faceAlphas.AppendZeros(shape.indices / 3);
    g.boneSlotCount = shape.boneSlots;
    g.labelSlotCount = shape.labelSlots;
    g.batchGroup = shape.batchGroup;
    FillPartMergeBones(g.boneMap, shape.boneIds);
    part.renderData.alphaMode = shape.kind;
    part.renderData.auxA = shape.auxA;
    part.renderData.flags = shape.flags;
    part.renderData.paramA = shape.paramA;
    FillPartMergeRanges(part.drawRanges, shape, shape.indices, shape.vertices);
    return part;
}

// Leaves out boneIds, auxA, paramA and batchGroup, so a case that sets one of those changes
// nothing in a quad part.
QuadBatchPart& AddPartMergeQuad(Model& model, const MergeTestMesh& shape)
{
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadBatchPart& part = *model.quadParts.Back();
    if (!part.geometry)
        part.geometry = QuadGeometryPool::Create();
    QuadGeometry& g = *part.geometry;
    g.indices.AppendZeros(shape.indices);
    g.vertices.AppendZeros(shape.vertices);
    g.boneSlotCount = shape.boneSlots;
    g.labelSlotCount = shape.labelSlots;
    g.billboardLabelSlotCount = shape.billboardLabelSlots;
    part.renderData.alphaMode = shape.kind;
    part.renderData.flags = shape.flags;
    part.quadKeyA = shape.quadKeyA;
    FillPartMergeRanges(part.drawRanges, shape, shape.indices, shape.vertices);
    return part;
}

// Consecutive ids make an overlap easy to set: (0, 30) ends at 29 and (26, 30) starts at 26, so
// the two lists share 26 to 29, four ids.
std::vector<uint16_t> PartMergeIds(uint16_t first, uint16_t count)
{
    std::vector<uint16_t> ids;
    for (uint16_t i = 0; i < count; ++i)
        ids.push_back(uint16_t(first + i));
    return ids;
}

// Lists meant to be disjoint start where the other one ends: (0, 700) covers 0 to 699 and (700,
// 645) covers 700 to 1,344, together 1,345 different materials.
std::vector<int32_t> PartMergeMaterials(int32_t first, int32_t count)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

// Runs the merge with texture-less requests on a fresh packing atlas.
void MergeWithFreshAtlas(Model& model)
{
    const BatchAtlasSettings settings;
    // The atlas belongs to the thread and not to the model, so materials packed for an earlier
    // case would take up room in this one.
    TextureAtlas::GetThreadPackingAtlas(settings.config, AtlasKind::Default, false).EmptyForPacking();
    model.MergeParts(settings, false);
}

struct PartMergeCase {
    std::string name;
    MergeTestMesh first;
    MergeTestMesh second;
    bool merges;
};

MergeTestMesh WithIndices(uint32_t n)
{
    MergeTestMesh shape;
    shape.indices = n;
    return shape;
}

MergeTestMesh WithLabels(uint8_t n)
{
    MergeTestMesh shape;
    shape.labelSlots = n;
    return shape;
}

MergeTestMesh WithBones(uint8_t palette, std::vector<uint16_t> ids)
{
    MergeTestMesh shape;
    shape.boneSlots = palette;
    shape.boneIds = std::move(ids);
    return shape;
}

// Many cases sit on either side of a limit. 40,000 + 25,535 indices make 65,535 and merge, one
// more does not; labels stop at 32. Two palettes of 30 need 56 slots when they share four ids and
// 57 when they share three, and 56 still merges. Where an id list is empty nothing can be shared,
// so 30 + 30 counts as 60.
TEST(ModelPartMerge, TwoMeshPartsMergeWithinTheShaderLimits)
{
    MergeTestMesh flagged;
    flagged.flags = 0x80;
    MergeTestMesh otherFlag;
    otherFlag.flags = 0x4; // not a bit the merge compares
    MergeTestMesh nan;
    // NaN is unequal to everything under ==, yet this part is expected to merge with one holding
    // 0.5. A plain equality test in the merge would fail this case.
    nan.paramA = std::numeric_limits<float>::quiet_NaN();
    MergeTestMesh half;
    half.paramA = 0.5f;
    MergeTestMesh tagged;
    tagged.batchGroup = 3;
    MergeTestMesh valueA;
    valueA.auxA = 9;
    const std::vector<PartMergeCase> cases = {
        {"indices 40,000 + 25,535", WithIndices(40000), WithIndices(25535), true},
        {"indices 40,000 + 25,536", WithIndices(40000), WithIndices(25536), false},
        {"labels 16 + 16", WithLabels(16), WithLabels(16), true},
        {"labels 17 + 16", WithLabels(17), WithLabels(16), false},
        {"palettes 30 + 30 sharing 4 ids", WithBones(30, PartMergeIds(0, 30)), WithBones(30, PartMergeIds(26, 30)), true},
        {"palettes 30 + 30 sharing 3 ids", WithBones(30, PartMergeIds(0, 30)), WithBones(30, PartMergeIds(27, 30)), false},
        {"palettes summing to 56 without lists", WithBones(28, {}), WithBones(28, {}), true},
        {"palettes above 56 with one list empty", WithBones(30, PartMergeIds(0, 30)), WithBones(30, {}), false},
        {"flag 0x80 on one side", flagged, MergeTestMesh {}, false},
        {"flag 0x4 on one side", otherFlag, MergeTestMesh {}, true},
        {"a NaN float matches", nan, half, true},
        {"floats differ", MergeTestMesh {}, half, false},
        {"geometry tags differ", tagged, MergeTestMesh {}, false},
        {"material values differ", valueA, MergeTestMesh {}, false},
        {"materials past one atlas page", {.materials = PartMergeMaterials(0, 700)},
         {.materials = PartMergeMaterials(700, 645)}, false},
        {"materials filling one atlas page", {.materials = PartMergeMaterials(0, 700)},
         {.materials = PartMergeMaterials(700, 644)}, true},
    };
    for (const PartMergeCase& c : cases) {
        Model model;
        AddPartMergeMesh(model, c.first);
        AddPartMergeMesh(model, c.second);
        MergeWithFreshAtlas(model);
        // A wrong count ends the whole test here, so the sizes below are read only from a part
        // that really is the merged one.
        ASSERT_EQ(model.meshParts.Size(), c.merges ? 1u : 2u) << c.name;
        if (c.merges) {
            const MeshGeometry& g = *model.meshParts[0]->geometry;
            EXPECT_EQ(g.indexLists[0].Size(), size_t(c.first.indices + c.second.indices)) << c.name;
            EXPECT_EQ(g.attributes.Size(), size_t(c.first.vertices + c.second.vertices)) << c.name;
        }
    }
}

TEST(ModelPartMerge, PartsSortByKindThenOrderByteWithRangelessPartsFirst)
{
    Model model;
    // Every part a separate material, so nothing merges.
    AddPartMergeMesh(model, {.kind = AlphaMode::Blend, .auxA = 1, .sortKey = 0});
    AddPartMergeMesh(model, {.kind = AlphaMode::Opaque, .auxA = 2, .sortKey = 5});
    AddPartMergeMesh(model, {.kind = AlphaMode::AlphaTest, .auxA = 3, .sortKey = 1});
    AddPartMergeMesh(model, {.kind = AlphaMode::Opaque, .auxA = 4, .sortKey = 2});
    AddPartMergeMesh(model, {.kind = AlphaMode::Opaque, .auxA = 5, .sortKey = -1});
    MergeWithFreshAtlas(model);
    std::vector<uint32_t> order;
    for (const MeshPartRef& merged : model.meshParts)
        order.push_back(merged->renderData.auxA);
    // Opaque parts come first: 5 without ranges, then 4 with key 2 and 2 with key 5. The
    // alpha-tested part 3 follows, and the blended part 1 is last although its key is 0, since the
    // kind is compared before the key.
    EXPECT_EQ(order, (std::vector<uint32_t> {5, 4, 2, 3, 1}));
}

// The first and third parts share a material and the second does not. Opaque parts are joined
// across the second, leaving two. Blended parts all stay, because blending depends on draw order
// and drawing the third before the second could change the picture.
TEST(ModelPartMerge, ABlendedPartStopsAtAnotherMaterialWhileOtherKindsLookFurther)
{
    for (const AlphaMode kind : {AlphaMode::Blend, AlphaMode::Opaque}) {
        Model model;
        AddPartMergeMesh(model, {.kind = kind, .auxA = 1, .sortKey = 0});
        AddPartMergeMesh(model, {.kind = kind, .auxA = 2, .sortKey = 1});
        AddPartMergeMesh(model, {.kind = kind, .auxA = 1, .sortKey = 2});
        MergeWithFreshAtlas(model);
        EXPECT_EQ(model.meshParts.Size(), kind == AlphaMode::Blend ? 3u : 2u) << int(kind);
    }
}

// A joined part must be able to take the next one too: 6 + 6 + 6 indices have to end in a single
// list of 18. The quad batches go through the same call, where quadKeyA = 5 keeps the third one
// apart.
TEST(ModelPartMerge, ThreeCompatiblePartsInARowEndAsOne)
{
    Model model;
    for (int i = 0; i < 3; ++i)
        AddPartMergeMesh(model, {.indices = 6, .vertices = 4, .sortKey = i});
    AddPartMergeQuad(model, {.indices = 6, .vertices = 4});
    AddPartMergeQuad(model, {.indices = 6, .vertices = 4});
    AddPartMergeQuad(model, {.indices = 6, .vertices = 4, .quadKeyA = 5});
    MergeWithFreshAtlas(model);
    ASSERT_EQ(model.meshParts.Size(), 1u);
    EXPECT_EQ(model.meshParts[0]->geometry->indexLists[0].Size(), 18u);
    // The merged part's ranges follow one another (equal keys extend the last).
    const Vector<DrawRange>& ranges = model.meshParts[0]->drawRanges;
    ASSERT_FALSE(ranges.IsEmpty());
    EXPECT_EQ(ranges[ranges.Size() - 1].indexRanges[0].end, 18u);
    // Two of the quad batches share their material; the third keeps its own.
    ASSERT_EQ(model.quadParts.Size(), 2u);
    // Checking the sum keeps the test independent of which of the two batches comes first.
    EXPECT_EQ(model.quadParts[0]->geometry->indices.Size() + model.quadParts[1]->geometry->indices.Size(), 18u);
}

TEST(ModelPartMerge, AMergeTheGeometryRefusesKeepsBothParts)
{
    Model model;
    // 60,000 vertices each: the indices fit, the vertices would pass 16-bit reach.
    AddPartMergeMesh(model, {.indices = 3, .vertices = 60000});
    AddPartMergeMesh(model, {.indices = 3, .vertices = 60000});
    MergeWithFreshAtlas(model);
    ASSERT_EQ(model.meshParts.Size(), 2u);
    // A refusal must not leave a half-done merge: the first part still has its own 60,000
    // vertices, not the 120,000 of both.
    EXPECT_EQ(model.meshParts[0]->geometry->attributes.Size(), 60000u);
}

struct QuadMergeCase {
    std::string name;
    MergeTestMesh first;
    MergeTestMesh second;
    // This flag alone turns on the index check. The bone check needs checkLimits as well: 30 + 27
    // is accepted when either flag is off.
    bool checkGeometry;
    bool checkLimits;
    QuadMergeCheck expected;
};

TEST(ModelPartMerge, QuadBatchesAnswerTheFirstLimitTheyPass)
{
    // When several limits are passed, the first one checked is the answer: 57 bones and 33 labels
    // together report bones. The quad helper gives no id lists, so bone slots simply add up.
    const std::vector<QuadMergeCase> cases = {
        {"indices 40,000 + 25,535", {.indices = 40000}, {.indices = 25535}, true, true, QuadMergeCheck::Mergeable},
        {"indices 40,000 + 25,536", {.indices = 40000}, {.indices = 25536}, true, true, QuadMergeCheck::TooManyIndices},
        {"indices unchecked", {.indices = 40000}, {.indices = 25536}, false, true, QuadMergeCheck::Mergeable},
        {"bones 30 + 27", {.boneSlots = 30}, {.boneSlots = 27}, true, true, QuadMergeCheck::TooManyBones},
        {"bones without the limits", {.boneSlots = 30}, {.boneSlots = 27}, true, false, QuadMergeCheck::Mergeable},
        {"limits set without geometry", {.boneSlots = 30}, {.boneSlots = 27}, false, true, QuadMergeCheck::Mergeable},
        {"labels 16 + 16", {.labelSlots = 16}, {.labelSlots = 16}, true, true, QuadMergeCheck::Mergeable},
        {"labels 17 + 16", {.labelSlots = 17}, {.labelSlots = 16}, true, true, QuadMergeCheck::TooManyLabels},
        {"billboard labels 5 + 6", {.billboardLabelSlots = 5}, {.billboardLabelSlots = 6}, true, true,
         QuadMergeCheck::TooManyBillboardLabels},
        {"bones before labels", {.boneSlots = 30, .labelSlots = 17}, {.boneSlots = 27, .labelSlots = 16}, true, true,
         QuadMergeCheck::TooManyBones},
        {"1,345 materials", {.materials = PartMergeMaterials(0, 700)}, {.materials = PartMergeMaterials(700, 645)},
         true, true, QuadMergeCheck::SeparateAtlasPages},
        {"1,344 materials", {.materials = PartMergeMaterials(0, 700)}, {.materials = PartMergeMaterials(700, 644)},
         true, true, QuadMergeCheck::Mergeable},
    };
    const BatchAtlasSettings settings;
    TextureAtlas& packing = TextureAtlas::GetThreadPackingAtlas(settings.config, AtlasKind::Default, false);
    for (const QuadMergeCase& c : cases) {
        packing.EmptyForPacking();
        Model model;
        const QuadBatchPart& a = AddPartMergeQuad(model, c.first);
        const QuadBatchPart& b = AddPartMergeQuad(model, c.second);
        EXPECT_EQ(a.CanMergeWith(b, c.checkGeometry, c.checkLimits, packing, settings), c.expected) << c.name;
    }
}

// The estimate answers a short list without touching the packing atlas; a list of 1,344 goes
// to the packing simulation, which leaves its materials in the atlas.
TEST(ModelPartMerge, OnlyLongListsArePackedIntoTheThreadsAtlas)
{
    const BatchAtlasSettings settings;
    TextureAtlas& packing = TextureAtlas::GetThreadPackingAtlas(settings.config, AtlasKind::Default, false);
    packing.EmptyForPacking();
    Model model;
    const QuadBatchPart& a = AddPartMergeQuad(model, {.materials = PartMergeMaterials(0, 700)});
    const QuadBatchPart& shortList = AddPartMergeQuad(model, {.materials = PartMergeMaterials(700, 10)});
    const QuadBatchPart& longList = AddPartMergeQuad(model, {.materials = PartMergeMaterials(700, 644)});
    // The short list has to be asked about first. The long one fills the atlas, after which
    // material 0 would be found whatever the short one did.
    ASSERT_EQ(a.CanMergeWith(shortList, true, true, packing, settings), QuadMergeCheck::Mergeable);
    EXPECT_EQ(packing.FindMaterial(0), nullptr);
    ASSERT_EQ(a.CanMergeWith(longList, true, true, packing, settings), QuadMergeCheck::Mergeable);
    EXPECT_NE(packing.FindMaterial(0), nullptr);
    // 1,343 is the last id, 700 + 644 - 1, so both ends of the joined list are looked up.
    EXPECT_NE(packing.FindMaterial(1343), nullptr);
}

// The build job merges the target's parts only when its input asks for it.
TEST(ModelPartMerge, TheBuildJobMergesOnlyWhenAsked)
{
    MaterialTable table;
    for (const uint8_t merge : {uint8_t(0), uint8_t(1)}) {
        Model target;
        // Three parts that differ only in sortKey are compatible, so a merge that runs leaves one
        // part and a merge that is skipped leaves three.
        for (int i = 0; i < 3; ++i)
            AddPartMergeMesh(target, {.sortKey = i});
        ByteBufferList none;
        SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(none), merge, 2, SharedPtr<Model>());
        input->materialTable = &table;
        (void)ModelBuildJob::FinishTarget(target, *input);
        EXPECT_EQ(target.meshParts.Size(), merge != 0 ? 1u : 3u) << int(merge);
    }
}

} // namespace
} // namespace hvn::test
