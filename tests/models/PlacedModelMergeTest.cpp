/*
 * Checks how placed objects become one drawable model: the angle and offset a shape gives, the
 * normals neighbouring parts share, and the job that copies, places and merges templates. Small
 * helpers build one-triangle and one-quad templates and tile records by hand, so expected
 * positions, normals and keys can be worked out on paper. The job tests fill a PlacedModelSet with
 * templates and records, run Execute, and only then read Result. Most tests loop over a table of
 * cases, with expected values stored beside the inputs.
 */
#include "core/PlacementAngle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/QuadBatchPart.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/NormalWeld.h"
#include "models/placed/PlacedModelBuildJob.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

using Normal = std::array<int8_t, 3>;
using Point = std::array<float, 3>;

// Inputs of ComputePlacementAngle, followed by the angle in radians and the whole-number offsets
// it must give. An offset is scaled by the axis it lies along: the straight decoration with one
// quarter turn moves along -z, so scaleZ 2 makes its 65 into -130 while scaleX plays no part.
struct AngleCase {
    std::string name;
    uint8_t shape;
    uint8_t rotation;
    int32_t decorOffset;
    bool decorOffsetFlag;
    float scaleX;
    float scaleZ;
    float angle;
    int32_t offsetX;
    int32_t offsetZ;
};

TEST(PlacementAngleTest, AnglesAndOffsetsFollowTheShape)
{
    // A quarter turn and an eighth of a turn in radians; the expected angles are sums of these.
    constexpr float q = 1.5707964f;
    constexpr float e = 0.7853982f;
    // Shape selects the rule, rotation the direction. With decorOffset 9 the straight decoration
    // steps 10 per unit of scale, so scaleX 3 gives 30. Rotation 7 has low bits 3, hence three
    // quarter turns and an offset towards +z, opposite to rotation 1.
    const std::vector<AngleCase> cases = {
        {"plain object keeps its quarter turns", 10, 2, 0, false, 1, 1, 2 * q, 0, 0},
        {"diagonal wall adds an eighth", 11, 1, 0, false, 1, 1, q + e, 0, 0},
        {"straight decoration stands 65 off", 5, 1, 0, false, 1, 2, q, 0, -130},
        {"straight decoration at its own distance", 5, 0, 9, false, 3, 1, 0, 30, 0},
        // 0.707 x 256 = 180.992: corner (33, -33) plus the diagonal step (180, -180).
        {"corner decoration", 6, 0, 0, false, 1, 1, e, 213, -213},
        // Half a turn first: cos = -1, so the diagonal step is (-180, 180).
        {"far corner decoration", 7, 0, 0, false, 1, 1, 3.1415927f + e, -180, 180},
        {"forced offset, halved", 4, 1, 10, true, 1, 1, q, -6, -6},
        {"forced offset not taken without the flag", 4, 1, 10, false, 1, 1, q, 0, 0},
        {"a turn byte past 3 uses its low bits", 5, 7, 0, false, 1, 1, 3 * q, 0, 65},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlacementAngle a =
            ComputePlacementAngle(c.shape, c.rotation, c.decorOffset, c.decorOffsetFlag, c.scaleX, c.scaleZ);
        // The largest angle is about 4.71, where neighbouring floats lie roughly 5e-7 apart, so
        // this tolerance allows about two float steps. The offsets are integers and must match
        // exactly.
        EXPECT_NEAR(a.angle, c.angle, 1e-6f);
        EXPECT_EQ(a.offsetX, c.offsetX);
        EXPECT_EQ(a.offsetZ, c.offsetZ);
    }
}

// A mesh part of the given triangles (three corners each) with the given normals, in a part
// that may be welded.
MeshPartRef WeldPart(Model& model, const std::vector<Point>& corners, const std::vector<Normal>& normals,
                     uint8_t batchGroup = 1, uint8_t noRenderData = 0)
{
    MeshPartRef weldPart = MeshPartPool::Create(&model, 1);
    MeshGeometry& g = *weldPart->geometry;
    // The defaults, group 1 with render data, are what lets a part take part in welding; the weld
    // cases change one of the two at a time to shut a part out.
    g.batchGroup = batchGroup;
    g.noRenderData = noRenderData;
    // Needs at least as many normals as corners, since both are read with the same index. Corners
    // are not shared between triangles: each gets its own vertex and an index equal to its place
    // in the list, which must fit in 16 bits.
    for (size_t i = 0; i < corners.size(); ++i) {
        g.positions.PushBack(VertexPosition {corners[i][0], corners[i][1], corners[i][2], 0, 0, {0, 0}});
        VertexAttributes& a = g.attributes.EmplaceBack();
        // Gives the fields not set below their default values, whatever EmplaceBack leaves in the
        // new element.
        a = VertexAttributes {};
        a.normal[0] = normals[i][0];
        a.normal[1] = normals[i][1];
        a.normal[2] = normals[i][2];
        g.indexLists[0].PushBack(uint16_t(i));
    }
    return weldPart;
}

// Copies the three bytes into an array so that one comparison covers the whole normal. The vertex
// number is the corner's place in the list given to WeldPart, which welding must not reorder.
Normal NormalOf(const Model& model, size_t part, size_t vertex)
{
    const int8_t* n = model.meshParts[part]->geometry->attributes[vertex].normal;
    return {n[0], n[1], n[2]};
}

// Two triangles in two parts sharing the corner (0, 0, 0) and, in some cases, a second corner.
// The unit average of (1, 0, 0) and (0, 1, 0) is 0.70710677 each, 89 as a truncated byte; of
// (1, 0, 0), (0, 1, 0) and (0, 0, 1) it is 0.57735026, 73.
TEST(NormalWeldTest, CoincidingVerticesShareTheirAverageNormal)
{
    const Point o {0, 0, 0};
    // The normals of both triangles, the two fields that decide whether the second part is welded,
    // and the normals expected afterwards at the shared corner in either part. The positions are
    // the same for all cases and are set in the loop.
    struct Case {
        std::string name;
        std::vector<Normal> first;
        std::vector<Normal> second;
        uint8_t secondBatchGroup;
        uint8_t secondNoRenderData;
        Normal firstCorner;
        Normal secondCorner;
    };
    // A full-length normal is 127 here, so 0.7071 x 127 = 89.8 is cut to 89, where rounding would
    // give 90. In the flat case the first triangle has three equal normals: it stays as it was,
    // yet its (0, 1, 0) still enters the average of the other part. Opposite normals sum to zero,
    // which has no direction to normalise, so both stay.
    const std::vector<Case> cases = {
        {"two parts", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}}, {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 1, 0,
         {89, 89, 0}, {89, 89, 0}},
        {"a flat triangle keeps its normals but counts",
         {{0, 127, 0}, {0, 127, 0}, {0, 127, 0}}, {{127, 0, 0}, {0, 0, 127}, {0, 0, 127}}, 1, 0,
         {0, 127, 0}, {89, 89, 0}},
        {"cancelling normals stay", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}}, {{-127, 0, 0}, {0, 127, 0}, {0, 0, 127}},
         1, 0, {127, 0, 0}, {-127, 0, 0}},
        {"a part outside the batch groups is left out", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}},
         {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 0, 0, {127, 0, 0}, {0, 127, 0}},
        {"a part without render data is left out", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}},
         {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 1, 1, {127, 0, 0}, {0, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        // The second triangle points to the negative side of both axes, so the origin is the only
        // position the two parts have in common.
        model.meshParts.PushBack(WeldPart(model, {o, {512, 0, 0}, {0, 0, 512}}, c.first));
        model.meshParts.PushBack(
            WeldPart(model, {o, {-512, 0, 0}, {0, 0, -512}}, c.second, c.secondBatchGroup, c.secondNoRenderData));
        WeldBatchNormals(model);
        EXPECT_EQ(NormalOf(model, 0, 0), c.firstCorner);
        EXPECT_EQ(NormalOf(model, 1, 0), c.secondCorner);
        // Lone corners keep their normals.
        EXPECT_EQ(NormalOf(model, 0, 1), c.first[1]);
        EXPECT_EQ(NormalOf(model, 1, 2), c.second[2]);
    }

    // Three normals at one point, two of them in one part, and positions that must match
    // exactly: a corner 0.001 away is not welded.
    Model model;
    // Corners 0 and 5 of this part and corner 0 of the next lie at the origin, with normals along
    // x, y and z; the average is taken over vertices, not parts. Neither triangle here has three
    // equal normals, as that would exempt it from being changed. Corner 3 starts the second
    // triangle and is the one lying 0.001 away.
    model.meshParts.PushBack(
        WeldPart(model, {o, {512, 0, 0}, {0, 0, 512}, {0.001f, 0, 0}, {0, 64, 0}, o},
                 {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}, {0, 0, -127}, {0, 127, 0}, {0, 127, 0}}));
    model.meshParts.PushBack(WeldPart(model, {o, {-512, 0, 0}, {0, 0, -512}}, {{0, 0, 127}, {127, 0, 0}, {0, 127, 0}}));
    WeldBatchNormals(model);
    EXPECT_EQ(NormalOf(model, 0, 0), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 0, 5), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 1, 0), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 0, 3), (Normal {0, 0, -127}));
}

// Each coordinate times its multiplier, rounded to a float (3 x 83492792 becomes 250478368),
// truncated, exclusive-ored.
TEST(NormalWeldTest, PositionHash)
{
    // The origin hashes to zero, so no constant is mixed in besides the multipliers.
    EXPECT_EQ(WeldPositionHash(0, 0, 0), 0u);
    EXPECT_EQ(WeldPositionHash(1, 0, 0), 73856096u);
    // The exact product 3 x 83492792 is 250478376, but floats of that size are 16 apart. It falls
    // midway between two of them and goes to the even one, 250478368. Doing the multiplication in
    // double or integer arithmetic would give another hash.
    EXPECT_EQ(WeldPositionHash(1, 2, 3), uint64_t(73856096 ^ 38699304 ^ 250478368));
    // -1 x 19349652 truncates to -19349652, whose 64-bit pattern is kept.
    EXPECT_EQ(WeldPositionHash(0, -1, 0), uint64_t(int64_t(-19349652)));
    // The multiplication comes before the truncation; cutting 0.5 to an integer first would give
    // 0.
    EXPECT_EQ(WeldPositionHash(0.5f, 0, 0), 36928048u);
    // A NaN coordinate adds nothing: the result is the z term alone.
    EXPECT_EQ(WeldPositionHash(NAN, 0, 1), 83492792u);
}

// A template of one triangle: corner 0 at (100, 10, 50) with normal (100, 20, -60), drawn with
// material 5 under model id 77.
SharedPtr<Model> TriangleTemplate()
{
    SharedPtr<Model> model = MakePooledModel();
    // The job accepts templates in this state, and the merged model is expected to end in it too;
    // a Finalised template would be skipped.
    model->state = ModelState::AtlasMaterialBuilt;
    model->modelId = 77;
    // The normal of corner 0 is deliberately shorter than 127, about 118. If placing a copy
    // normalised it again, 100 would become 107 and the exact comparisons would fail. The three
    // normals also differ, so the triangle does not count as flat when welding.
    model->meshParts.PushBack(WeldPart(*model, {{100, 10, 50}, {0, 0, 0}, {0, 20, 0}},
                                       {{100, 20, -60}, {0, 127, 0}, {0, 0, 127}}));
    DrawRange& range = model->meshParts[0]->drawRanges.EmplaceBack();
    // A copy must carry its instance key here instead of 77, while the template itself keeps 77.
    range.modelId = 77;
    range.materialId = 5;
    range.indexRanges[0] = {0, 3};
    range.vertexRange = {0, 3};
    return model;
}

// A template of one quad.
SharedPtr<Model> QuadTemplate()
{
    SharedPtr<Model> model = MakePooledModel();
    model->state = ModelState::AtlasMaterialBuilt;
    model->modelId = 78;
    model->quadParts.PushBack(QuadBatchPartPool::Create(model.Get(), 1));
    QuadBatchPart& part = *model->quadParts[0];
    for (int i = 0; i < 4; ++i) {
        QuadVertex& v = part.geometry->vertices.EmplaceBack();
        v = QuadVertex {};
        v.centreY = 30.0f;
        v.cornerX = i < 2 ? -8.0f : 8.0f;
    }
    // Two triangles sharing the edge between vertices 1 and 2. The list starts with the lowest
    // vertex and ends with the highest, which lets the merge test check both ends of a copied
    // quad.
    for (uint16_t index : {0, 1, 2, 2, 1, 3})
        part.geometry->indices.PushBack(index);
    DrawRange& range = part.drawRanges.EmplaceBack();
    range.modelId = 78;
    range.materialId = 5;
    range.secondMaterialId = 5;
    range.indexRanges[0] = {0, 6};
    range.vertexRange = {0, 4};
    return model;
}

// Places a record at the centre of its tile, with 512 units to a tile: tile 2 gives 2 x 512 + 256
// = 1280. Fields not set here keep the record's own defaults, and callers change what they need on
// the returned copy.
PlacedModelRecord OnTile(int8_t x, int8_t z)
{
    PlacedModelRecord record;
    record.objectId = 1;
    record.tileX = x;
    record.tileZ = z;
    record.localX = x * 512 + 256;
    record.localZ = z * 512 + 256;
    return record;
}

// Adds a template only if the record's key has none yet, so for records with equal keys the first
// model given wins and later ones are ignored.
void AddTemplateFor(PlacedModelSet& set, const PlacedModelRecord& record, const SharedPtr<Model>& model)
{
    if (set.templates.count(record.TemplateKey()) == 0)
        set.templates[record.TemplateKey()] = PlacedModelTemplate::FromModel(record.TemplateKey(), model);
}

// One record to place and where it must end up. A case whose turn is not a multiple of a quarter
// leaves checkNormal false, because its normal would depend on rounding.
struct PlaceCase {
    std::string name;
    int8_t tileX;
    int8_t tileZ;
    uint8_t shape;
    uint8_t rotation;
    std::array<float, 12> placement;
    int16_t height;
    int16_t modelOffsetY;
    int32_t contourMode;
    uint8_t noContour;
    uint8_t lightOnly;
    int32_t lightKind;
    // Where the template's corner 0 ends up, and its normal when the turn is exact.
    Point corner;
    bool checkNormal;
    Normal normal;
};

// No turn, no shift and unit scale: elements 0 to 3 are the orientation as a quaternion with w
// last, 4 to 6 the translation, and 8 to 10 the scale.
constexpr std::array<float, 12> kPlain {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0};

// Every member of a group is copied, keyed with the batched bit, scaled, turned, fitted, moved
// and merged into one model: corner 0 of each copy is found again (within one packing step) in
// the draw range that carries the copy's key.
TEST(PlacedModelBuildTest, CopiesArePlacedKeyedAndMerged)
{
    // In the orientation case the quaternion (0, 1, 0, 0) is half a turn about y, taking (100, 10,
    // 50) to (-100, 10, -50). Tile (4, 2) is centred on (2304, 1280), so x = 2304 - 100 + 10 =
    // 2214 and z = 1280 - 50 - 20 = 1210. Height adds 10 + 1.5 + 40 + 5 = 56.5.
    const std::vector<PlaceCase> cases = {
        {"unturned", 0, 0, 10, 0, kPlain, 0, 0, 0, 0, 0, 0, {356, 10, 306}, true, {100, 20, -60}},
        {"half turn negates x and z", 2, 0, 10, 2, kPlain, 0, 0, 0, 0, 0, 0, {1180, 10, 206}, true, {-100, 20, 60}},
        {"quarter turn", 0, 2, 10, 1, kPlain, 0, 0, 0, 0, 0, 0, {306, 10, 1180}, true, {-60, 20, -100}},
        // Scaled to (100, 10, 100), turned to (100, 10, -100), stood off by -65 x 2 in z.
        {"straight decoration", 2, 2, 5, 1, {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 2, 0}, 0, 0, 0, 0, 0, 0, {1380, 10, 1050},
         true, {-60, 20, -100}},
        // Three eighths of a turn: x' = x cos a + z sin a, z' = z cos a - x sin a.
        {"diagonal wall", 4, 0, 11, 1, kPlain, 0, 0, 0, 0, 0, 0, {2304 - 35.355f, 10, 256 - 106.066f}, false, {}},
        {"orientation, translation and heights", 4, 2, 10, 0, {0, 1, 0, 0, 10, 1.5f, -20, 0, 1, 1, 1, 0}, 40, 5, 0, 0,
         0, 0, {2214, 56.5f, 1210}, false, {}},
        {"ground added", 0, 4, 10, 0, kPlain, 0, 0, 1, 0, 0, 0, {356, 110, 2304 + 50}, true, {100, 20, -60}},
        {"ground refused by its flag", 2, 4, 10, 0, kPlain, 0, 0, 1, 1, 0, 0, {1380, 10, 2354}, true, {100, 20, -60}},
        {"light-only object without a light", 4, 4, 10, 0, kPlain, 0, 0, 0, 0, 1, 0, {}, false, {}},
        {"light-only object with its light", 6, 0, 10, 0, kPlain, 0, 0, 0, 0, 1, 1, {3428, 10, 306}, true,
         {100, 20, -60}},
    };
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    SharedPtr<Model> triangle = TriangleTemplate();
    // One row of a level ground at height 100. With equal heights throughout, the expected rise is
    // 100 wherever in the grid a vertex is sampled.
    const std::vector<int32_t> flat(4, 100);
    for (const PlaceCase& c : cases) {
        PlacedModelRecord record = OnTile(c.tileX, c.tileZ);
        record.shape = c.shape;
        record.rotation = c.rotation;
        record.placement = c.placement;
        record.height = c.height;
        record.modelOffsetY = c.modelOffsetY;
        record.contourMode = c.contourMode;
        record.noContour = c.noContour;
        record.lightOnly = c.lightOnly;
        record.lightKind = c.lightKind;
        // The case that refuses the ground is given it as well, so that only its noContour flag
        // can keep the height at 10.
        if (c.contourMode != 0)
            record.ground.assign(4, flat);
        AddTemplateFor(*set, record, triangle);
        set->records.push_back(record);
    }

    PlacedModelBuildJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    SharedPtr<PlacedModelBatchResult> result = job.Result();
    // The records differ in tile, shape and rotation, yet still have to land in a single group.
    ASSERT_EQ(result->groups.size(), 1u);
    ASSERT_EQ(result->mergedBatches.size(), 1u);
    const PlacedModelMergedBatch& batch = result->mergedBatches[0];
    ASSERT_TRUE(batch.model);
    const Model& merged = *batch.model;
    EXPECT_EQ(batch.unmergedParts, 0u);
    EXPECT_EQ(batch.unblendedGeometry, 1);
    EXPECT_EQ(batch.blendedGeometry, 0);
    EXPECT_EQ(merged.state, ModelState::AtlasMaterialBuilt);
    ASSERT_EQ(merged.meshParts.Size(), 1u);
    const MeshPart& part = *merged.meshParts[0];
    const MeshGeometry& g = *part.geometry;
    // The merge leaves positions only in packed form, as integers to be multiplied by
    // positionScale.
    EXPECT_TRUE(g.positions.IsEmpty());
    // One case is light-only without a light and gives no copy, so ten cases leave nine triangles,
    // 27 vertices.
    ASSERT_EQ(g.packedPositions.Size(), 3u * (cases.size() - 1));
    ASSERT_EQ(g.attributes.Size(), g.packedPositions.Size());
    // The copies share a material but not a key, so their draw ranges must stay apart.
    EXPECT_EQ(part.drawRanges.Size(), cases.size() - 1);

    size_t placed = 0;
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Tile x starts at bit 3, tile z at bit 9, rotation at bit 15 and shape at bit 17;
        // 0x800000 is the batched bit. The half turn on tile (2, 0) gives 1 + 16 + 65536 + 1310720
        // + 8388608 = 9764881. A tile coordinate above 63 would run into the next field.
        const int32_t key = 1 | c.tileX << 3 | c.tileZ << 9 | c.rotation << 15 | c.shape << 17 | 0x800000;
        const DrawRange* found = nullptr;
        for (const DrawRange& range : part.drawRanges) {
            if (range.modelId == key)
                found = &range;
        }
        // A skipped record leaves no draw range and no instance, so placed is not advanced here
        // and falls behind the case index from this point on.
        if (c.lightOnly != 0 && c.lightKind == 0) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        ASSERT_LT(placed, batch.instances.size());
        // Instances follow the order of the records, without gaps for the skipped ones.
        const PlacedInstanceRecord& instance = batch.instances[placed++];
        EXPECT_EQ(instance.instanceKey, key);
        EXPECT_EQ(instance.bounds.max.x >= instance.bounds.min.x, true);
        EXPECT_EQ(found->vertexRange.end - found->vertexRange.first, 3u);
        ASSERT_LT(found->vertexRange.first, g.packedPositions.Size());
        const PackedPosition& p = g.packedPositions[found->vertexRange.first];
        const float step = g.positionScale;
        // Packing may move a coordinate by up to one step; the extra 0.01 covers float error in
        // the turn and in the expected values.
        EXPECT_NEAR(float(p.x) * step, c.corner[0], step + 0.01f);
        EXPECT_NEAR(float(p.y) * step, c.corner[1], step + 0.01f);
        EXPECT_NEAR(float(p.z) * step, c.corner[2], step + 0.01f);
        if (c.checkNormal) {
            const int8_t* n = g.attributes[found->vertexRange.first].normal;
            EXPECT_EQ((Normal {n[0], n[1], n[2]}), c.normal);
        }
    }
    EXPECT_EQ(placed, batch.instances.size());
    // The copies fill only the first index list: the detail lists get no room they never use.
    EXPECT_GE(g.indexLists[0].Capacity(), g.indexLists[0].Size());
    for (uint32_t level = 1; level < kMeshLevelCount; ++level)
        EXPECT_EQ(g.indexLists[level].Capacity(), 0u) << "list " << level;
    // Instance 5 is the orientation case: the tile centre plus translation and heights, (2304 +
    // 10, 1.5 + 40 + 5, 1280 - 20), without any corner of the template.
    EXPECT_EQ(batch.instances[5].position, (std::array<float, 3> {2314, 46.5f, 1260}));

    // The template is only read.
    EXPECT_EQ(triangle->modelId, 77);
    EXPECT_EQ(triangle->meshParts[0]->drawRanges[0].modelId, 77);
    EXPECT_EQ(triangle->meshParts[0]->geometry->positions[0].x, 100.0f);
    EXPECT_EQ(triangle->meshParts[0]->geometry->attributes[0].normal[0], 100);
}

// Groups whose members all fail give no batch; a batch of quads only is blended; two squares
// merge at once on two threads with their own weld pools and serials.
TEST(PlacedModelBuildTest, GroupsWithoutCopiesAreDroppedAndQuadBatchesBlend)
{
    SharedPtr<PlacedModelSet> sets[2] = {MakeHeapShared<PlacedModelSet>(), MakeHeapShared<PlacedModelSet>()};
    // Both sets share this one template, so the two jobs read the same model at the same time;
    // that works only as long as a job never writes to its templates.
    SharedPtr<Model> quad = QuadTemplate();
    for (SharedPtr<PlacedModelSet>& set : sets) {
        for (int8_t i = 0; i < 30; ++i) {
            // These records get a definition class of their own, which puts them in a second
            // group, and no template is added for them.
            PlacedModelRecord lost = OnTile(i, 0);
            lost.definitionClass = 1;
            lost.lightOnly = 1;
            PlacedModelRecord kept = OnTile(i, 1);
            AddTemplateFor(*set, kept, quad);
            set->records.push_back(lost);
            set->records.push_back(kept);
        }
    }
    PlacedModelBuildJob first(sets[0]);
    PlacedModelBuildJob second(sets[1]);
    // Starts with a value other than Ready, so the checks below cannot pass on a status that was
    // never assigned.
    ArchiveStatus status[2] = {ArchiveStatus::NotFound, ArchiveStatus::NotFound};
    std::thread other([&] { status[1] = second.Execute(nullptr); });
    status[0] = first.Execute(nullptr);
    // Must come before the first ASSERT, which returns from the test on failure: destroying a
    // thread that is still joinable ends the program. It also makes status[1] and the second
    // result readable here.
    other.join();
    for (PlacedModelBuildJob* job : {&first, &second}) {
        ASSERT_EQ(status[job == &first ? 0 : 1], ArchiveStatus::Ready);
        SharedPtr<PlacedModelBatchResult> result = job->Result();
        // The group that yielded nothing is still listed among the groups; only its batch is
        // absent.
        ASSERT_EQ(result->groups.size(), 2u);
        ASSERT_EQ(result->mergedBatches.size(), 1u);
        const PlacedModelMergedBatch& batch = result->mergedBatches[0];
        EXPECT_EQ(batch.definitionClass, 0);
        EXPECT_EQ(batch.blendedGeometry, 1);
        EXPECT_EQ(batch.unblendedGeometry, 0);
        ASSERT_EQ(batch.instances.size(), 30u);
        ASSERT_EQ(batch.model->quadParts.Size(), 1u);
        const QuadGeometry& g = *batch.model->quadParts[0]->geometry;
        // Thirty quads of four vertices and six indices each.
        EXPECT_EQ(g.vertices.Size(), 120u);
        EXPECT_EQ(g.indices.Size(), 180u);
        // The last quad's indices point at its own four vertices.
        EXPECT_EQ(g.indices[174], 116);
        EXPECT_EQ(g.indices[179], 119);
        std::set<int32_t> keys;
        for (const DrawRange& range : batch.model->quadParts[0]->drawRanges)
            keys.insert(range.modelId);
        // The set drops duplicates, so 30 entries mean that no two copies share a key.
        EXPECT_EQ(keys.size(), 30u);
    }
}

// Finished or packed templates are never copied on the worker (a deep copy of a finished model
// would build GPU buffers there): their objects are skipped, counted and reported once.
TEST(PlacedModelBuildTest, FinishedTemplatesAreSkippedAndReportedOnce)
{
    SharedPtr<PlacedModelSet> set = MakeHeapShared<PlacedModelSet>();
    SharedPtr<Model> finished = TriangleTemplate();
    finished->state = ModelState::Finalised;
    SharedPtr<Model> packed = TriangleTemplate();
    // Only the geometry is packed; the model's state is still the accepted one, so looking at the
    // state alone would not catch this template.
    packed->meshParts[0]->geometry->PackPositions();
    PlacedModelRecord a = OnTile(0, 0);
    PlacedModelRecord b = OnTile(1, 0);
    // AddTemplateFor keeps the first model of a key, so the three records need different keys for
    // each to meet its own template.
    b.objectId = 2;
    PlacedModelRecord c = OnTile(2, 0);
    c.objectId = 3;
    AddTemplateFor(*set, a, finished);
    AddTemplateFor(*set, b, packed);
    AddTemplateFor(*set, c, TriangleTemplate());
    // Record a appears twice, giving three skipped objects from two unusable templates: the count
    // below is of objects, not of templates.
    set->records = {a, b, a, c};

    // Has to exist before Execute runs in order to count what the job reports.
    kiln_test::CountingReportHook reports;
    PlacedModelBuildJob job(set);
    ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_EQ(reports.reports, 1);
    SharedPtr<PlacedModelBatchResult> result = job.Result();
    EXPECT_EQ(result->unusableTemplates, 3u);
    ASSERT_EQ(result->mergedBatches.size(), 1u);
    ASSERT_EQ(result->mergedBatches[0].instances.size(), 1u);
    // The one survivor is c, so an unusable template costs its own objects but not the rest of the
    // group.
    EXPECT_EQ(result->mergedBatches[0].instances[0].objectId, 3);
    EXPECT_EQ(finished->state, ModelState::Finalised);
}

} // namespace
} // namespace hvn::test
