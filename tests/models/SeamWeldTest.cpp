// Appending models and welding the bones of vertices that share a position.

#include "ModelBuildFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>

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
// welds before it, whether the table grew for it or is larger than it needs, and however many
// welds of other positions came between. The earlier weld gives (0, 5, 5) its last entry, so a
// slot of it that this weld took for its own would lead to an entry this weld has not written.
TEST(SeamWeldTest, EachWeldForgetsThePositionsOfTheThreadsEarlierWelds)
{
    struct Case {
        const char* what;
        int earlierVertices;
        int weldsBetween;
    };
    const Case cases[] = {
        {"a small weld first", 2, 0},
        {"a larger weld first, then the small one", 5000, 0},
        {"the same small weld again", 2, 0},
        {"255 welds of another position between", 2, 255},
        {"600 welds of another position between", 2, 600},
    };
    for (const Case& c : cases) {
        Model earlier;
        std::vector<TestVertex> positions;
        for (int i = c.earlierVertices - 1; i >= 0; --i)
            positions.push_back({float(i), 5.0f, 5.0f});
        BonedPart(earlier, positions, std::vector<uint16_t>(positions.size(), 7));
        BonedPart(earlier, positions, std::vector<uint16_t>(positions.size(), 7));
        earlier.WeldSeamBones();
        Model other;
        BonedPart(other, {{100, 100, 100}}, {8});
        for (int w = 0; w < c.weldsBetween; ++w)
            other.WeldSeamBones();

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

// The weld rule written out plainly: a position's first vertex gives it its bone (none for slot 0
// or a slot that no pair names, the first pair of a slot winning); a later vertex at an equal
// position (+0 equal to -0, NaN equal to nothing) takes that bone, through the part's pair for it
// or a new pair with the next slot while slots up to 55 remain. A model without a part of more
// than one slot is left alone.
void PlainWeld(Model& model)
{
    bool anyBones = false;
    for (const MeshPartRef& ref : model.meshParts)
        anyBones = anyBones || ref->geometry->boneSlotCount > 1;
    if (!anyBones)
        return;
    std::map<std::array<float, 3>, uint16_t> firstBone;
    for (MeshPartRef& ref : model.meshParts) {
        MeshGeometry& g = *ref->geometry;
        std::map<uint8_t, uint16_t> boneOfSlot;
        for (const BoneMapEntry& entry : g.boneMap.entries) {
            if (entry.slot != 0 && entry.slot < 256)
                boneOfSlot.emplace(uint8_t(entry.slot), entry.key);
        }
        for (VertexPosition& v : g.positions) {
            if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z))
                continue;
            // +0 in place of -0, so that equal positions are one key.
            const std::array<float, 3> key {v.x + 0.0f, v.y + 0.0f, v.z + 0.0f};
            const auto found = firstBone.find(key);
            if (found == firstBone.end()) {
                const auto own = boneOfSlot.find(v.boneSlot);
                firstBone.emplace(key, own == boneOfSlot.end() ? uint16_t(0xFFFF) : own->second);
                continue;
            }
            const uint16_t bone = found->second;
            if (bone == 0xFFFF) {
                v.boneSlot = 0;
            } else if (const BoneMapEntry* entry = g.boneMap.Find(bone)) {
                v.boneSlot = uint8_t(entry->slot);
            } else if (g.boneSlotCount <= 55) {
                (void)g.boneMap.Insert(bone, g.boneSlotCount);
                v.boneSlot = g.boneSlotCount;
                ++g.boneSlotCount;
            }
        }
    }
}

// Parts drawn from a small pool of positions, so that positions repeat within and across parts,
// with -0 beside +0 (unless the coordinates are to be Settled, when every zero is +0), NaN among
// them, part sizes on both sides of the weld's look-ahead, slots
// that no pair names, and a part that runs out of slots.
struct WeldFixtureCase {
    const char* what;
    std::vector<int> partSizes;
    int poolSize;
    uint32_t seed;
    float shift[3];
};

void BuildWeldFixture(Model& model, const WeldFixtureCase& c, MeshCoordinates coordinates = MeshCoordinates::Any)
{
    uint32_t state = c.seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const float nan = std::nanf("");
    for (size_t p = 0; p < c.partSizes.size(); ++p) {
        std::vector<TestVertex> positions;
        std::vector<uint16_t> bones;
        for (int i = 0; i < c.partSizes[p]; ++i) {
            const uint32_t k = next() % uint32_t(c.poolSize);
            const uint32_t sign = next() % 4;
            float x = float(k % 7);
            float y = float(k / 7 % 5) * 0.5f;
            const float z = k % 13 == 12 ? nan : float(k / 35) - 2.0f;
            // Zero coordinates come with either sign, unless Settled.
            const bool signedZeros = coordinates == MeshCoordinates::Any;
            if (x == 0.0f && (sign & 1) != 0 && signedZeros)
                x = -0.0f;
            if (y == 0.0f && (sign & 2) != 0 && signedZeros)
                y = -0.0f;
            positions.push_back({x, y, z});
            const uint32_t b = next() % 6;
            bones.push_back(b == 0 ? uint16_t(0xFFFF) : uint16_t(100 * (p + 1) + b));
        }
        MeshPart& part = BonedPart(model, positions, bones);
        MeshGeometry& g = *part.geometry;
        for (size_t i = 0; i < g.positions.Size(); ++i) {
            g.positions[i].labelSlot = uint8_t(i % 5);
            g.positions[i].alignmentPad[0] = uint8_t(i % 2 == 0 ? 0x80 : 0x7F);
            g.positions[i].alignmentPad[1] = uint8_t(i % 3 == 0 ? 0xFF : 0x80);
            // Every ninth vertex of the first part points at a slot no pair names.
            if (p == 0 && i % 9 == 4)
                g.positions[i].boneSlot = 40;
        }
        // The third part has room for two more bones only.
        if (p == 2)
            g.boneSlotCount = 54;
    }
}

TEST(SeamWeldTest, WeldEqualsThePlainRuleByteForByte)
{
    const WeldFixtureCase cases[] = {
        {"two parts of a few vertices each", {3, 5}, 6, 1, {0.0f, 0.0f, 0.0f}},
        {"sizes around the look-ahead", {15, 16, 17, 1, 33}, 20, 2, {1.5f, -2.0f, 0.25f}},
        {"sizes around the look-ahead and its first whole block", {63, 64, 65, 79, 80, 81, 96, 97, 113}, 120, 10,
         {0.0f, 0.0f, 0.0f}},
        {"a part without vertices between two", {40, 0, 40}, 30, 3, {0.0f, 0.0f, 0.0f}},
        {"a part without vertices before one that a fourth welds to", {30, 0, 30, 30}, 25, 7, {1.0f, 0.0f, 0.0f}},
        {"thousands of vertices over a large pool", {2500, 1999, 3001}, 4000, 4, {-7.0f, 0.0f, 3.5f}},
        {"thousands of vertices over a small pool", {1000, 1000, 1000, 1000}, 150, 5, {2.0f, 2.0f, -0.0f}},
        {"tens of thousands of positions, most of them new", {30000, 35000}, 60000, 6, {0.5f, 0.0f, -1.0f}},
        {"a shift of negative zeros, which keeps every sign", {40, 35}, 60, 8, {-0.0f, -0.0f, -0.0f}},
        {"a shift of zeros but one, which is negative", {40, 35}, 60, 9, {0.0f, -0.0f, 0.0f}},
    };
    // Settled coordinates (no -0; the NaN is a quiet one, which +0 keeps) are hashed as they are
    // and, moved by +0, not written: the same result.
    const MeshCoordinates coordinateKinds[] = {MeshCoordinates::Any, MeshCoordinates::Settled};
    for (const WeldFixtureCase& c : cases) {
        for (const MeshCoordinates coordinates : coordinateKinds) {
            for (const bool moved : {false, true}) {
                const char* const kind = coordinates == MeshCoordinates::Settled ? ", settled" : "";
                Model plain;
                Model welded;
                BuildWeldFixture(plain, c, coordinates);
                BuildWeldFixture(welded, c, coordinates);
                PlainWeld(plain);
                if (moved) {
                    for (MeshPartRef& ref : plain.meshParts) {
                        for (VertexPosition& v : ref->geometry->positions) {
                            v.x = v.x + c.shift[0];
                            v.y = v.y + c.shift[1];
                            v.z = v.z + c.shift[2];
                        }
                    }
                    welded.WeldSeamBonesAndTranslate(c.shift[0], c.shift[1], c.shift[2], coordinates);
                } else {
                    welded.WeldSeamBones(coordinates);
                }
                ASSERT_EQ(welded.meshParts.Size(), plain.meshParts.Size()) << c.what;
                for (size_t p = 0; p < plain.meshParts.Size(); ++p) {
                    const MeshGeometry& want = *plain.meshParts[p]->geometry;
                    const MeshGeometry& got = *welded.meshParts[p]->geometry;
                    ASSERT_EQ(got.positions.Size(), want.positions.Size()) << c.what;
                    for (size_t i = 0; i < want.positions.Size(); ++i) {
                        ASSERT_EQ(std::memcmp(&got.positions[i], &want.positions[i], sizeof(VertexPosition)), 0)
                            << c.what << kind << (moved ? ", moved" : "") << ": part " << p << " vertex " << i;
                    }
                    EXPECT_EQ(got.boneSlotCount, want.boneSlotCount) << c.what << kind << " part " << p;
                    ASSERT_EQ(got.boneMap.Size(), want.boneMap.Size()) << c.what << kind << " part " << p;
                    for (size_t k = 0; k < want.boneMap.Size(); ++k) {
                        EXPECT_EQ(got.boneMap.entries[k].key, want.boneMap.entries[k].key) << c.what << kind;
                        EXPECT_EQ(got.boneMap.entries[k].slot, want.boneMap.entries[k].slot) << c.what << kind;
                    }
                }
            }
        }
    }
}

// A model of boned (or, with no bone lists, unboned) parts, one quad and one attachment point,
// whose slot bytes carry patterns that floating-point arithmetic would change (a signalling NaN
// and a negative zero among them).
struct WeldAndMoveCase {
    const char* what;
    std::vector<std::vector<TestVertex>> parts;
    std::vector<std::vector<uint16_t>> bones; // one list per part, or none for a model without bones
    float shift[3];
};

void BuildWeldAndMoveModel(Model& model, const WeldAndMoveCase& c)
{
    for (size_t p = 0; p < c.parts.size(); ++p) {
        MeshPart& part = c.bones.empty() ? AddMeshPart(model, c.parts[p], {}) : BonedPart(model, c.parts[p], c.bones[p]);
        Vector<VertexPosition>& positions = part.geometry->positions;
        for (size_t i = 0; i < positions.Size(); ++i) {
            positions[i].labelSlot = uint8_t(i % 3 == 0 ? 0 : 3 + i);
            positions[i].alignmentPad[0] = uint8_t(i % 2 == 0 ? 0x80 : 0x01);
            positions[i].alignmentPad[1] = uint8_t(i % 2 == 0 ? 0xFF : 0x80);
        }
        part.geometry->changed = 0;
    }
    model.quadParts.PushBack(QuadBatchPartPool::Create(&model, 1));
    QuadVertex quad {};
    quad.centreX = -0.0f;
    quad.centreY = 4.0f;
    quad.centreZ = 1e-9f;
    model.quadParts[0]->geometry->vertices.PushBack(quad);
    model.pointAttachments.PushBack(ModelAnchorPool::Create());
    model.pointAttachments[0]->points[0] = ModelPoint {1.0f, -0.0f, 2.0f, -1};
    model.bounds.min = {-1.0f, -0.0f, 0.0f, 0.0f};
    model.bounds.max = {5.0f, 6.0f, 7.0f, 0.0f};
}

std::vector<TestVertex> SeamGrid(int count, int step)
{
    std::vector<TestVertex> positions;
    for (int i = 0; i < count; ++i)
        positions.push_back({float(i * step % 11), float(i * step / 11), 0.5f});
    return positions;
}

TEST(SeamWeldTest, WeldAndTranslateInOnePassEqualsTheTwoSteps)
{
    const float nan = std::nanf("");
    const WeldAndMoveCase cases[] = {
        {"a seam across parts, moved",
         {{{0, 0, 0}, {1, 2, 3}}, {{-0.0f, 0, 0}, {1, 2, 3}, {5, 5, 5}}},
         {{7, 7}, {300, 300, 0xFFFF}},
         {10.0f, -2.5f, 0.25f}},
        {"positions the translation rounds together stay apart",
         {{{0, 0, 0}, {3, 3, 3}}, {{1e-9f, 0, 0}, {3, 3, 3}}},
         {{7, 7}, {300, 300}},
         {1.0f, 0.0f, 0.0f}},
        {"a zero translation clears signs of zero",
         {{{-0.0f, -0.0f, -0.0f}}, {{0.0f, 0.0f, -0.0f}}},
         {{7}, {300}},
         {0.0f, 0.0f, 0.0f}},
        {"NaN positions match nothing and stay NaN",
         {{{nan, 0, 0}, {2, 2, 2}}, {{nan, 0, 0}, {2, 2, 2}}},
         {{7, 7}, {300, 300}},
         {1.0f, 1.0f, 1.0f}},
        {"many vertices, seams in every block",
         {SeamGrid(40, 1), SeamGrid(45, 3)},
         {std::vector<uint16_t>(40, 7), std::vector<uint16_t>(45, 300)},
         {3.0f, 4.0f, 5.0f}},
        {"no bones: only the translation",
         {{{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}}},
         {},
         {-1.0f, 2.0f, -0.0f}},
    };
    for (const WeldAndMoveCase& c : cases) {
        Model twoSteps;
        Model onePass;
        BuildWeldAndMoveModel(twoSteps, c);
        BuildWeldAndMoveModel(onePass, c);
        twoSteps.WeldSeamBones();
        twoSteps.Translate(c.shift[0], c.shift[1], c.shift[2]);
        onePass.WeldSeamBonesAndTranslate(c.shift[0], c.shift[1], c.shift[2]);

        ASSERT_EQ(onePass.meshParts.Size(), twoSteps.meshParts.Size()) << c.what;
        for (size_t p = 0; p < twoSteps.meshParts.Size(); ++p) {
            const MeshGeometry& want = *twoSteps.meshParts[p]->geometry;
            const MeshGeometry& got = *onePass.meshParts[p]->geometry;
            ASSERT_EQ(got.positions.Size(), want.positions.Size()) << c.what;
            EXPECT_EQ(std::memcmp(got.positions.Data(), want.positions.Data(), want.positions.Size() * sizeof(VertexPosition)), 0)
                << c.what << " part " << p;
            EXPECT_EQ(got.boneSlotCount, want.boneSlotCount) << c.what << " part " << p;
            ASSERT_EQ(got.boneMap.Size(), want.boneMap.Size()) << c.what << " part " << p;
            for (size_t k = 0; k < want.boneMap.Size(); ++k) {
                EXPECT_EQ(got.boneMap.entries[k].key, want.boneMap.entries[k].key) << c.what;
                EXPECT_EQ(got.boneMap.entries[k].slot, want.boneMap.entries[k].slot) << c.what;
            }
            EXPECT_EQ(got.changed, want.changed) << c.what << " part " << p;
        }
        const QuadVertex& wantQuad = twoSteps.quadParts[0]->geometry->vertices[0];
        const QuadVertex& gotQuad = onePass.quadParts[0]->geometry->vertices[0];
        EXPECT_EQ(std::memcmp(&gotQuad, &wantQuad, sizeof(QuadVertex)), 0) << c.what;
        EXPECT_EQ(onePass.quadParts[0]->geometry->changed, twoSteps.quadParts[0]->geometry->changed) << c.what;
        const ModelPoint& wantPoint = twoSteps.pointAttachments[0]->points[0];
        const ModelPoint& gotPoint = onePass.pointAttachments[0]->points[0];
        EXPECT_EQ(std::memcmp(&gotPoint, &wantPoint, sizeof(ModelPoint)), 0) << c.what;
        EXPECT_EQ(std::memcmp(&onePass.bounds, &twoSteps.bounds, sizeof(BoundingBox)), 0) << c.what;
    }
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
