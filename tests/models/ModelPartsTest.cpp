/*
 * Checks how model parts are pooled, copied, moved and sorted, and how pose buffers grow. The
 * tests decode small model files or build geometry by hand, then compare the result with
 * hand-worked numbers, with GLM or with the JSON reference that WorldModels() returns. Pool counts
 * are shared between tests, so they are measured against the count at a test's start and not
 * against zero. The copy tests change a decoded part first, so that a field carried over can be
 * told from one the clone resets.
 */
#include "WorldModels.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "models/PartOrder.h"
#include "models/PoseBuffer.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

// ASSERT_EQ returns only from this helper, which must be void for that reason. The calling test
// runs on after a failed decode, so its later checks may fail as well.
void DecodeWorldModel(Model& model, const std::string& name)
{
    std::vector<uint8_t> bytes = ReadModelFile(name + ".bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
}

// ---------------------------------------------------------------------------------------------
// Pools

TEST(ModelPools, PartsPastThePoolComeFromTheHeapAndGoBackThere)
{
    using Pool = MeshPartRef::Pool;
    const int32_t before = Pool::Count();
    Model owner;
    std::vector<MeshPartRef> parts;
    parts.reserve(PoolCapacity::kMeshPart + 1);
    for (int32_t i = before; i < PoolCapacity::kMeshPart; ++i)
        parts.push_back(MeshPartPool::Create(&owner, 0));
    EXPECT_EQ(Pool::Count(), PoolCapacity::kMeshPart);
    EXPECT_FALSE(parts.back().IsFromHeap());

    // The pool is full here, so this part lives outside it. Creating and destroying it must leave
    // the count at the capacity, or the count would no longer match the slots in use.
    MeshPartRef extra = MeshPartPool::Create(&owner, 0);
    EXPECT_TRUE(extra.IsFromHeap());
    EXPECT_FALSE(Pool::Owns(extra.Get()));
    extra.Destroy();
    EXPECT_EQ(Pool::Count(), PoolCapacity::kMeshPart);

    // Freeing a slot that is not the last taken moves the last one into its place in the dense
    // list; the next part takes the freed slot.
    IndexPool<MeshPart>& pool = Pool::Instance();
    MeshPart* freedAddress = parts[10].Get();
    const int32_t freedSlot = pool.SlotOf(freedAddress);
    parts[10].Destroy();
    EXPECT_EQ(Pool::Count(), PoolCapacity::kMeshPart - 1);
    // The freed slot now sits just past the live entries. If slot 12 is freed from a full pool of
    // 100, the entry at position 99 moves to 12's old place, 12 goes to position 99 and the count
    // drops to 99. The next Create takes position 99 and so gets slot 12 back.
    EXPECT_EQ(pool.DenseAt(PoolCapacity::kMeshPart - 1), freedSlot);
    MeshPartRef again = MeshPartPool::Create(&owner, 0);
    EXPECT_EQ(again.Get(), freedAddress);
    EXPECT_FALSE(again.IsFromHeap());
    again.Destroy();

    // After frees in random order the first `count` dense entries are exactly the live slots.
    std::mt19937 random(7);
    // The fixed seed lets a failure be repeated. The handle destroyed above is still among the
    // shuffled ones, so the loop below may call Destroy on an empty handle, and the scan after it
    // has to skip empty ones.
    std::shuffle(parts.begin(), parts.end(), random);
    for (size_t i = 0; i < parts.size(); i += 3)
        parts[i].Destroy();
    std::set<int32_t> live;
    for (const MeshPartRef& modelPart : parts) {
        if (modelPart)
            live.insert(pool.SlotOf(modelPart.Get()));
    }
    ASSERT_EQ(Pool::Count() - before, int32_t(live.size()));
    std::set<int32_t> dense;
    for (int32_t position = 0; position < Pool::Count(); ++position)
        dense.insert(pool.DenseAt(position));
    // Slots held since before the test are in the dense set as well, so this asks for containment
    // and not for equal sets.
    for (int32_t slot : live)
        EXPECT_TRUE(dense.count(slot)) << slot;
    parts.clear();
    EXPECT_EQ(Pool::Count(), before);
}

TEST(ModelPools, AnchorCloneCopiesEveryValue)
{
    ModelPointRecord source;
    source.hasThreePoints = 1;
    source.attachmentId = 0xBEEF;
    for (int k = 0; k < 3; ++k)
        source.points[k] = { float(k) + 0.5f, -float(k), 3.0f * float(k), k - 1 };
    SharedPtr<ModelPointRecord> copy = ModelAnchorPool::Clone(source);
    EXPECT_NE(copy.Get(), &source);
    EXPECT_EQ(copy->hasThreePoints, 1);
    EXPECT_EQ(copy->attachmentId, 0xBEEFu);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(copy->points[k].x, source.points[k].x);
        EXPECT_EQ(copy->points[k].y, source.points[k].y);
        EXPECT_EQ(copy->points[k].z, source.points[k].z);
        EXPECT_EQ(copy->points[k].bone, source.points[k].bone);
    }
}

TEST(ModelParts, NewPartsCarryTheirRenderFlagsAndQuadListsStartWithRoomForFour)
{
    Model model;
    DecodeWorldModel(model, "quads");
    Model meshModel;
    DecodeWorldModel(meshModel, "cube");
    EXPECT_EQ(meshModel.meshParts[0]->renderFlags, 3u);
    EXPECT_EQ(meshModel.meshParts[0]->renderData.flags, 0x80u);
    EXPECT_EQ(meshModel.meshParts[0]->animationFrameStamp, 2147483647);
    const QuadBatchPart& modelPart = *model.quadParts[0];
    EXPECT_EQ(modelPart.renderFlags, 4u);
    EXPECT_EQ(modelPart.renderData.flags, 0u);
    // Slot 0 holds the first quad's four corners, slot 1 the other three quads' twelve.
    const BoneVertexLists& lists = modelPart.geometry->boneVertexLists;
    ASSERT_EQ(lists.Size(), 2u);
    EXPECT_EQ(lists[0].vertices.Size(), 4u);
    EXPECT_EQ(lists[0].vertices.Capacity(), 4u);
    EXPECT_EQ(lists[1].vertices.Size(), 12u);
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST(PartCopies, SharedGeometryIsOneObjectDeepGeometryIsAnEqualCopy)
{
    // Sets up fields that the deep copy treats in different ways: the corners of the bounds are
    // carried over, while the position scale goes back to 1 and the radius in max.w becomes -1.
    Model source;
    DecodeWorldModel(source, "arm");
    MeshPart& modelPart = *source.meshParts[0];
    modelPart.geometry->positionScale = 2.0f;
    modelPart.geometry->bounds = BoundingBox { { 1, 2, 3, 0 }, { 4, 5, 6, 9.0f } };
    // A made-up address: the test only compares the pointer and does not follow it.
    modelPart.animator = reinterpret_cast<Animator*>(uintptr_t(0x1000));
    modelPart.animationFrameStamp = 17;
    modelPart.pose.Reserve(3, 4, 8);
    modelPart.renderData.flags = 0x80; // bit 7 set, bit 8 clear
    // The copy keeps 0x10 and works out bits 0 and 1 anew. Render-data bit 7 is set, so bit 0
    // becomes 1; bit 8 is clear, so bit 1 is dropped. 0x12 therefore turns into 0x11.
    modelPart.renderFlags = 0x10 | 0x2;

    Model target;
    {
        // The inner block ends this handle's life, so the use count must go from 2 back to 1. A
        // count left at 2 would mean the clone never gave up its reference.
        MeshPartRef shared = MeshPartPool::Clone(modelPart, &target, GeometrySharing::Share);
        EXPECT_EQ(shared->geometry.Get(), modelPart.geometry.Get());
        EXPECT_EQ(modelPart.geometry.UseCount(), 2);
        EXPECT_EQ(shared->owner, &target);
    }
    EXPECT_EQ(modelPart.geometry.UseCount(), 1);

    MeshPartRef deep = MeshPartPool::Clone(modelPart, &target, GeometrySharing::DeepCopy);
    const MeshGeometry& a = *modelPart.geometry;
    const MeshGeometry& b = *deep->geometry;
    EXPECT_NE(&a, &b);
    EXPECT_EQ(b.positionScale, 1.0f);
    EXPECT_EQ(b.bounds.min.x, 1.0f);
    EXPECT_EQ(b.bounds.max.z, 6.0f);
    EXPECT_EQ(b.bounds.max.w, -1.0f) << "the radius is stale";
    ASSERT_EQ(b.positions.Size(), a.positions.Size());
    EXPECT_EQ(b.positions.Capacity(), a.positions.Size());
    EXPECT_EQ(std::memcmp(b.positions.Data(), a.positions.Data(), a.positions.Size() * sizeof(VertexPosition)), 0);
    EXPECT_EQ(std::memcmp(b.attributes.Data(), a.attributes.Data(), a.attributes.Size() * sizeof(VertexAttributes)), 0);
    for (uint32_t level = 0; level < kMeshLevelCount; ++level) {
        ASSERT_EQ(b.indexLists[level].Size(), a.indexLists[level].Size());
        EXPECT_EQ(b.indexLists[level].Capacity(), a.indexLists[level].Size());
    }
    ExpectMeshPart(*deep, WorldModel("arm")["mesh_parts"][0], source.modelId, "deep copy");
    // The vertex lists inside the bone lists need storage of their own too. If they shared it,
    // changing one geometry would alter the other.
    EXPECT_NE(b.boneVertexLists[1].vertices.Data(), a.boneVertexLists[1].vertices.Data());

    EXPECT_EQ(deep->animator, modelPart.animator);
    EXPECT_EQ(deep->animationFrameStamp, 17);
    EXPECT_EQ(deep->renderFlags, 0x10u | 0x1u) << "bits 0 and 1 follow render-data bits 7 and 8";
    EXPECT_EQ(deep->pose.TransformCount(), 3u);
    EXPECT_NE(deep->pose.Transforms(), modelPart.pose.Transforms());
    ASSERT_EQ(deep->drawRanges.Size(), 1u);
    EXPECT_EQ(deep->drawRanges.Capacity(), 1u);
    EXPECT_EQ(deep->drawRanges[0].sortKey, modelPart.drawRanges[0].sortKey);
}

// A mesh part's deep clone keeps the animator, frame stamp and pose, but a quad batch's clone
// resets all three: no animator, the largest 32-bit stamp and an empty pose. The render flags are
// kept, so 0xC stays 0xC.
TEST(PartCopies, QuadBatchCopiesStartWithoutPoseOrAnimation)
{
    Model source;
    DecodeWorldModel(source, "quads");
    QuadBatchPart& modelPart = *source.quadParts[0];
    modelPart.animator = reinterpret_cast<Animator*>(uintptr_t(0x2000));
    modelPart.animationFrameStamp = 3;
    modelPart.pose.Reserve(1, 4, 8);
    modelPart.renderFlags = 0x4 | 0x8;
    Model target;
    QuadBatchPartRef copy = QuadBatchPartPool::Clone(modelPart, &target, GeometrySharing::DeepCopy);
    EXPECT_EQ(copy->animator, nullptr);
    EXPECT_EQ(copy->animationFrameStamp, 2147483647);
    EXPECT_EQ(copy->pose.TransformCount(), 0u);
    EXPECT_EQ(copy->renderFlags, 0x4u | 0x8u);
    EXPECT_NE(copy->geometry.Get(), modelPart.geometry.Get());
    ExpectQuadPart(*copy, WorldModel("quads")["quad_parts"][0], source.modelId, "quad copy");
    QuadBatchPartRef shared = QuadBatchPartPool::Clone(modelPart, &target, GeometrySharing::Share);
    EXPECT_EQ(shared->geometry.Get(), modelPart.geometry.Get());
}

// Without a device the generation stamp is 2: a buffer slot left unstamped keeps 0.
constexpr uint64_t kNoDeviceGeneration = 2;

// Fills the GPU slots with values that ExpectEmptyMeshSlots rejects, so a slot copied along with
// the vertex data is noticed. A slot added to the geometry belongs in both helpers, or a clone
// could carry it over unseen.
void SpoilMeshSlots(MeshGeometry& g)
{
    for (uint32_t level = 0; level < kMeshLevelCount; ++level) {
        g.indexBuffers[level].generation = 99;
        g.layouts[level].tag = 7;
        g.layouts[level].flags = VertexLayout::kDirectAttributes;
        g.layouts[level].indexBufferName = 5;
    }
    g.attributeBuffer.generation = 99;
    g.positionBuffer.generation = 99;
    g.attributeBuffer.SetSize(64);
}

// An empty slot has no buffer name, no index type, no count and a layout tag of -1, but it does
// carry a generation stamp. Comparing with 2 and not with 0 tells a stamped slot from one that was
// merely zeroed.
void ExpectEmptyMeshSlots(const MeshGeometry& g, const char* what)
{
    for (uint32_t level = 0; level < kMeshLevelCount; ++level) {
        SCOPED_TRACE(testing::Message() << what << ", level " << level);
        EXPECT_EQ(g.indexBuffers[level].generation, kNoDeviceGeneration);
        EXPECT_EQ(g.indexBuffers[level].Name(), 0u);
        EXPECT_EQ(g.indexBuffers[level].IndexType(), IndexBuffer::kNoIndexType);
        EXPECT_EQ(g.indexBuffers[level].IndexCount(), 0u);
        EXPECT_EQ(g.layouts[level].tag, -1);
        EXPECT_EQ(g.layouts[level].flags, 0u);
        EXPECT_EQ(g.layouts[level].format, nullptr);
        EXPECT_EQ(g.layouts[level].indexBufferName, 0u);
    }
    SCOPED_TRACE(what);
    EXPECT_EQ(g.attributeBuffer.generation, kNoDeviceGeneration);
    EXPECT_EQ(g.positionBuffer.generation, kNoDeviceGeneration);
    EXPECT_EQ(g.attributeBuffer.Size(), 0u);
}

// The order matters: the decoded geometry is checked while untouched, then spoiled, then cloned.
// The deep copy must come out with empty slots, while the shared clone must still show the spoiled
// tag.
TEST(PartCopies, GpuSlotsStartEmptyAndStampedInNewAndCopiedGeometry)
{
    Model source;
    DecodeWorldModel(source, "sphere");
    MeshPart& modelPart = *source.meshParts[0];
    ExpectEmptyMeshSlots(*modelPart.geometry, "decoded");
    SpoilMeshSlots(*modelPart.geometry);

    Model target;
    MeshPartRef deep = MeshPartPool::Clone(modelPart, &target, GeometrySharing::DeepCopy);
    ExpectEmptyMeshSlots(*deep->geometry, "deep copy");
    MeshPartRef shared = MeshPartPool::Clone(modelPart, &target, GeometrySharing::Share);
    EXPECT_EQ(shared->geometry->layouts[0].tag, 7) << "a shared geometry is the same object, slots and all";

    Model quads;
    DecodeWorldModel(quads, "quads");
    QuadGeometry& q = *quads.quadParts[0]->geometry;
    EXPECT_EQ(q.indexBuffer.generation, kNoDeviceGeneration);
    EXPECT_EQ(q.vertexBuffer.generation, kNoDeviceGeneration);
    q.indexBuffer.generation = 99;
    q.vertexBuffer.generation = 99;
    q.layout.tag = 3;
    QuadBatchPartRef copy = QuadBatchPartPool::Clone(*quads.quadParts[0], &target, GeometrySharing::DeepCopy);
    EXPECT_EQ(copy->geometry->indexBuffer.generation, kNoDeviceGeneration);
    EXPECT_EQ(copy->geometry->indexBuffer.IndexType(), IndexBuffer::kNoIndexType);
    EXPECT_EQ(copy->geometry->vertexBuffer.generation, kNoDeviceGeneration);
    EXPECT_EQ(copy->geometry->layout.tag, -1);
}

// ---------------------------------------------------------------------------------------------
// Transforms

TEST(PartTransforms, CubeRotationMatchesGlm)
{
    // Components are x, y, z, w. The four are no turn, a quarter turn about y (the sine of 45
    // degrees is 0.7071), (1, 2, 3, 4) scaled to unit length, and a third of a turn about a
    // diagonal.
    const Quaternion rotations[] = {
        { 0.0f, 0.0f, 0.0f, 1.0f },
        { 0.0f, 0.70710677f, 0.0f, 0.70710677f },
        { 0.18257418f, 0.36514837f, 0.54772256f, 0.73029673f },
        { -0.5f, 0.5f, -0.5f, 0.5f },
    };
    for (const Quaternion& q : rotations) {
        Model model;
        DecodeWorldModel(model, "cube");
        MeshPart& modelPart = *model.meshParts[0];
        std::vector<VertexPosition> before(modelPart.geometry->positions.begin(), modelPart.geometry->positions.end());
        modelPart.Rotate(q, RotateNormals::No);
        EXPECT_EQ(modelPart.geometry->changed, 1);
        // GLM's constructor takes w first, while Quaternion keeps it last.
        const glm::quat g(q.w, q.x, q.y, q.z);
        for (size_t i = 0; i < before.size(); ++i) {
            glm::vec3 wanted = g * glm::vec3(before[i].x, before[i].y, before[i].z);
            const VertexPosition& p = modelPart.geometry->positions[i];
            EXPECT_NEAR(p.x, wanted.x, 1e-5f * 64) << i;
            EXPECT_NEAR(p.y, wanted.y, 1e-5f * 64) << i;
            EXPECT_NEAR(p.z, wanted.z, 1e-5f * 64) << i;
        }
    }
}

// The cube after a matrix, a rotation with normals, a translation and three quarter turns, against
// the builder's 32-bit float reference.
TEST(PartTransforms, CubeMatchesThePythonReference)
{
    const Json::Value& t = WorldModels()["cube_transform"];
    Model model;
    DecodeWorldModel(model, t["model"].asString());
    MeshPart& modelPart = *model.meshParts[0];
    float m[16];
    for (Json::ArrayIndex k = 0; k < 16; ++k)
        m[k] = t["matrix"][k].asFloat();
    const Quaternion q { t["quaternion"][0].asFloat(), t["quaternion"][1].asFloat(), t["quaternion"][2].asFloat(),
                         t["quaternion"][3].asFloat() };
    // These steps do not commute, so they must run in the order of the reference. The translation,
    // for example, comes before the quarter turns and is therefore turned along with the points.
    modelPart.TransformPoints(m);
    modelPart.Rotate(q, RotateNormals::Yes);
    modelPart.Translate(t["offset"][0].asFloat(), t["offset"][1].asFloat(), t["offset"][2].asFloat());
    modelPart.RotateQuarterTurns(uint8_t(t["turns"].asUInt()), RotateNormals::Yes);
    const MeshGeometry& g = *modelPart.geometry;
    ASSERT_EQ(g.positions.Size(), t["positions"].size());
    for (Json::ArrayIndex i = 0; i < t["positions"].size(); ++i) {
        const float actual[3] = { g.positions[i].x, g.positions[i].y, g.positions[i].z };
        for (Json::ArrayIndex k = 0; k < 3; ++k) {
            double wanted = t["positions"][i][k].asDouble();
            // The tolerance grows with the value but does not drop below 1e-5: a wanted 200 allows
            // 0.002, a wanted 0.3 allows 0.00001. Normals are whole bytes and must match exactly.
            EXPECT_NEAR(actual[k], wanted, 1e-5 * std::max(1.0, std::fabs(wanted))) << "vertex " << i << " axis " << k;
            EXPECT_EQ(g.attributes[i].normal[k], t["normals"][i][k].asInt()) << "vertex " << i << " normal " << k;
        }
    }
}

// For the point (1, 2, 3) the matrix gives (3, 2, -2.5) and the translation then makes it (3.25,
// 1, 5.5). Dividing by a w taken from the row of sevens would change these results.
TEST(PartTransforms, MatrixIgnoresTheFourthRowAndTranslationAdds)
{
    Model model;
    DecodeWorldModel(model, "cube");
    MeshPart& modelPart = *model.meshParts[0];
    // Column-major: x' = 2x + 1, y' = y + z - 3, z' = -z + 0.5; the fourth row would project.
    const float m[16] = { 2, 0, 0, 7, 0, 1, 0, 7, 0, 1, -1, 7, 1, -3, 0.5f, 7 };
    std::vector<VertexPosition> before(modelPart.geometry->positions.begin(), modelPart.geometry->positions.end());
    modelPart.TransformPoints(m);
    modelPart.Translate(0.25f, -1.0f, 8.0f);
    for (size_t i = 0; i < before.size(); ++i) {
        const VertexPosition& p = modelPart.geometry->positions[i];
        EXPECT_EQ(p.x, 2 * before[i].x + 1 + 0.25f);
        EXPECT_EQ(p.y, before[i].y + before[i].z - 3 - 1.0f);
        EXPECT_EQ(p.z, -before[i].z + 0.5f + 8.0f);
    }
}

TEST(PartTransforms, QuarterTurnsPerCount)
{
    // One quarter turn sends (x, z) to (z, -x): (3, -5) becomes (-5, -3), two turns give (-3, 5)
    // and three give (5, 3). Normals follow the same rule in signed bytes, where the negative of
    // -128 does not fit and comes out as -128 again. A count of 5 is not reduced to 1: nothing
    // moves, yet the geometry is marked changed.
    struct TurnCase {
        uint8_t turns;
        float x;
        float z;
        int8_t normalX;
        int8_t normalZ;
        uint8_t changed;
    };
    // Position (3, 1, -5), normal (-128, 0, 7), changed flag 0 before the turn.
    const TurnCase cases[] = {
        // turns  x      z      normal x  normal z  changed
        { 0,      3.0f,  -5.0f, -128,     7,        0 },
        { 1,      -5.0f, -3.0f, 7,        -128,     1 },
        { 2,      -3.0f, 5.0f,  -128,     -7,       1 },
        { 3,      5.0f,  3.0f,  -7,       -128,     1 },
        { 5,      3.0f,  -5.0f, -128,     7,        1 },
    };
    for (const TurnCase& c : cases) {
        MeshGeometry g;
        g.positions.PushBack(VertexPosition { 3.0f, 1.0f, -5.0f, 0, 0, {} });
        VertexAttributes a {};
        a.normal[0] = -128;
        a.normal[2] = 7;
        a.tangent[0] = -128;
        a.tangent[2] = 7;
        g.attributes.PushBack(a);
        g.RotateQuarterTurns(c.turns, RotateNormals::Yes);
        EXPECT_EQ(g.positions[0].x, c.x) << int(c.turns);
        EXPECT_EQ(g.positions[0].y, 1.0f) << int(c.turns);
        EXPECT_EQ(g.positions[0].z, c.z) << int(c.turns);
        EXPECT_EQ(g.attributes[0].normal[0], c.normalX) << int(c.turns);
        EXPECT_EQ(g.attributes[0].normal[2], c.normalZ) << int(c.turns);
        EXPECT_EQ(g.attributes[0].tangent[0], c.normalX) << int(c.turns);
        EXPECT_EQ(g.changed, c.changed) << int(c.turns);
    }
    // Negation flips the sign bit: (0, 1, 0) turned twice is (-0, 1, -0).
    QuadGeometry q;
    q.vertices.Resize(1);
    q.vertices[0].centreY = 1.0f;
    q.RotateQuarterTurns(2);
    // Negative zero equals zero under ==, so only the sign bit shows that the turn negated the
    // value.
    EXPECT_TRUE(std::signbit(q.vertices[0].centreX));
    EXPECT_TRUE(std::signbit(q.vertices[0].centreZ));
    EXPECT_EQ(q.changed, 1);
}

// Sends each of the 256 byte values through an identity rotation, one vertex per value, so value b
// is found at index b + 128. Callers cannot count on such a rotation to leave normals and tangents
// as they were.
TEST(PartTransforms, IdentityRotationOfNormalsRoundsSomeBytesTowardZero)
{
    MeshGeometry g;
    for (int b = -128; b < 128; ++b) {
        g.positions.PushBack(VertexPosition { float(b), 2.0f, 3.0f, 0, 0, {} });
        VertexAttributes a {};
        a.normal[0] = int8_t(b);
        a.normal[1] = int8_t(b);
        a.tangent[2] = int8_t(b);
        a.tangent[3] = int8_t(b);
        g.attributes.PushBack(a);
    }
    g.Rotate(Quaternion {}, RotateNormals::Yes);
    // These sixteen values lose one step toward zero: 104 becomes 103 and -104 becomes -103, while
    // 105 stays. Code that rounds to the nearest byte would keep them all and fail here.
    const std::set<int> moved = { -104, -72, -52, -36, -26, -18, -13, -9, 9, 13, 18, 26, 36, 52, 72, 104 };
    for (int b = -128; b < 128; ++b) {
        const VertexAttributes& a = g.attributes[size_t(b + 128)];
        int wanted = moved.count(b) ? (b > 0 ? b - 1 : b + 1) : b;
        EXPECT_EQ(a.normal[0], wanted) << b;
        EXPECT_EQ(a.normal[1], wanted) << b;
        EXPECT_EQ(a.tangent[2], wanted) << b;
        EXPECT_EQ(a.tangent[3], b) << "the sign byte stays";
        EXPECT_EQ(g.positions[size_t(b + 128)].x, float(b));
    }
}

// With no vertices a vertex loop does nothing, so the flag has to be set regardless of the count.
// Each operation gets its own part, since the flag would otherwise stay set from the one before.
TEST(PartTransforms, EmptyGeometryIsStillMarkedChanged)
{
    const float m[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    for (int operation = 0; operation < 3; ++operation) {
        Model owner;
        MeshPartRef modelPart = MeshPartPool::Create(&owner, 1);
        if (operation == 0)
            modelPart->Translate(1, 2, 3);
        else if (operation == 1)
            modelPart->TransformPoints(m);
        else
            modelPart->Rotate(Quaternion {}, RotateNormals::Yes);
        EXPECT_EQ(modelPart->geometry->changed, 1) << operation;
    }
}

// A point attachment's three points start out alike, and only the first is moved: its x goes from
// 2 to 12 while the others keep 2, and two quarter turns then negate just the 12. In a triangle
// the second point moves as well.
TEST(PartTransforms, PointAttachmentsMoveOnlyTheirFirstPoint)
{
    Model model;
    DecodeWorldModel(model, "attachments");
    ModelPointRecord& point = *model.pointAttachments[0];
    ModelPointRecord& triangle = *model.triangleAttachments[0];
    EXPECT_EQ(point.points[0].x, point.points[1].x);
    EXPECT_EQ(point.points[0].z, point.points[2].z);
    const ModelPoint firstOfTriangle = triangle.points[1];
    point.Translate(10, 0, 0);
    triangle.Translate(10, 0, 0);
    EXPECT_EQ(point.points[0].x, 12.0f);
    EXPECT_EQ(point.points[1].x, 2.0f);
    EXPECT_EQ(point.points[2].x, 2.0f);
    EXPECT_EQ(triangle.points[1].x, firstOfTriangle.x + 10);
    point.RotateQuarterTurns(2, RotateNormals::No);
    EXPECT_EQ(point.points[0].x, -12.0f);
    EXPECT_EQ(point.points[1].x, 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Pose buffers

TEST(PoseBuffer, ReserveFillsDefaultsAndCopyIsExact)
{
    PoseBuffer pose;
    pose.Reserve(2, 8, 16);
    ASSERT_EQ(pose.TransformCount(), 2u);
    for (int t = 0; t < 2; ++t) {
        const BoneTransform& b = pose.Transforms()[t];
        const float identity[12] = { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
        EXPECT_EQ(std::memcmp(&b, identity, sizeof(identity)), 0);
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(pose.Colours()[i], 0.0f);
    // Texture defaults repeat every eight floats, so index 10 holds the same 1 as index 2.
    const float texture[8] = { 0, 0, 1, 1, 0, 0, 0, 0 };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pose.Textures()[i], texture[i % 8]) << i;
    for (const void* array : { static_cast<const void*>(pose.Transforms()), static_cast<const void*>(pose.Colours()),
                               static_cast<const void*>(pose.Textures()) })
        EXPECT_EQ(reinterpret_cast<uintptr_t>(array) % 16, 0u);

    // Large enough already, exactly or with room to spare: nothing moves and nothing is reset.
    const BoneTransform* block = pose.Transforms();
    // The 5 is a marker: a Reserve that reset the colours would wipe it, and one that allocated
    // anew would change the block pointer.
    pose.Colours()[1] = 5.0f;
    pose.Reserve(2, 8, 16);
    pose.Reserve(1, 4, 8);
    EXPECT_EQ(pose.Transforms(), block);
    EXPECT_EQ(pose.Colours()[1], 5.0f);
    EXPECT_EQ(pose.TransformCount(), 2u);

    PoseBuffer source;
    source.Reserve(3, 8, 16);
    for (int i = 0; i < 8; ++i)
        source.Colours()[i] = float(i);
    // The markers sit in the last transform and the last texture float, so a copy that stops short
    // is noticed. The source has three transforms and the target two, so CopyFrom also has to
    // enlarge the target.
    source.Transforms()[2].translation[1] = 9.0f;
    source.Textures()[15] = -4.0f;
    pose.CopyFrom(source);
    EXPECT_EQ(pose.TransformCount(), 3u);
    EXPECT_EQ(pose.ColourFloatCount(), 8u);
    EXPECT_EQ(pose.TextureFloatCount(), 16u);
    EXPECT_EQ(std::memcmp(pose.Transforms(), source.Transforms(), 3 * sizeof(BoneTransform)), 0);
    EXPECT_EQ(std::memcmp(pose.Colours(), source.Colours(), 8 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(pose.Textures(), source.Textures(), 16 * sizeof(float)), 0);
}

TEST(PoseBuffer, GrowKeepsEntriesAndNeverShrinks)
{
    PoseBuffer pose;
    pose.Reserve(2, 2, 2);
    pose.Transforms()[1].translation[0] = 3.0f;
    pose.Colours()[1] = 6.0f;
    pose.Textures()[1] = 7.0f;
    // Raises all three arrays to the same count. Old entries are kept and new ones get the default
    // for their own index: texture float 2 is 1 because it is the third value of the 0, 0, 1, 1
    // pattern, not the first of a fresh one.
    pose.Grow(5);
    ASSERT_EQ(pose.TransformCount(), 5u);
    EXPECT_EQ(pose.ColourFloatCount(), 5u);
    EXPECT_EQ(pose.TextureFloatCount(), 5u);
    EXPECT_EQ(pose.Transforms()[1].translation[0], 3.0f);
    EXPECT_EQ(pose.Transforms()[4].linear[8], 1.0f);
    EXPECT_EQ(pose.Colours()[1], 6.0f);
    EXPECT_EQ(pose.Textures()[1], 7.0f);
    EXPECT_EQ(pose.Textures()[2], 1.0f);
    const BoneTransform* block = pose.Transforms();
    // Counts at or below the present one must change neither the size nor the block.
    pose.Grow(5);
    pose.Grow(3);
    EXPECT_EQ(pose.TransformCount(), 5u);
    EXPECT_EQ(pose.Transforms(), block);
}

// ---------------------------------------------------------------------------------------------
// Part order

TEST(PartOrder, SortsPartsByTheirFirstDrawRangesKey)
{
    struct OrderCase {
        const char* name;
        std::vector<int32_t> keys; // -1: a part without draw ranges
    };
    std::vector<int32_t> many(255);
    std::vector<int32_t> wide(300);
    // Scatters keys over 0 to 255 and gives each 50th part -1 by taking away its key plus one: at
    // i = 50 the key is 1850 % 256 = 58, and 58 - 59 = -1.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = int32_t((i * 37) % 256) - (i % 50 == 0 ? int32_t((i * 37) % 256) + 1 : 0);
    // Falls from 99 to 0 and then from 199 to 0, so keys 0 to 99 occur twice. With 300 parts the
    // part indices also go past what one byte holds.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = int32_t(299 - i) % 200;
    const OrderCase cases[] = {
        { "no parts",            {} },
        { "one empty part",      { -1 } },
        { "empty part sorts first", { 5, -1, 0, 5, 255 } },
        { "255 parts",           many },
        { "300 parts",           wide },
    };
    for (const OrderCase& c : cases) {
        Model model;
        for (int32_t key : c.keys) {
            MeshPartRef modelPart = MeshPartPool::Create(&model, 1);
            if (key >= 0) {
                DrawRange range;
                range.sortKey = uint8_t(key);
                modelPart->drawRanges.PushBack(range);
            }
            model.meshParts.EmplaceBack(std::move(modelPart));
        }
        PartOrder order;
        order.Build(model);
        ASSERT_EQ(order.Count(), c.keys.size()) << c.name;
        // Together with the count this proves a permutation: no index is out of range and none
        // occurs twice, so none is missing.
        std::vector<bool> seen(c.keys.size(), false);
        for (size_t i = 0; i < order.Count(); ++i) {
            const PartOrder::Item& item = order[i];
            ASSERT_LT(item.partIndex, c.keys.size()) << c.name;
            EXPECT_FALSE(seen[item.partIndex]) << c.name << ": part " << item.partIndex << " twice";
            seen[item.partIndex] = true;
            EXPECT_EQ(item.key, c.keys[item.partIndex]) << c.name;
            if (i > 0) {
                EXPECT_LE(order[i - 1].key, item.key) << c.name << " at " << i;
            }
        }
        // Same count: the array stays; no parts: it is freed.
        const PartOrder::Item* items = order.Data();
        order.Build(model);
        EXPECT_EQ(order.Data(), items) << c.name;
        model.meshParts.Clear();
        order.Build(model);
        EXPECT_EQ(order.Count(), 0u);
        EXPECT_EQ(order.Data(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST(ModelThreads, EightDecodersTakeDistinctSerialsAndReturnEverySlot)
{
    // Read once and shared: each thread makes its own PacketBuffer over the same bytes, which must
    // stay in place until the threads are joined.
    std::vector<uint8_t> bytes = ReadModelFile("tree.bin");
    const int32_t meshBefore = MeshPartPool::Count();
    const int32_t quadBefore = QuadBatchPartPool::Count();
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // One list per thread, made before the threads start, so each thread can append to its own
    // without a lock.
    std::vector<std::vector<int32_t>> serials(kThreads);
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Model model;
                PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
                // The checks stop at the first failure, so quadParts[0] is not read after a failed
                // decode. Failures are only counted here and are asserted on the main thread.
                if (model.Decode(data) != ModelDecodeStatus::Decoded || model.meshParts.Size() != 1
                    || model.quadParts[0]->geometry->vertices.Size() != 96)
                    failures.fetch_add(1, std::memory_order_relaxed);
                serials[size_t(t)].push_back(model.serial);
            }
        });
    }
    // Joining makes the threads' writes visible, so the lists and the counter, which is raised
    // with relaxed order, can be read afterwards.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<int32_t> distinct;
    for (const auto& list : serials)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t(kThreads * kRounds));
    // Each model is destroyed at the end of its round, so both pools must be back at their
    // starting counts. An update lost between threads would leave them off.
    EXPECT_EQ(MeshPartPool::Count(), meshBefore);
    EXPECT_EQ(QuadBatchPartPool::Count(), quadBefore);
}

} // namespace
} // namespace hvn::test
