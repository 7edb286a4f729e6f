// Appending models and welding the bones of vertices that share a position.

#include "ModelBuildFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hvn::test {
namespace {

// A part whose vertices carry the given bones (0xFFFF = none), bone slots given in order of first
// appearance as the decoder gives them.
MeshPart& BonedPart(Model& model, const std::vector<TestVertex>& positions, const std::vector<uint16_t>& bones)
{
    MeshPart& part = AddMeshPart(model, positions, {});
    MeshGeometry& g = *part.geometry;
    for (size_t i = 0; i < bones.size(); ++i)
        g.positions[i].boneSlot = bones[i] == 0xFFFF ? 0 : g.boneMap.SlotFor(bones[i], g.boneSlotCount);
    return part;
}

uint16_t BoneOf(const MeshPart& part, size_t vertex)
{
    const uint8_t slot = part.geometry->positions[vertex].boneSlot;
    if (slot == 0)
        return 0xFFFF;
    for (const BoneMapEntry& e : part.geometry->boneMap.entries) {
        if (e.slot == slot)
            return e.key;
    }
    return 0xFFFE; // a slot without a pair
}

TEST(SeamWeldTest, LaterVertexTakesTheFirstVertexBone)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> firstBones;
        std::vector<uint16_t> secondBones;
        std::vector<uint16_t> expected; // bones of the second part's vertices afterwards
    };
    const Case cases[] = {
        {"unbound vertex joins bone 7", {7, 7}, {0xFFFF, 300}, {7, 300}},
        {"bone 300 becomes 7", {7, 7}, {300, 300}, {7, 300}},
        {"first has no bone: later loses it", {0xFFFF, 7}, {300, 300}, {0xFFFF, 300}},
        {"same bones stay", {7, 7}, {7, 7}, {7, 7}},
    };
    for (const Case& c : cases) {
        Model model;
        BonedPart(model, {{0, 0, 0}, {1, 2, 3}}, c.firstBones);
        // The second part's vertex 0 lies where the first part's vertex 0 lies; vertex 1 elsewhere.
        MeshPart& second = BonedPart(model, {{0, 0, 0}, {9, 9, 9}}, c.secondBones);
        model.WeldSeamBones();
        for (size_t v = 0; v < 2; ++v)
            EXPECT_EQ(BoneOf(second, v), c.expected[v]) << c.what << " vertex " << v;
    }
}

TEST(SeamWeldTest, MissingBoneIsAddedWithTheNextSlot)
{
    Model model;
    BonedPart(model, {{4, 4, 4}}, {7});
    MeshPart& second = BonedPart(model, {{4, 4, 4}, {5, 5, 5}}, {0xFFFF, 300});
    ASSERT_EQ(second.geometry->boneSlotCount, 2);
    model.WeldSeamBones();
    EXPECT_EQ(second.geometry->boneSlotCount, 3);
    EXPECT_EQ(second.geometry->positions[0].boneSlot, 2);
    ASSERT_NE(second.geometry->boneMap.Find(7), nullptr);
    EXPECT_EQ(second.geometry->boneMap.Find(7)->slot, 2);
}

TEST(SeamWeldTest, NoSlotAbove55)
{
    Model model;
    BonedPart(model, {{4, 4, 4}}, {7});
    MeshPart& second = BonedPart(model, {{4, 4, 4}}, {300});
    second.geometry->boneSlotCount = 56;
    model.WeldSeamBones();
    EXPECT_EQ(second.geometry->positions[0].boneSlot, 1);
    EXPECT_EQ(second.geometry->boneSlotCount, 56);
    EXPECT_EQ(second.geometry->boneMap.Find(7), nullptr);
}

TEST(SeamWeldTest, ModelWithoutBonesIsUnchanged)
{
    Model model;
    MeshPart& first = BonedPart(model, {{0, 0, 0}}, {0xFFFF});
    MeshPart& second = AddMeshPart(model, {{0, 0, 0, 3}}, {});
    model.WeldSeamBones();
    EXPECT_EQ(first.geometry->positions[0].boneSlot, 0);
    EXPECT_EQ(second.geometry->positions[0].boneSlot, 3);
}

TEST(SeamWeldTest, SignedZeroWeldsButTheLastBitDoesNot)
{
    const float nextUp = std::nextafter(1.0f, 2.0f);
    Model model;
    BonedPart(model, {{0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}, {7, 7});
    MeshPart& second = BonedPart(model, {{-0.0f, 1.0f, 0.0f}, {nextUp, 1.0f, 1.0f}}, {300, 300});
    model.WeldSeamBones();
    EXPECT_EQ(BoneOf(second, 0), 7);
    EXPECT_EQ(BoneOf(second, 1), 300);
}

// Regression: a slot that names no bone used to be read as whatever pair came next.
TEST(SeamWeldTest, SlotWithoutAPairCountsAsNoBone)
{
    Model model;
    MeshPart& first = BonedPart(model, {{0, 0, 0}}, {7});
    first.geometry->positions[0].boneSlot = 9; // no pair has slot 9
    MeshPart& second = BonedPart(model, {{0, 0, 0}}, {300});
    model.WeldSeamBones();
    EXPECT_EQ(second.geometry->positions[0].boneSlot, 0);
    EXPECT_EQ(first.geometry->positions[0].boneSlot, 9);
}

TEST(SeamWeldTest, NanAndHugePositionsAreSafe)
{
    Model model;
    BonedPart(model, {{NAN, 0, 0}, {3e38f, -3e38f, 1e30f}}, {7, 7});
    MeshPart& second = BonedPart(model, {{NAN, 0, 0}, {3e38f, -3e38f, 1e30f}}, {300, 300});
    model.WeldSeamBones();
    EXPECT_EQ(BoneOf(second, 0), 300); // NaN never matches
    EXPECT_EQ(BoneOf(second, 1), 7);
}

TEST(SeamWeldTest, ManyVerticesPassThePoolAndStayLinear)
{
    Model model;
    std::vector<TestVertex> positions;
    std::vector<uint16_t> bones;
    for (int i = 0; i < 6000; ++i) {
        positions.push_back({float(i), float(i % 7), 0.0f});
        bones.push_back(uint16_t(i % 3 == 0 ? 0xFFFF : 5));
    }
    BonedPart(model, positions, bones);
    MeshPart& second = BonedPart(model, positions, std::vector<uint16_t>(positions.size(), 9));
    model.WeldSeamBones();
    for (size_t i = 0; i < positions.size(); ++i)
        ASSERT_EQ(BoneOf(second, i), bones[i]) << i;
}

// The thread keeps its weld table between welds: a weld must see none of the positions of the
// welds before it, whether the table grew for it or is larger than it needs.
TEST(SeamWeldTest, EachWeldForgetsThePositionsOfTheThreadsEarlierWelds)
{
    struct Case {
        const char* what;
        int earlierVertices;
    };
    const Case cases[] = {
        {"a small weld first", 2},
        {"a larger weld first, then the small one", 5000},
        {"the same small weld again", 2},
    };
    for (const Case& c : cases) {
        Model earlier;
        std::vector<TestVertex> positions;
        for (int i = 0; i < c.earlierVertices; ++i)
            positions.push_back({float(i), 5.0f, 5.0f});
        BonedPart(earlier, positions, std::vector<uint16_t>(positions.size(), 7));
        BonedPart(earlier, positions, std::vector<uint16_t>(positions.size(), 7));
        earlier.WeldSeamBones();

        // Position (0, 5, 5) first appears in this model's second part, with its own bone.
        Model model;
        BonedPart(model, {{1, 1, 1}}, {4});
        MeshPart& second = BonedPart(model, {{0, 5, 5}, {1, 1, 1}}, {300, 300});
        model.WeldSeamBones();
        EXPECT_EQ(BoneOf(second, 0), 300) << c.what;
        EXPECT_EQ(BoneOf(second, 1), 4) << c.what;
    }
}

// Every NaN position is a new entry; a weld of many of them still ends, and the positions after
// them still weld.
TEST(SeamWeldTest, ManyNanPositionsEachTakeAnEntry)
{
    Model model;
    std::vector<TestVertex> positions(3000, TestVertex {NAN, 1, 1});
    positions.push_back({2, 2, 2});
    BonedPart(model, positions, std::vector<uint16_t>(positions.size(), 7));
    MeshPart& second = BonedPart(model, positions, std::vector<uint16_t>(positions.size(), 300));
    model.WeldSeamBones();
    EXPECT_EQ(BoneOf(second, 0), 300);
    EXPECT_EQ(BoneOf(second, 2999), 300);
    EXPECT_EQ(BoneOf(second, 3000), 7);
}

TEST(ModelAppendTest, StateRule)
{
    struct Case {
        ModelState mine;
        ModelState other;
        ModelState expected;
    };
    const Case cases[] = {
        {ModelState::Empty, ModelState::MaterialsApplied, ModelState::MaterialsApplied},
        {ModelState::Finalised, ModelState::MaterialsApplied, ModelState::MaterialsApplied},
        {ModelState::MaterialsApplied, ModelState::Empty, ModelState::MaterialsApplied},
        {ModelState::Decoded, ModelState::Finalised, ModelState::Decoded},
    };
    for (const Case& c : cases) {
        Model mine;
        Model other;
        mine.state = c.mine;
        other.state = c.other;
        mine.Append(other);
        EXPECT_EQ(mine.state, c.expected);
    }
}

TEST(ModelAppendTest, BoxesAttachmentsIdsAndDeepCopies)
{
    Model mine;
    Model other;
    other.bounds.min = {-1, -2, -3, 0};
    other.bounds.max = {1, 2, 3, 0};
    other.sourceIds.PushBack(44);
    mine.sourceIds.PushBack(43);
    AddMeshPart(other, {{1, 2, 3}}, {});
    other.pointAttachments.PushBack(ModelAnchorPool::Create());
    mine.Append(other);
    EXPECT_EQ(mine.bounds.min.x, -1.0f);
    EXPECT_EQ(mine.bounds.max.z, 3.0f);
    EXPECT_EQ(ToStd(mine.sourceIds), (std::vector<uint32_t> {43, 44}));
    ASSERT_EQ(mine.meshParts.Size(), 1u);
    EXPECT_EQ(mine.meshParts[0]->owner, &mine);
    mine.meshParts[0]->geometry->positions[0].x = 99.0f;
    EXPECT_EQ(other.meshParts[0]->geometry->positions[0].x, 1.0f);
    ASSERT_EQ(mine.pointAttachments.Size(), 1u);
    EXPECT_EQ(mine.pointAttachments[0].Get(), other.pointAttachments[0].Get());

    // An empty box of the other leaves this one.
    Model empty;
    mine.Append(empty);
    EXPECT_EQ(mine.bounds.min.x, -1.0f);
    EXPECT_EQ(mine.bounds.max.x, 1.0f);
}

// Boxes away from the origin, so that a box taken as a zero box instead of an empty one shows.
TEST(ModelAppendTest, BoxRule)
{
    const BoundingBox empty = BoundingBox::Empty();
    BoundingBox low;
    low.min = {2, 3, 4, 0};
    low.max = {5, 6, 7, 0};
    BoundingBox high;
    high.min = {10, 11, 12, 0};
    high.max = {20, 21, 22, 0};
    struct Case {
        const char* what;
        BoundingBox mine;
        BoundingBox other;
        float minX, maxX, minZ, maxZ;
    };
    const Case cases[] = {
        {"empty takes the other's", empty, low, 2, 5, 4, 7},
        {"an empty other leaves this", low, empty, 2, 5, 4, 7},
        {"both grow together", low, high, 2, 20, 4, 22},
    };
    for (const Case& c : cases) {
        Model mine;
        Model other;
        mine.bounds = c.mine;
        other.bounds = c.other;
        mine.Append(other);
        EXPECT_EQ(mine.bounds.min.x, c.minX) << c.what;
        EXPECT_EQ(mine.bounds.max.x, c.maxX) << c.what;
        EXPECT_EQ(mine.bounds.min.z, c.minZ) << c.what;
        EXPECT_EQ(mine.bounds.max.z, c.maxZ) << c.what;
    }
}

} // namespace
} // namespace hvn::test
