// The model build job of kind 50: component edits, the move into the target, finishing, the
// model-id stamp, and Execute with its cancel paths.

#include "ModelBuildFixtures.h"
#include "ModelBytesWriter.h"
#include "WorldModels.h"
#include "core/Allocator.h"
#include "core/HslToRgbTable.h"
#include "core/ReportHook.h"
#include "models/build/ModelBuildJob.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace hvn::test {
namespace {

// The tint rule written out for one colour: each field with a target moves by
// floor(amount * (target - field) / 128) and is held within its range.
uint16_t ReferenceTint(uint16_t c, int th, int ts, int tl, int amount)
{
    // The products stay within a few tens of thousands and the divisor is a power of two, so the
    // double quotient is exact and floor sees the true value.
    auto field = [&](int value, int target, int top) {
        // Only -1 means no target. Other negative targets, such as -5, are real ones and pull the
        // field down towards 0.
        if (target == -1)
            return value;
        const int moved = value + int(std::floor(double(amount) * double(target - value) / 128.0));
        // The clamp matters in two cases: amounts above 128 overshoot the target, and a target may
        // itself lie outside the field's range.
        return std::min(std::max(moved, 0), top);
    };
    // Six bits of hue, three of saturation, seven of lightness: 0x1234 splits into 4, 4 and 52.
    // Each field has been held within its own width, so the shifted parts cannot overlap.
    return uint16_t(field(c >> 10, th, 63) << 10 | field((c >> 7) & 7, ts, 7) << 7 | field(c & 127, tl, 127));
}

TEST(ModelBuildTint, EveryLoopEqualsTheRuleOnEveryColour)
{
    // 128 moves a field the whole way and 255 past the target. Amount 1 shows the rounding: a
    // difference of +1 gives floor(1/128) = 0, while -1 gives floor(-1/128) = -1.
    const int amounts[] = {0, 1, 64, 128, 255};
    // Hue, saturation and lightness, with different fields left at -1. Some lie out of range on
    // purpose: 127 for a hue that ends at 63, 9 for a saturation that ends at 7, and -5 and -128
    // below 0.
    const int targets[][3] = {
        {-1, -1, -1}, {-1, -1, 100}, {-1, 3, -1}, {-1, 3, 100}, {40, -1, -1}, {40, -1, 0},
        {0, 7, -1},   {63, 0, 127},  {-5, 9, -128}, {127, -1, 127},
    };
    // One extra colour in front so the array starts off a 16-byte boundary: the loops' first
    // single colours, aligned middle and last single colours all run.
    std::vector<uint16_t> colours(65536 + 1);
    for (int amount : amounts) {
        for (const auto& t : targets) {
            // TintColours works in place, so the colours are written afresh for each pair of
            // amount and targets.
            for (uint32_t c = 0; c < 65536; ++c)
                colours[c + 1] = uint16_t(c);
            const TintTargets tint {int8_t(t[0]), int8_t(t[1]), int8_t(t[2]), uint8_t(amount)};
            ModelBuildJob::TintColours(colours.data() + 1, 65536, tint);
            for (uint32_t c = 0; c < 65536; ++c) {
                // Amount 0 has to return the colour bit for bit, whatever the targets are.
                const uint16_t expected = amount == 0 ? uint16_t(c) : ReferenceTint(uint16_t(c), t[0], t[1], t[2], amount);
                // Asserted so that a broken loop stops at its first wrong colour instead of
                // printing thousands of them.
                ASSERT_EQ(colours[c + 1], expected)
                    << "colour " << c << " amount " << amount << " targets " << t[0] << " " << t[1] << " " << t[2];
            }
        }
    }
}

// Checks the single-colour entry point against values worked out by hand, apart from the reference
// function above.
TEST(ModelBuildTint, Examples)
{
    struct Case {
        uint16_t colour;
        TintTargets tint;
        uint16_t expected;
    };
    // In the first row, lightness 20 moves by 64 * (100 - 20) / 128 = 40 to 60. In the third,
    // amount 128 takes saturation 6 all the way to 3 while hue 5 and lightness 33 stay.
    const Case cases[] = {
        {20, {-1, -1, 100, 64}, 60},
        {127, {-1, -1, 100, 64}, 113}, // floor(-13.5) is -14
        {uint16_t(5 << 10 | 6 << 7 | 33), {-1, 3, -1, 128}, uint16_t(5 << 10 | 3 << 7 | 33)},
        // Regression: an amount above 128 used to push hue 0 to 125, spilling into the sign bit
        // and beyond; now it stops at 63 and saturation and lightness keep their bits.
        {uint16_t(0 << 10 | 2 << 7 | 9), {63, -1, -1, 255}, uint16_t(63 << 10 | 2 << 7 | 9)},
        // A target below the range stops at 0 instead of borrowing from the hue.
        {uint16_t(4 << 10 | 1 << 7 | 9), {-1, -100, -1, 128}, uint16_t(4 << 10 | 0 << 7 | 9)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelBuildJob::TintColour(c.colour, c.tint), c.expected) << c.colour;
}

TEST(ModelBuildEdits, MirrorSwapsWholeTrianglesAndFlipsZ)
{
    Model model;
    // Seven indices make two whole triangles and one left over. Each whole triangle swaps its last
    // two corners, because negating z alone would turn the faces inside out; the seventh index
    // stays where it is.
    MeshPart& part = AddMeshPart(model, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 1, 2, 0, 2, 1, 2});
    MeshGeometry& g = *part.geometry;
    // A signed byte cannot hold +128, so this is the one value without a negative; the test
    // expects it to stay -128.
    g.attributes[0].normal[2] = -128;
    g.attributes[0].tangent[2] = 5;
    // The fourth tangent byte comes out as one of two values: 0 and -127 both become 127, and 127
    // becomes -128.
    g.attributes[0].tangent[3] = 0;
    g.attributes[1].tangent[3] = 127;
    g.attributes[2].tangent[3] = -127;
    model.pointAttachments.PushBack(ModelAnchorPool::Create());
    // The two attachment kinds are tested at different points of their records, the third here and
    // the first below, so a mirror that reached just one point would show up.
    model.pointAttachments[0]->points[2].z = 4.5f;
    model.triangleAttachments.PushBack(ModelAnchorPool::Create());
    model.triangleAttachments[0]->points[0].z = -2.0f;
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadGeometry& quads = *model.quadParts[0]->geometry;
    QuadVertex corner {};
    corner.centreZ = 6.0f;
    corner.cornerX = -1.5f;
    quads.vertices.PushBack(corner);
    for (uint16_t k : {0, 2, 1})
        quads.indices.PushBack(k);
    ModelBuildJob::MirrorAlongZ(model);
    EXPECT_EQ(ToStd(g.indexLists[0]), (std::vector<uint16_t> {0, 2, 1, 0, 1, 2, 2}));
    EXPECT_EQ(g.positions[0].z, -3.0f);
    EXPECT_EQ(g.attributes[0].normal[2], -128);
    EXPECT_EQ(g.attributes[0].tangent[2], -5);
    EXPECT_EQ(g.attributes[0].tangent[3], 127);
    EXPECT_EQ(g.attributes[1].tangent[3], -128);
    EXPECT_EQ(g.attributes[2].tangent[3], 127);
    // Calling MirrorAlongZ directly leaves this at 1, whereas the scaling in EditComponent and the
    // translation in Execute are expected to leave it at 0.
    EXPECT_EQ(g.changed, 1);
    EXPECT_EQ(model.pointAttachments[0]->points[2].z, -4.5f);
    EXPECT_EQ(model.triangleAttachments[0]->points[0].z, 2.0f);
    // Quads move their centre only: index order and corner offsets stay.
    EXPECT_EQ(quads.vertices[0].centreZ, -6.0f);
    EXPECT_EQ(quads.vertices[0].cornerX, -1.5f);
    EXPECT_EQ(ToStd(quads.indices), (std::vector<uint16_t> {0, 2, 1}));
    EXPECT_EQ(quads.changed, 1);
}

Vector<uint16_t> Shorts(std::initializer_list<uint16_t> values)
{
    Vector<uint16_t> v;
    for (uint16_t x : values)
        v.PushBack(x);
    return v;
}

TEST(ModelBuildEdits, SlotReplacementReadsOnlyWhatIsThere)
{
    // The three sizes say how many slot lists each member of the set gets, so that the members can
    // disagree in length.
    struct Case {
        const char* what;
        size_t choices;
        size_t bases;
        size_t variants;
        uint8_t choice;
        uint16_t expected; // colour 100 afterwards
    };
    // Choice 1 picks 501, the second candidate, while 255 lies past both and leaves the colour
    // alone. Without a choice or a variant list for slot 0 nothing is replaced. A single base list
    // is enough, even beside ten choices and ten variant lists.
    const Case cases[] = {
        {"all ten slots", 10, 10, 10, 1, 501},
        {"choice past the candidates", 10, 10, 10, 255, 100},
        {"short choices", 0, 10, 10, 1, 100},
        {"short variants", 10, 10, 0, 1, 100},
        {"one base list", 10, 1, 10, 1, 501},
    };
    for (const Case& c : cases) {
        SlotReplacementSet slots;
        for (size_t g = 0; g < c.choices; ++g)
            slots.choices.PushBack(c.choice);
        // Slot 0 alone has base colours. The other slots have empty lists and can match no face.
        for (size_t g = 0; g < c.bases; ++g)
            slots.base.PushBack(g == 0 ? Shorts({100, 101}) : Shorts({}));
        for (size_t g = 0; g < c.variants; ++g) {
            Vector<Vector<uint16_t>> perBase;
            if (g == 0)
                perBase.PushBack(Shorts({500, 501})); // one candidate list for two base colours
            slots.variants.PushBack(std::move(perBase));
        }
        Model model;
        MeshPart& part = AddMeshPart(model, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2});
        // Materials::No applies the set to face colours; Materials::Yes, in the next test, applies
        // it to the material ids of draw ranges.
        ModelBuildJob::ReplaceSlots(model, slots, ModelBuildJob::Materials::No);
        EXPECT_EQ(part.geometry->faceColours[0], c.expected) << c.what;
    }
}

TEST(ModelBuildEdits, MaterialSlotsReadFfffAsNone)
{
    SlotReplacementSet slots;
    slots.choices.PushBack(0);
    // 0xFFFF stands for no material on both sides. As a base value it matches a range whose id is
    // -1, and as a candidate it sets the id to -1.
    slots.base.PushBack(Shorts({0xFFFF, 7}));
    // Candidate lists run parallel to the base values: none becomes 12, and material 7 becomes
    // none.
    Vector<Vector<uint16_t>> perBase;
    perBase.PushBack(Shorts({12}));
    perBase.PushBack(Shorts({0xFFFF}));
    slots.variants.PushBack(std::move(perBase));
    Model model;
    MeshPart& a = AddMeshPart(model, {{0, 0, 0}}, {});
    a.drawRanges.PushBack(MakeRange(0, 0, 0, 0, 1, -1, -1));
    MeshPart& b = AddMeshPart(model, {{0, 0, 0}}, {});
    b.drawRanges.PushBack(MakeRange(0, 0, 0, 0, 1, -1, 7));
    ModelBuildJob::ReplaceSlots(model, slots, ModelBuildJob::Materials::Yes);
    EXPECT_EQ(a.drawRanges[0].materialId, 12);
    EXPECT_EQ(b.drawRanges[0].materialId, -1);
}

// Builds the cube (colours 0x0F80 .. 0x5F80 by side, material 4) through EditComponent.
struct CubeEdit {
    SharedPtr<ModelBuildInput> input;
    Model work;

    CubeEdit()
    {
        ByteBufferList files;
        const std::vector<uint8_t> bytes = ReadModelFile("cube.bin");
        files.Append(bytes.data(), bytes.size());
        input = MakeModelBuildInput(std::move(files), 0, 2, MakePooledModel());
        work.InitEmpty();
    }
    // The edits have to be put into input before this call, which decodes component 0 into work
    // and applies them.
    bool Run() { return ModelBuildJob::EditComponent(work, *input, 0); }
    // Valid once Run has succeeded, since it reads the first mesh part that the decode created.
    const MeshGeometry& Geometry() const { return *work.meshParts[0]->geometry; }
};

TEST(ModelBuildEdits, PairsApplyInOrderAndSkipNone)
{
    CubeEdit edit;
    Vector<int32_t> recolour;
    // Four pairs: 0x0F80 to 7, 7 to 9, 0x1F80 to -1 and -1 to 0x2F80. The second sees the result
    // of the first, so face 0 ends at 9. The last two have -1 on one side and are skipped.
    for (int32_t v : {0x0F80, 7, 7, 9, 0x1F80, -1, -1, 0x2F80})
        recolour.PushBack(v);
    edit.input->componentRecolourPairs.PushBack(std::move(recolour));
    Vector<int32_t> retexture;
    // For materials, 65535 as the new id is not skipped: it takes the material away, and the range
    // ends at -1.
    for (int32_t v : {4, 65535})
        retexture.PushBack(v);
    edit.input->componentRetexturePairs.PushBack(std::move(retexture));
    ASSERT_TRUE(edit.Run());
    EXPECT_EQ(edit.Geometry().faceColours[0], 9);
    // Each side of the cube has two triangles, so faces 0, 2 and 4 belong to three different
    // sides.
    EXPECT_EQ(edit.Geometry().faceColours[2], 0x1F80);
    EXPECT_EQ(edit.Geometry().faceColours[4], 0x2F80);
    EXPECT_EQ(edit.work.meshParts[0]->drawRanges[0].materialId, -1);
}

TEST(ModelBuildEdits, NeutralAndNanEntriesChangeNothing)
{
    struct Case {
        const char* what;
        float componentScale;
        float scale[3];
        float expectedX; // the cube's first vertex has x = 64
        float expectedZ;
    };
    // A NaN component scale counts as no scale. A NaN in the whole scale beside two factors of 1
    // changes nothing either. The factors work per axis: (1, 1, 2) doubles z from 64 to 128 and
    // leaves x at 64.
    const Case cases[] = {
        {"neutral", 1.0f, {1, 1, 1}, 64.0f, 64.0f},
        {"NaN component scale", NAN, {1, 1, 1}, 64.0f, 64.0f},
        {"component scale 2", 2.0f, {1, 1, 1}, 128.0f, 128.0f},
        {"scale (1, 1, 2)", 1.0f, {1, 1, 2}, 64.0f, 128.0f},
        {"NaN in the whole scale", 1.0f, {NAN, 1, 1}, 64.0f, 64.0f},
    };
    for (const Case& c : cases) {
        CubeEdit edit;
        edit.input->componentScales.PushBack(c.componentScale);
        // Both sides are arrays of three floats, not pointers, so sizeof covers all three.
        std::memcpy(edit.input->scale, c.scale, sizeof c.scale);
        Vector<float> rotation;
        // Present in each case: a rotation whose one nonzero entry is NaN must turn nothing, also
        // when a scale is applied beside it.
        for (float v : {0.0f, NAN, 0.0f})
            rotation.PushBack(v);
        edit.input->componentRotations.PushBack(std::move(rotation));
        ASSERT_TRUE(edit.Run()) << c.what;
        EXPECT_EQ(edit.Geometry().positions[0].x, c.expectedX) << c.what;
        EXPECT_EQ(edit.Geometry().positions[0].z, c.expectedZ) << c.what;
        EXPECT_EQ(edit.Geometry().changed, 0) << c.what;
        // The bounds have to follow the scaled positions: with component scale 2 the maximum moves
        // from 64 to 128 as well.
        EXPECT_EQ(edit.work.bounds.max.x, c.expectedX) << c.what;
    }
}

TEST(ModelBuildEdits, ListRecolourWaitsForTheOverrideWhileGuarded)
{
    // The same guarded pair runs twice. Without the override the face keeps 0x0F80; with it the
    // face becomes 0x0001.
    for (uint8_t overridden : {0, 1}) {
        CubeEdit edit;
        edit.input->recolourFrom = Shorts({0x0F80});
        edit.input->recolourTo = Shorts({0x0001});
        edit.input->recolourGuard.PushBack(1);
        edit.input->coloursOverridden = overridden;
        ASSERT_TRUE(edit.Run());
        EXPECT_EQ(edit.Geometry().faceColours[0], overridden != 0 ? 0x0001 : 0x0F80);
    }
}

TEST(ModelBuildEdits, TruncatedComponentIsRefused)
{
    ByteBufferList files;
    const std::vector<uint8_t> bytes = ReadModelFile("cube.bin");
    // Five bytes short is enough to make the edit return false, which is how the caller learns
    // that work holds no complete component.
    files.Append(bytes.data(), bytes.size() - 5);
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(files), 0, 2, MakePooledModel());
    Model work;
    EXPECT_FALSE(ModelBuildJob::EditComponent(work, *input, 0));
}

TEST(ModelBuildMerge, StateAndBoundsRules)
{
    struct Case {
        ModelState target;
        ModelState work;
        ModelState expected;
    };
    // An Empty side leaves the other side's state in force. For two states that are not Empty
    // neither side wins by position: the second row keeps the target's state and the fourth takes
    // the one from work.
    const Case cases[] = {
        {ModelState::Empty, ModelState::Decoded, ModelState::Decoded},
        {ModelState::MaterialsApplied, ModelState::AtlasMaterialBuilt, ModelState::MaterialsApplied},
        {ModelState::MaterialsApplied, ModelState::Empty, ModelState::MaterialsApplied},
        {ModelState::AtlasMaterialBuilt, ModelState::Decoded, ModelState::Decoded},
    };
    for (const Case& c : cases) {
        Model target;
        Model work;
        target.state = c.target;
        work.state = c.work;
        target.bounds.min = {0, 0, 0, 0};
        target.bounds.max = {1, 1, 1, 0};
        // An empty box must not touch the target's bounds, which is why they are expected to stay
        // at 0 to 1 in each row.
        work.bounds = BoundingBox::Empty();
        ModelBuildJob::MergeComponent(work, target);
        EXPECT_EQ(target.state, c.expected);
        EXPECT_EQ(target.bounds.max.x, 1.0f);
        EXPECT_EQ(target.bounds.min.x, 0.0f);
    }
}

TEST(ModelBuildMerge, OnlyAValidWorkBoxGrowsTheTarget)
{
    struct Case {
        const char* what;
        float workMinX;
        float workMaxX;
        bool targetEmpty;
        float minX, maxX;
    };
    // Joining 0 to 1 with 4 to 6 gives 0 to 6, but an empty target has to give 4 to 6, without the
    // origin creeping in. Comparisons with NaN are false, so a box with a NaN corner cannot pass
    // as minimum below maximum.
    const Case cases[] = {
        {"an empty target takes the work box", 4, 6, true, 4, 6},
        {"a valid box grows the target", 4, 6, false, 0, 6},
        {"a NaN corner makes the box invalid", NAN, 6, false, 0, 1},
        {"minimum above maximum", 6, 4, false, 0, 1},
    };
    for (const Case& c : cases) {
        Model target;
        Model work;
        // Otherwise the target keeps the bounds of a fresh Model, which count as empty.
        if (!c.targetEmpty) {
            target.bounds.min = {0, 0, 0, 0};
            target.bounds.max = {1, 1, 1, 0};
        }
        work.bounds.min = {c.workMinX, 0, 0, 0};
        work.bounds.max = {c.workMaxX, 1, 1, 0};
        ModelBuildJob::MergeComponent(work, target);
        EXPECT_EQ(target.bounds.min.x, c.minX) << c.what;
        EXPECT_EQ(target.bounds.max.x, c.maxX) << c.what;
    }
}

TEST(ModelBuildMerge, PartsMoveAndTheWorkModelEmpties)
{
    Model target;
    Model work;
    MeshPart& part = AddMeshPart(work, {{1, 2, 3}}, {});
    part.drawRanges.PushBack(MakeRange(3, 0, 0, 0, 1));
    part.renderData.flags = 0x100;
    // The addresses are noted before the merge to show afterwards that geometry and attachment
    // records were handed over, not copied.
    const MeshGeometry* geometry = part.geometry.Get();
    work.quadParts.PushBack(QuadBatchPartPool::Create(&work, 1));
    work.triangleAttachments.PushBack(ModelAnchorPool::Create());
    const ModelPointRecord* record = work.triangleAttachments[0].Get();
    const int32_t meshBefore = MeshPartPool::Count();
    ModelBuildJob::MergeComponent(work, target);
    EXPECT_TRUE(work.meshParts.IsEmpty());
    EXPECT_TRUE(work.quadParts.IsEmpty());
    EXPECT_TRUE(work.triangleAttachments.IsEmpty());
    ASSERT_EQ(target.meshParts.Size(), 1u);
    const MeshPart& moved = *target.meshParts[0];
    EXPECT_EQ(moved.geometry.Get(), geometry);
    // The owner has to be set anew, because the work model may be gone long before the target.
    EXPECT_EQ(moved.owner, &target);
    EXPECT_EQ(moved.drawRanges.Size(), 1u);
    EXPECT_EQ(moved.renderFlags & 3u, 2u);
    EXPECT_EQ(target.quadParts[0]->owner, &target);
    EXPECT_EQ(target.triangleAttachments[0].Get(), record);
    // The same count as before means that the move left no additional part behind in the pool.
    EXPECT_EQ(MeshPartPool::Count(), meshBefore);
}

TEST(ModelBuildMerge, FullPartPoolFallsBackToTheHeap)
{
    std::vector<MeshPartRef> filler;
    // The handles in filler keep each slot taken, so the part made below finds the pool full.
    while (MeshPartPool::Count() < PoolCapacity::kMeshPart)
        filler.push_back(MeshPartPool::Create(nullptr, 0));
    Model target;
    {
        // The inner scope ends the work model before the checks, so the part must survive on the
        // target's ownership alone.
        Model work;
        AddMeshPart(work, {{1, 2, 3}}, {});
        ModelBuildJob::MergeComponent(work, target);
    }
    ASSERT_EQ(target.meshParts.Size(), 1u);
    EXPECT_TRUE(target.meshParts[0].IsFromHeap());
    // Gives the slots back first, so that the count taken next changes only if releasing the
    // target touches the pool.
    filler.clear();
    // Releasing the target deletes the heap part; nothing goes back to the pool.
    const int32_t pooled = MeshPartPool::Count();
    // Drops the target's parts. A heap part wrongly returned to the pool would change the count.
    target.InitEmpty();
    EXPECT_EQ(MeshPartPool::Count(), pooled);
}

MaterialTable TableWithRecord(int32_t id, uint8_t tintByte)
{
    MaterialTable table;
    // Records are found by using the id as index, so the table needs id + 1 entries; just the last
    // one is marked valid.
    table.Records().Resize(size_t(id) + 1);
    table.Records()[size_t(id)].valid = 1;
    table.Records()[size_t(id)].id = id;
    (void)tintByte;
    return table;
}

TEST(ModelBuildFinish, QuadRangeColoursItsQuads)
{
    // Built here because the expected colours below are read from the same table.
    BuildHslToRgbTable(0.7f);
    const uint32_t* rgb = HslToRgbTable();
    ASSERT_NE(rgb, nullptr);
    Model target;
    target.quadParts.PushBack(QuadBatchPartPool::Create(&target, 1));
    QuadGeometry& g = *target.quadParts[0]->geometry;
    for (uint16_t q = 0; q < 3; ++q) {
        for (int c = 0; c < 4; ++c)
            g.vertices.PushBack(QuadVertex {});
        // Two triangles over four corners. Quad 1 starts at vertex 4 and gets the indices 4, 6, 5,
        // 4, 7, 6.
        for (uint16_t k : {0, 2, 1, 0, 3, 2})
            g.indices.PushBack(uint16_t(4 * q + k));
        g.quadColours.PushBack(uint16_t(0x1234 + q));
        g.quadAlphas.PushBack(uint8_t(50 + q));
    }
    // The range covers quads 0 and 1 only, so it does not tile the batch: the sort leaves the
    // batch alone and the third quad is not coloured.
    target.quadParts[0]->drawRanges.PushBack(MakeRange(0, 0, 12, 0, 8));
    ByteBufferList none;
    // The request has no target of its own, since FinishTarget is handed the model directly.
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(none), 0, 2, SharedPtr<Model>());
    const uint32_t unsorted = ModelBuildJob::FinishTarget(target, *input);
    // The return value counts what the sort had to leave alone, here the one quad batch.
    EXPECT_EQ(unsorted, 1u);
    for (uint16_t q = 0; q < 2; ++q) {
        const uint32_t c = rgb[0x1234 + q];
        for (int k = 0; k < 4; ++k) {
            const QuadVertex& v = g.vertices[4 * q + k];
            EXPECT_EQ(v.colour[0], (c >> 16) & 255);
            EXPECT_EQ(v.colour[1], (c >> 8) & 255);
            EXPECT_EQ(v.colour[2], c & 255);
            EXPECT_EQ(v.colour[3], 50 + q);
        }
    }
    // Vertex 8 is the first corner of the third quad. Its alpha is still the 0 it was created
    // with, not 52.
    EXPECT_EQ(g.vertices[8].colour[3], 0);
    EXPECT_EQ(target.state, ModelState::MaterialsApplied);
}

TEST(ModelBuildFinish, BatchGroupFlagsAndSharedMaterialIds)
{
    Model target;
    for (int i = 0; i < 2; ++i) {
        MeshPart& part = AddMeshPart(target, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        // The range covers all three indices and all three vertices of its part, so the sort can
        // take it and FinishTarget returns 0.
        part.drawRanges.PushBack(MakeRange(0, 0, 3, 0, 3, -1, 7));
    }
    MaterialTable table = TableWithRecord(7, 0);
    ByteBufferList none;
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(none), 1, 2, SharedPtr<Model>());
    // The request stores a plain pointer. The table is declared before the request and therefore
    // outlives it.
    input->materialTable = &table;
    input->batchGroup = 9;
    input->atlasFlag = 1;
    input->textureFlag = 2;
    EXPECT_EQ(ModelBuildJob::FinishTarget(target, *input), 0u);
    EXPECT_EQ(target.meshParts[0]->geometry->batchGroup, 9);
    EXPECT_EQ(target.atlasFlag, 1);
    EXPECT_EQ(target.textureFlag, 2);
    // The face colour reached every corner of both parts.
    for (const MeshPartRef& meshPart : target.meshParts)
        EXPECT_EQ(meshPart->geometry->attributes[2].colour[3], 200);
}

// The finishing step's material lookup: each id once, mesh ids before quad ids, and up to 64
// distinct ids over 128 ranges without a heap block; the 65th id takes one.
TEST(ModelBuildFinish, MaterialLookupHoldsEachIdOnceAndStaysInside)
{
    struct Case {
        const char* what;
        std::vector<int32_t> meshIds;
        std::vector<std::pair<int32_t, int32_t>> quadIds;
        size_t distinct;
        bool heap;
    };
    std::vector<int32_t> twice64;
    // The ids 0 to 63 twice over give 128 ranges with 64 distinct ids, so repeats must not take up
    // room of their own.
    for (int32_t i = 0; i < 128; ++i)
        twice64.push_back(i % 64);
    std::vector<int32_t> ids65;
    for (int32_t i = 0; i < 65; ++i)
        ids65.push_back(i);
    // Ids count whether or not they have a record: -1, 99 and 3 make three. In the quad row 1, 2
    // and 5 make three, as 2 is both the first id of one range and the second id of the other.
    const Case cases[] = {
        {"two parts' ranges on material 7", {7, 7}, {}, 1, false},
        {"none, outside and undefined ids", {-1, 99, 3, -1, 99, 3}, {{3, -1}}, 3, false},
        {"both ids of quad ranges", {1}, {{2, 1}, {5, 2}}, 3, false},
        {"64 ids over 128 ranges", twice64, {}, 64, false},
        {"a 65th id", ids65, {}, 65, true},
    };
    // The table ends at id 7, so larger ids such as 99 fall outside it and must still leave the
    // faces coloured.
    MaterialTable table = TableWithRecord(7, 0);
    {
        // The first lookup of a thread sets up what every later one reuses (run alone, this test
        // is that first lookup); the counts below are of the steady state.
        Model warm;
        MeshPart& part = AddMeshPart(warm, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        part.drawRanges.PushBack(MakeRange(0, 0, 3, 0, 3, -1, 7));
        (void)ModelBuildJob::ApplyMaterialColours(warm, table);
    }
    for (const Case& c : cases) {
        Model target;
        MeshPart& part = AddMeshPart(target, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        for (int32_t id : c.meshIds)
            part.drawRanges.PushBack(MakeRange(0, 0, 3, 0, 3, -1, id));
        if (!c.quadIds.empty()) {
            target.quadParts.PushBack(QuadBatchPartPool::Create(&target, 1));
            for (const auto& [first, second] : c.quadIds) {
                // The quad batch has no vertices, so its ranges are empty and contribute nothing
                // but their two material ids.
                DrawRange range = MakeRange(0, 0, 0, 0, 0, -1, first);
                range.secondMaterialId = second;
                target.quadParts[0]->drawRanges.PushBack(range);
            }
        }
        // Read right before the call, after the model is complete, so that the difference counts
        // the blocks of the lookup and not those of the setup.
        const uint64_t before = SystemAllocator::ThreadAllocationCount();
        const size_t distinct = ModelBuildJob::ApplyMaterialColours(target, table);
        const uint64_t blocks = SystemAllocator::ThreadAllocationCount() - before;
        EXPECT_EQ(distinct, c.distinct) << c.what;
        EXPECT_EQ(blocks != 0, c.heap) << c.what << ": " << blocks << " heap blocks";
        // The faces took their colour and alpha.
        EXPECT_EQ(part.geometry->attributes[2].colour[3], 200) << c.what;
    }
}

TEST(ModelBuildFinish, StampReachesOnlyTheOldId)
{
    Model target;
    MeshPart& part = AddMeshPart(target, {{0, 0, 0}}, {});
    part.drawRanges.PushBack(MakeRange(0, 0, 0, 0, 0, -1));
    part.drawRanges.PushBack(MakeRange(0, 0, 0, 0, 1, 12));
    // Of the two ranges, the one at -1 takes 40 and the one already at 12 keeps its id.
    ModelBuildJob::StampModelId(target, 40);
    EXPECT_EQ(part.drawRanges[0].modelId, 40);
    EXPECT_EQ(part.drawRanges[1].modelId, 12);
    EXPECT_EQ(target.modelId, 40);
}

// Components keep the order of the names, and each request gets a pooled target of its own. An
// empty list gives a request without components.
SharedPtr<ModelBuildInput> InputOf(std::initializer_list<const char*> files, uint8_t level)
{
    ByteBufferList list;
    for (const char* name : files) {
        const std::vector<uint8_t> bytes = ReadModelFile(name);
        list.Append(bytes.data(), bytes.size());
    }
    return MakeModelBuildInput(std::move(list), 0, level, MakePooledModel());
}

TEST(ModelBuildExecute, NoComponentsPublishesAnEmptyModel)
{
    // At level 1 the target stays Empty. At level 2 the finishing step runs even without parts and
    // moves the state on to MaterialsApplied.
    for (uint8_t level : {1, 2}) {
        SharedPtr<ModelBuildInput> input = InputOf({}, level);
        input->modelId = 5;
        ModelBuildJob job(input);
        EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
        ASSERT_TRUE(job.Output());
        auto* result = static_cast<ModelBuildResult*>(job.Output().Get());
        // The result hands out the target itself, not a copy.
        EXPECT_EQ(result->model.Get(), input->target.Get());
        EXPECT_EQ(input->target->state, level == 1 ? ModelState::Empty : ModelState::MaterialsApplied);
        EXPECT_EQ(input->target->modelId, 5);
    }
}

TEST(ModelBuildExecute, NoInputOrCancelledGivesNoResult)
{
    ModelBuildJob bare;
    // Ready without an output is a possible outcome, so the status alone does not tell a caller
    // that there is a model.
    EXPECT_EQ(bare.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(bare.Output());

    SharedPtr<ModelBuildInput> input = InputOf({"cube.bin"}, 2);
    input->target.Reset(); // what the request's cancel leaves
    ModelBuildJob job(input);
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(job.Output());
}

// Regression: a cut component used to be merged as far as it decoded and published as Ready.
TEST(ModelBuildExecute, CutComponentPublishesNothing)
{
    ByteBufferList list;
    const std::vector<uint8_t> cube = ReadModelFile("cube.bin");
    const std::vector<uint8_t> arm = ReadModelFile("arm.bin");
    list.Append(cube.data(), cube.size());
    // The first component is whole and the second stops halfway, so the failure comes when there
    // is already a good cube to lose.
    list.Append(arm.data(), arm.size() / 2);
    SharedPtr<Model> target = MakePooledModel();
    // Set before the build, to show at the end that a failed build clears the parts but keeps the
    // ids of the model's source.
    target->SetSourceIds(77);
    SharedPtr<ModelBuildInput> input = MakeModelBuildInput(std::move(list), 0, 2, target);
    ModelBuildJob job(input);
    EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::NotFound);
    EXPECT_FALSE(job.Output());
    // The cube's part must not remain either, although the cube itself decoded.
    EXPECT_TRUE(target->meshParts.IsEmpty());
    EXPECT_EQ(target->state, ModelState::Empty);
    EXPECT_EQ(ToStd(target->sourceIds), (std::vector<uint32_t> {77}));
}

TEST(ModelBuildExecute, LevelOneSkipsFinishingButStampsAndTranslates)
{
    for (uint8_t level : {0, 1}) {
        SharedPtr<ModelBuildInput> input = InputOf({"cube.bin"}, level);
        input->modelId = 3;
        // The cube's first vertex has y = -64, so it ends at -54 even though these levels skip the
        // finishing step.
        input->resultTranslation[1] = 10.0f;
        ModelBuildJob job(input);
        EXPECT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
        const Model& model = *input->target;
        EXPECT_EQ(model.state, ModelState::Decoded) << int(level);
        EXPECT_EQ(model.meshParts[0]->drawRanges[0].modelId, 3) << int(level);
        EXPECT_EQ(model.meshParts[0]->geometry->positions[0].y, -64.0f + 10.0f) << int(level);
        EXPECT_EQ(model.meshParts[0]->geometry->changed, 0) << int(level);
        // The compiled geometry is there at these levels too: six sides of four vertices make 24,
        // and twelve triangles make 36 indices.
        ASSERT_EQ(model.compiledGeometry.Size(), 1u) << int(level);
        EXPECT_EQ(model.compiledGeometry[0].vertexCount, 24) << int(level);
        EXPECT_EQ(model.compiledGeometry[0].indexCounts[0], 36) << int(level);
    }
}

template <typename T>
Vector<T> ListOf(std::initializer_list<T> values)
{
    Vector<T> v;
    for (T x : values)
        v.PushBack(x);
    return v;
}

// One boned triangle whose first vertex lies at the origin: (0, 0, 0), (1, -1, 2), (2, -2, 4).
std::vector<uint8_t> BonedTriangleFile()
{
    // The vertex at the origin matters to the tests below: a zero coordinate is what a negative
    // factor turns into -0.
    ModelBytesWriter w;
    w.Header(1, 0, 0, 0).U32(MeshPartFlag::kVertexBones).U8(0).U16(1);
    w.U16(1).U8(1).U16(3).U16s({0, 1, 2}).Vertices(3).U16s({5, 6, 7});
    return w.bytes;
}

SharedPtr<ModelBuildInput> TwoBonedTriangles()
{
    const std::vector<uint8_t> file = BonedTriangleFile();
    ByteBufferList list;
    // The same file goes in twice, so that a per-component list can address the second component
    // and leave the first alone.
    list.Append(file.data(), file.size());
    list.Append(file.data(), file.size());
    return MakeModelBuildInput(std::move(list), 0, 1, MakePooledModel());
}

TEST(ModelBuildExecute, CoordinatesAreSettledOnlyWhenTheDecodesAloneMadeThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float scale[3];
        // A plain function pointer is enough, as the lambdas below capture nothing; null stands
        // for no further edit.
        void (*edit)(ModelBuildInput&);
        MeshCoordinates want;
    };
    // Positive normal factors keep the coordinates settled, FLT_MIN and FLT_MAX included. The
    // others can produce values a decode does not: -1 times 0 is -0, 0 times -2 is -0, a subnormal
    // factor can round a small negative coordinate to -0, and infinity times 0 is NaN.
    // Per-component edits count only if they do something, so a scale of 1 or a rotation by 0
    // stays settled.
    const Case cases[] = {
        {"no edit", {1, 1, 1}, nullptr, MeshCoordinates::Settled},
        {"positive normal factors", {0.5f, 2, FLT_MAX}, nullptr, MeshCoordinates::Settled},
        {"the smallest normal factor", {FLT_MIN, 1, 1}, nullptr, MeshCoordinates::Settled},
        {"a NaN factor with the others 1, so no scale", {nan, 1, 1}, nullptr, MeshCoordinates::Settled},
        {"a NaN factor beside a scaled one", {nan, 2, 1}, nullptr, MeshCoordinates::Any},
        {"a negative factor", {1, -1, 1}, nullptr, MeshCoordinates::Any},
        {"a zero factor", {0, 1, 1}, nullptr, MeshCoordinates::Any},
        {"a subnormal factor", {FLT_MIN / 4, 1, 1}, nullptr, MeshCoordinates::Any},
        {"an infinite factor", {1, inf, 1}, nullptr, MeshCoordinates::Any},
        {"a mirror", {1, 1, 1}, [](ModelBuildInput& in) { in.mirror = 1; }, MeshCoordinates::Any},
        {"the second component scaled", {1, 1, 1},
         [](ModelBuildInput& in) { in.componentScales = ListOf<float>({1.0f, 3.0f}); }, MeshCoordinates::Any},
        {"component scales of 1", {1, 1, 1},
         [](ModelBuildInput& in) { in.componentScales = ListOf<float>({1.0f, 1.0f}); }, MeshCoordinates::Settled},
        {"a component turned", {1, 1, 1},
         [](ModelBuildInput& in) { in.componentRotations.PushBack(ListOf<float>({0.0f, 0.5f, 0.0f})); },
         MeshCoordinates::Any},
        {"a component turned by nothing", {1, 1, 1},
         [](ModelBuildInput& in) { in.componentRotations.PushBack(ListOf<float>({0.0f, 0.0f, 0.0f})); },
         MeshCoordinates::Settled},
        {"a component moved", {1, 1, 1},
         [](ModelBuildInput& in) {
             // The empty first list leaves component 0 in place, so moving the second component
             // alone already has to unsettle the coordinates.
             in.componentTranslations.PushBack(ListOf<float>({}));
             in.componentTranslations.PushBack(ListOf<float>({0.0f, 0.0f, 4.0f}));
         },
         MeshCoordinates::Any},
        {"a component offset", {1, 1, 1},
         [](ModelBuildInput& in) { in.componentOffsets.PushBack(ListOf<float>({-1.0f, 0.0f, 0.0f})); },
         MeshCoordinates::Any},
        {"colour edits only", {1, 1, 1},
         [](ModelBuildInput& in) {
             // Tint and recolour pairs touch colours, not positions.
             in.tintAmount = 40;
             in.tintHue = 3;
             in.componentRecolourPairs.PushBack(ListOf<int32_t>({1, 2}));
         },
         MeshCoordinates::Settled},
    };
    for (const Case& c : cases) {
        SharedPtr<ModelBuildInput> input = TwoBonedTriangles();
        std::copy(std::begin(c.scale), std::end(c.scale), input->scale);
        if (c.edit != nullptr)
            c.edit(*input);
        // Decided from the request alone; no component is decoded here.
        EXPECT_EQ(ModelBuildJob::ComposedCoordinates(*input), c.want) << c.what;
    }
}

// The +0 that a build without a result translation still adds turns every -0 into +0, also when
// the weld reads the coordinates: edits that make -0 (and parts the target held before) keep the
// weld from treating the coordinates as they are.
TEST(ModelBuildExecute, WeldedBuildsLeaveNoNegativeZero)
{
    struct Case {
        const char* what;
        void (*edit)(ModelBuildInput&);
    };
    // A request scale of -1 on x turns the first vertex's x into -0, the mirror does so to its z,
    // and the component scale to all three coordinates of the first triangle.
    const Case cases[] = {
        {"a negative request scale", [](ModelBuildInput& in) { in.scale[0] = -1.0f; }},
        {"a mirror", [](ModelBuildInput& in) { in.mirror = 1; }},
        {"a negative component scale", [](ModelBuildInput& in) { in.componentScales = ListOf<float>({-1.0f, 1.0f}); }},
        {"a target that held a part at -0 before",
         [](ModelBuildInput& in) { AddMeshPart(*in.target, {{-0.0f, -0.0f, -0.0f}}, {}); }},
        {"no edit", nullptr},
    };
    for (const Case& c : cases) {
        SharedPtr<ModelBuildInput> input = TwoBonedTriangles();
        if (c.edit != nullptr)
            c.edit(*input);
        ModelBuildJob job(input);
        ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready) << c.what;
        const Model& model = *input->target;
        // At least two, because the target that already held a part ends up with three.
        ASSERT_GE(model.meshParts.Size(), 2u) << c.what;
        // Counted so that the test cannot pass by meeting no zero at all: two triangles with a
        // vertex at the origin give 2 * 3 = 6.
        size_t zeros = 0;
        for (const MeshPartRef& ref : model.meshParts) {
            for (const VertexPosition& v : ref->geometry->positions) {
                for (const float coordinate : {v.x, v.y, v.z}) {
                    // -0 compares equal to 0, so both kinds get in here. The bit pattern below
                    // tells them apart: +0 is all zero bits, -0 has the sign bit set.
                    if (coordinate == 0.0f) {
                        ++zeros;
                        EXPECT_EQ(std::bit_cast<uint32_t>(coordinate), 0u) << c.what;
                    }
                }
            }
        }
        // Each triangle's first vertex, and whatever the target held.
        EXPECT_GE(zeros, 6u) << c.what;
    }
}

// Counts the reports made while it is pushed and ignores their text.
class ModelBuildReportCounter final : public ReportHook {
public:
    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }
    int reports = 0;
};

// A job that cuts the last draw range of the merged part short, as no decoded file can.
class ModelBuildUntilingJob final : public ModelBuildJob {
public:
    // The target is passed separately because input is moved into the base class.
    explicit ModelBuildUntilingJob(SharedPtr<ModelBuildInput> input, Model* target)
        : ModelBuildJob(std::move(input)), m_target(target)
    {
    }

protected:
    // Called between the merge and the finishing step. The range's vertex end goes from 24 to 23,
    // so the last vertex belongs to no range and the sort has to refuse the part.
    void OnComponentMerged(size_t) override { m_target->meshParts[0]->drawRanges[0].vertexRange.end -= 1; }

private:
    // Not owned. The test's own request keeps the target alive for longer than the job.
    Model* m_target;
};

// Ranges that do not tile a part leave it as it was, and the build says so once.
TEST(ModelBuildExecute, UntiledRangesAreReportedAndTheirPartKept)
{
    SharedPtr<ModelBuildInput> input = InputOf({"cube.bin"}, 2);
    Model& target = *input->target;
    ModelBuildUntilingJob job(input, &target);
    ModelBuildReportCounter hook;
    // The hook lives on this function's stack, so it is popped before the first assertion; an
    // assertion that returned early would otherwise leave a dangling hook behind.
    ReportHook* previous = PushReportHook(&hook);
    const ArchiveStatus status = job.Execute(nullptr);
    PopReportHook(previous);
    EXPECT_EQ(status, ArchiveStatus::Ready);
    EXPECT_EQ(hook.reports, 1);
    ASSERT_EQ(target.meshParts.Size(), 1u);
    // All 24 vertices are still there and the range keeps its shortened end, so the part was left
    // as it was and not partly sorted.
    EXPECT_EQ(target.meshParts[0]->geometry->positions.Size(), 24u);
    EXPECT_EQ(target.meshParts[0]->drawRanges[0].vertexRange.end, 23u);
    // An untiled part is reported but does not stop the build: the model is published all the
    // same.
    EXPECT_TRUE(job.Output());

    // The same file whole is sorted and reported by nobody.
    SharedPtr<ModelBuildInput> whole = InputOf({"cube.bin"}, 2);
    ModelBuildJob plain(whole);
    // The same counter goes on from 1, so a report from the whole file would make it 2.
    previous = PushReportHook(&hook);
    EXPECT_EQ(plain.Execute(nullptr), ArchiveStatus::Ready);
    PopReportHook(previous);
    EXPECT_EQ(hook.reports, 1);
}

} // namespace
} // namespace hvn::test
