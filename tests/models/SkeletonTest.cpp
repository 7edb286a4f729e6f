/*
 * Checks skeleton decoding, bone ordering and matrix maths against sources that do not share the
 * tested code: JSON reference values, GLM products and a literal exchange sort. Most tests take a
 * skeleton by name from the fixture set, whose JSON says what a file decodes to or that it must be
 * refused. The cache and pose edge cases build Bone and BonePose values by hand, so that one link
 * or cell can be varied at a time. Bones are stored in a reordered sequence: a file bone number
 * and a stored position are different things, and parent indices refer to stored positions.
 */
#include "models/Skeleton.h"

#include "AnimationFixtures.h"
#include "core/MathTestSupport.h"
#include "models/AnimationTables.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <limits>

namespace hvn {
namespace {

using test::AnimationExpected;
using test::AnimationFixtureBytes;
using test::ExpectMatrixNear;
using test::FixtureSkeleton;

// Used where products and inverses accumulate rounding; local matrices are compared with a
// tolerance of 0 instead.
constexpr float kTolerance = 1e-5f;

// Names the fixtures that must decode. An entry without a "refused" member reads as null, which
// asBool turns into false, so it counts as good.
std::vector<std::string> GoodSkeletons()
{
    std::vector<std::string> names;
    const Json::Value& skeletons = AnimationExpected()["skeletons"];
    for (const std::string& name : skeletons.getMemberNames()) {
        if (!skeletons[name]["refused"].asBool())
            names.push_back(name);
    }
    return names;
}

TEST(SkeletonTest, FixturesDecodeToTheReferenceFields)
{
    const std::vector<std::string> names = GoodSkeletons();
    // Guards against an empty pass: with no names the loop below would check nothing.
    ASSERT_GE(names.size(), 4u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Json::Value& expected = AnimationExpected()["skeletons"][name];
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(name);
        ASSERT_TRUE(skeleton);
        EXPECT_TRUE(skeleton->IsReady());
        EXPECT_EQ(skeleton->Id(), 1);
        ASSERT_EQ(skeleton->TransformCount(), expected["kinds"].size());
        for (uint32_t t = 0; t < skeleton->TransformCount(); ++t) {
            EXPECT_EQ(skeleton->Kind(t), expected["kinds"][t].asInt()) << "transform " << t;
            const std::span<const uint16_t> labels = skeleton->Labels(t);
            // Asserted and not just expected, because the element loop would read past the end of
            // one of the lists if the sizes differed.
            ASSERT_EQ(labels.size(), expected["labels"][t].size()) << "transform " << t;
            for (size_t i = 0; i < labels.size(); ++i)
                EXPECT_EQ(labels[i], expected["labels"][t][Json::ArrayIndex(i)].asUInt());
        }
        ASSERT_EQ(skeleton->BoneCount(), expected["boneCount"].asInt());
        // BonePosition turns a bone's number in the file into its place in the stored array.
        for (int32_t file = 0; file < skeleton->BoneCount(); ++file)
            EXPECT_EQ(skeleton->BonePosition(file), expected["positions"][file].asInt()) << "file bone " << file;
        // -1 and the bone count lie just outside the valid numbers on either side; both must give
        // -1 and not a read outside the table.
        EXPECT_EQ(skeleton->BonePosition(-1), -1);
        EXPECT_EQ(skeleton->BonePosition(skeleton->BoneCount()), -1);

        // An ASSERT inside the lambda returns from the lambda alone, so a size mismatch in one
        // list still lets the other lists be compared.
        const auto expectList = [](std::span<const int32_t> actual, const Json::Value& list, const char* what) {
            ASSERT_EQ(actual.size(), list.size()) << what;
            for (size_t i = 0; i < actual.size(); ++i)
                EXPECT_EQ(actual[i], list[Json::ArrayIndex(i)].asInt()) << what << " " << i;
        };
        expectList(skeleton->BoundBones(), expected["boundBones"], "bound bone");
        expectList(skeleton->BoneTransforms(), expected["boneTransform"], "bone transform");
        EXPECT_EQ(skeleton->MaxLabel(), expected["maxLabel"].asUInt());
        expectList(skeleton->LabelBones(), expected["labelBone"], "label bone");

        ASSERT_EQ(skeleton->PoseSetCount(), expected["sets"].size());
        for (uint32_t set = 0; set < skeleton->PoseSetCount(); ++set) {
            const std::span<const Bone> bones = skeleton->PoseSet(set);
            ASSERT_EQ(bones.size(), size_t(skeleton->BoneCount()));
            for (size_t j = 0; j < bones.size(); ++j) {
                const Json::Value& bone = expected["sets"][set][Json::ArrayIndex(j)];
                const std::string where = "set " + std::to_string(set) + " bone " + std::to_string(j);
                EXPECT_EQ(bones[j].parentIndex, bone["parent"].asInt()) << where;
                // The pointer has to lead into this same set's array, and is null exactly when the
                // parent index is negative. Pointer and index must therefore be changed together.
                EXPECT_EQ(bones[j].parent, bone["parent"].asInt() >= 0 ? &bones[size_t(bone["parent"].asInt())] : nullptr)
                    << where;
                for (int v = 0; v < 3; ++v)
                    EXPECT_EQ(bones[j].fileValues[v], bone["values"][v].asUInt()) << where;
                ExpectMatrixNear(bones[j].localMatrix, bone["local"], 0.0f, where + " local");
                ExpectMatrixNear(bones[j].referenceMatrix, bone["reference"], kTolerance, where + " reference");
                ExpectMatrixNear(bones[j].worldMatrix, bone["world"], kTolerance, where + " world");
                ExpectMatrixNear(bones[j].inverseWorldMatrix, bone["inverseWorld"], kTolerance, where + " inverse");
            }
        }
    }
}

// Parents (-1, 0, 0, 1, 2) put the bones in file order 0, 4, 3, 1, 2 with parents (-1, 4, 3, 0, 0).
TEST(SkeletonTest, ReorderPutsTheRootFirstAndRenumbersParents)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    // Entry j of both arrays belongs to stored position j. File bone 4 sits at position 1 and its
    // parent, file bone 2, at position 4, hence parents[1] is 4. A parent may thus be stored after
    // its child.
    const int32_t fileOrder[5] = { 0, 4, 3, 1, 2 };
    const int32_t parents[5] = { -1, 4, 3, 0, 0 };
    for (int32_t j = 0; j < 5; ++j) {
        EXPECT_EQ(skeleton->BonePosition(fileOrder[j]), j);
        EXPECT_EQ(skeleton->PoseSet(0)[size_t(j)].parentIndex, parents[j]) << j;
    }
}

// The exchange rule followed literally, as the tools run it.
std::vector<int32_t> ExchangeOrder(std::vector<int32_t> parents)
{
    std::vector<int32_t> order(parents.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int32_t(i);
    // The inner loop restarts at 1 for each a, so earlier slots are visited again and ties do not
    // keep file order. Slot 0 is settled by the first pass, since b never returns to it. For
    // parents (-1, 0, 0, 1, 2), a = 3 swaps with slot 1 and gives order 0, 3, 2, 1, 4; a = 4 swaps
    // with slots 1 and 2 and gives 0, 4, 3, 1, 2. Starting b at a + 1 would yield a different
    // sequence.
    for (size_t a = 0; a < parents.size(); ++a) {
        for (size_t b = 1; b < parents.size(); ++b) {
            if (parents[b] < parents[a]) {
                // Both arrays move together, so order[i] stays the original index of the bone
                // whose parent is now in parents[i].
                std::swap(parents[a], parents[b]);
                std::swap(order[a], order[b]);
            }
        }
    }
    return order;
}

TEST(SkeletonTest, BoneOrderEqualsTheExchangeSequence)
{
    EXPECT_EQ(Skeleton::BoneOrder(std::vector<int32_t> { -1, 0, 0, 1, 2 }), (std::vector<int32_t> { 0, 4, 3, 1, 2 }));
    EXPECT_TRUE(Skeleton::BoneOrder({}).empty());
    // A lone bone is compared with nothing, so even a parent number that names no bone leaves the
    // order at 0.
    EXPECT_EQ(Skeleton::BoneOrder(std::vector<int32_t> { 3 }), std::vector<int32_t> { 0 });
    test::Random random(2024);
    for (int round = 0; round < 3000; ++round) {
        // Few distinct parents make many ties, which is where the orders could part.
        const int count = random.Integer(0, 24);
        const int spread = random.Integer(1, 6);
        std::vector<int32_t> parents(static_cast<size_t>(count));
        for (int32_t& parent : parents)
            parent = random.Integer(-2, spread);
        ASSERT_EQ(Skeleton::BoneOrder(parents), ExchangeOrder(parents)) << "round " << round;
    }
    // A typical file: every parent before its children.
    std::vector<int32_t> tree(300);
    // Three children per bone: bones 1 to 3 get parent 0, bones 4 to 6 parent 1, and so on, so the
    // parents start out ascending.
    for (size_t i = 0; i < tree.size(); ++i)
        tree[i] = i == 0 ? -1 : int32_t((i - 1) / 3);
    EXPECT_EQ(Skeleton::BoneOrder(tree), ExchangeOrder(tree));
}

// Before the fix only the first pose set was reordered while every set's parents were renumbered:
// bones 3 and 4 of the second set became their own parents.
TEST(SkeletonTest, SecondPoseSetTakesTheSameOrderAndStaysATree)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("two-sets");
    ASSERT_TRUE(skeleton);
    ASSERT_EQ(skeleton->PoseSetCount(), 2u);
    for (uint32_t set = 0; set < 2; ++set) {
        const std::span<const Bone> bones = skeleton->PoseSet(set);
        for (size_t j = 0; j < bones.size(); ++j) {
            // In a tree of N bones a root is at most N - 1 links away, so a count that reaches N
            // proves a cycle. Without this limit a bone that is its own parent would keep the loop
            // running forever.
            size_t steps = 0;
            for (const Bone* up = &bones[j]; up->parent; up = up->parent) {
                // A pointer into the other set's array could still reach a root while mixing two
                // poses, so the range is checked at every step.
                ASSERT_GE(up->parent, bones.data());
                ASSERT_LT(up->parent, bones.data() + bones.size());
                ASSERT_LT(++steps, bones.size()) << "set " << set << " bone " << j << " never reaches a root";
            }
        }
        EXPECT_EQ(bones[0].parent, nullptr);
    }
    // The two sets hold different matrices for the same bone positions.
    EXPECT_NE(skeleton->PoseSet(0)[3].localMatrix, skeleton->PoseSet(1)[3].localMatrix);
}

TEST(SkeletonTest, WorldMatricesMatchGlmProducts)
{
    for (const char* name : { "reorder", "two-sets", "two-roots", "root-not-first" }) {
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(name);
        ASSERT_TRUE(skeleton) << name;
        for (uint32_t set = 0; set < skeleton->PoseSetCount(); ++set) {
            for (const Bone& bone : skeleton->PoseSet(set)) {
                // A child is its parent's world matrix times its own local one; a root gets the z
                // mirror in front, and its descendants inherit that through the product. The
                // parent's matrix is the decoded one and not a GLM result, so an error shows at
                // the bone where it arises.
                glm::mat4 world = test::ToGlm(bone.localMatrix);
                if (bone.parent)
                    world = test::ToGlm(bone.parent->worldMatrix) * world;
                else
                    world = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, -1.0f)) * world;
                ExpectMatrixNear(bone.worldMatrix, test::FromGlm(world), kTolerance, name);
                ExpectMatrixNear(bone.inverseWorldMatrix, test::FromGlm(glm::inverse(world)), kTolerance, name);
            }
        }
    }
}

TEST(SkeletonTest, RootWorldMatrixIsItsLocalMatrixWithZNegated)
{
    const SharedPtr<Skeleton> skeleton = FixtureSkeleton("reorder");
    ASSERT_TRUE(skeleton);
    const Bone& root = skeleton->PoseSet(0)[0];
    for (int i = 0; i < 16; ++i) {
        // The cells run column by column with the translation in 12 to 14, so 2, 6, 10 and 14 form
        // the z row, the only one a mirror on the left changes. Flipping a sign loses no
        // precision, which allows the exact comparison.
        const float sign = i % 4 == 2 ? -1.0f : 1.0f;
        EXPECT_EQ(root.worldMatrix.m[i], sign * root.localMatrix.m[i]) << i;
    }
}

TEST(SkeletonTest, RefusesMalformedFiles)
{
    const Json::Value& skeletons = AnimationExpected()["skeletons"];
    // Counted so that a malformed fixture that drops out of the JSON, or loses its mark, does not
    // go unnoticed.
    int refused = 0;
    for (const std::string& name : skeletons.getMemberNames()) {
        if (!skeletons[name]["refused"].asBool())
            continue;
        ++refused;
        const std::vector<uint8_t> bytes = AnimationFixtureBytes(skeletons[name]["file"].asString());
        Skeleton skeleton;
        PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
        EXPECT_FALSE(skeleton.Decode(7, buffer)) << name;
        // A failed decode must also leave the skeleton not ready, so its state agrees with the
        // return value.
        EXPECT_FALSE(skeleton.IsReady()) << name;
    }
    // Bone count 0x8000, a bound bone equal to K, a self-parent, a two-bone cycle, a short
    // bound-bone list, an origin that is the last transform, an unknown kind and a root parent
    // beyond the bones.
    EXPECT_EQ(refused, 8);
}

TEST(SkeletonTest, RefusesEveryTruncation)
{
    for (const std::string& name : GoodSkeletons()) {
        const std::vector<uint8_t> bytes = AnimationFixtureBytes(AnimationExpected()["skeletons"][name]["file"].asString());
        // Runs from empty input to one byte short of the whole file, which leaves out the only
        // length that decodes. Refusing the last cut shows that a good file has no spare byte at
        // its end.
        for (size_t length = 0; length < bytes.size(); ++length) {
            Skeleton skeleton;
            PacketBuffer buffer = PacketBuffer::View(bytes.data(), length);
            EXPECT_FALSE(skeleton.Decode(1, buffer)) << name << " cut to " << length << " bytes";
            EXPECT_FALSE(skeleton.IsReady());
        }
    }
}

TEST(SkeletonTest, WorldMatrixCacheIsKeptUntilZeroed)
{
    Bone parent;
    parent.localMatrix.m[13] = 2.0f;
    // An all-zero world matrix marks an empty cache. The inner braces matter: Matrix44 {} without
    // them is the identity, which would count as a computed value.
    parent.worldMatrix = Matrix44 { {} };
    Bone child;
    child.localMatrix.m[12] = 1.0f;
    child.worldMatrix = Matrix44 { {} };
    child.parent = &parent;
    child.parentIndex = 0;

    // Updating the child must first fill in its empty parent. The parent contributes y = 2 and the
    // root's z mirror, the child x = 1, so the child ends with translation (1, 2, 0) and -1 in
    // cell 10.
    Bone::UpdateWorldMatrix(child);
    EXPECT_EQ(child.worldMatrix.m[12], 1.0f);
    EXPECT_EQ(child.worldMatrix.m[13], 2.0f);
    EXPECT_EQ(child.worldMatrix.m[10], -1.0f);
    EXPECT_EQ(child.inverseWorldMatrix.m[12], -1.0f);

    // A changed parent does not reach a child whose cache holds a value.
    parent.localMatrix.m[13] = 5.0f;
    // Only the parent is cleared. The child still holds a value, so its update returns without
    // visiting the parent, which stays uncomputed, and the old y of 2 remains.
    parent.worldMatrix = Matrix44 { {} };
    Bone::UpdateWorldMatrix(child);
    EXPECT_EQ(child.worldMatrix.m[13], 2.0f);
    EXPECT_FALSE(parent.HasWorldMatrix());

    // Zeroing the cache refreshes it, NaN counting as zero.
    child.worldMatrix = Matrix44 { {} };
    child.worldMatrix.m[3] = std::numeric_limits<float>::quiet_NaN();
    Bone::UpdateWorldMatrix(child);
    EXPECT_EQ(child.worldMatrix.m[13], 5.0f);
    // The new product replaces the NaN; it must not leak into the result.
    EXPECT_EQ(child.worldMatrix.m[3], 0.0f);
    EXPECT_TRUE(parent.HasWorldMatrix());
}

TEST(SkeletonTest, WorldMatrixOfAParentCycleStopsUncomputed)
{
    Bone a;
    Bone b;
    a.worldMatrix = b.worldMatrix = Matrix44 { {} };
    a.parent = &b;
    b.parent = &a;
    // Each bone needs the other's world matrix first, so neither can be computed. The call has to
    // return all the same, with both caches still empty and not holding a partial product.
    Bone::UpdateWorldMatrix(a);
    EXPECT_FALSE(a.HasWorldMatrix());
    EXPECT_FALSE(b.HasWorldMatrix());
}

// The local matrix of a pose: the rotation's rows with their components scaled, then the
// translation. As GLM column matrices: diag(scale) x mat3_cast(rotation).
glm::mat4 GlmPoseLocal(const BonePose& pose)
{
    // GLM's four-number constructor takes w first, so the components are passed by name in that
    // order.
    const glm::mat3 r = glm::mat3_cast(glm::quat(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z));
    // On the left of a column matrix the scale acts after the rotation. Swapping the factors would
    // go unnoticed with a uniform scale but change the result for uneven scales under a general
    // rotation.
    glm::mat4 local = glm::mat4(glm::mat3(glm::scale(glm::mat4(1.0f), { pose.scale.x, pose.scale.y, pose.scale.z }))
                                * r);
    // Set after the product, so that the scale does not touch the translation.
    local[3] = glm::vec4(pose.translation.x, pose.translation.y, pose.translation.z, 1.0f);
    return local;
}

TEST(SkeletonTest, PoseMatricesMatchTheReferenceAndGlm)
{
    for (const char* name : { "reorder", "two-sets", "two-roots", "root-not-first" }) {
        SCOPED_TRACE(name);
        const Json::Value& expected = AnimationExpected()["skeletons"][name];
        const SharedPtr<Skeleton> skeleton = FixtureSkeleton(name);
        ASSERT_TRUE(skeleton);
        std::vector<BonePose> poses;
        for (const Json::Value& p : expected["poses"]) {
            BonePose pose;
            pose.rotation = { p["rotation"][0].asFloat(), p["rotation"][1].asFloat(), p["rotation"][2].asFloat(),
                              p["rotation"][3].asFloat() };
            pose.translation = { p["translation"][0].asFloat(), p["translation"][1].asFloat(), p["translation"][2].asFloat() };
            pose.scale = { p["scale"][0].asFloat(), p["scale"][1].asFloat(), p["scale"][2].asFloat() };
            poses.push_back(pose);
        }
        const std::span<const Bone> bones = skeleton->PoseSet(0);
        // Pose i belongs to the bone at stored position i, so the two arrays are walked with one
        // index.
        ASSERT_EQ(poses.size(), bones.size());
        for (int32_t i = 0; i < int32_t(poses.size()); ++i) {
            Matrix44 out;
            Skeleton::ComputePoseMatrix(out, i, poses, bones);
            ExpectMatrixNear(out, expected["poseMatrices"][i], kTolerance, "pose " + std::to_string(i));

            glm::mat4 chain = GlmPoseLocal(poses[size_t(i)]);
            // Stops on reaching bone 0, without consulting its parent, or at another bone with a
            // negative parent. Each ancestor goes on the left: in "reorder", position 2 leads to 3
            // and then 0, giving local 0 x local 3 x local 2. Unlike world matrices, pose matrices
            // get no z mirror.
            for (int32_t up = i; up != 0 && bones[size_t(up)].parentIndex >= 0;) {
                up = bones[size_t(up)].parentIndex;
                chain = GlmPoseLocal(poses[size_t(up)]) * chain;
            }
            ExpectMatrixNear(out, test::FromGlm(chain), kTolerance, "glm pose " + std::to_string(i));
        }
    }
}

TEST(SkeletonTest, PoseMatrixEdges)
{
    BonePose pose;
    // With every pose moving x by 1, cell 12 counts the local matrices multiplied together: 1 for
    // a root, 2 for a child of bone 0 and 0 for the identity.
    pose.translation = { 1.0f, 2.0f, 3.0f };
    std::vector<BonePose> poses(3, pose);
    std::vector<Bone> bones(3);
    // Bone 0 names itself as parent: pose 0 never consults it.
    bones[0].parentIndex = 0;
    bones[1].parentIndex = 0;
    bones[2].parentIndex = -1;
    struct Case {
        int32_t index;
        float x;
    } const cases[] = {
        { 0, 1.0f },  // its own local matrix
        { 1, 2.0f },  // local, then bone 0's
        { 2, 1.0f },  // a second root: its local matrix
        { -1, 0.0f }, // negative: identity
        { 3, 0.0f },  // beyond both arrays: identity
    };
    for (const Case& c : cases) {
        Matrix44 out;
        // No expected result has 9 here, so an output that was left untouched fails the check on
        // cell 0.
        out.m[0] = 9.0f;
        Skeleton::ComputePoseMatrix(out, c.index, poses, bones);
        EXPECT_EQ(out.m[12], c.x) << c.index;
        EXPECT_EQ(out.m[0], 1.0f) << c.index;
    }
    // Fewer bones than poses: pose 2 has no bone record and gives the identity.
    Matrix44 out;
    Skeleton::ComputePoseMatrix(out, 2, poses, std::span<const Bone>(bones.data(), 2));
    EXPECT_EQ(out, Matrix44 {});
    // A parent cycle that never reaches bone 0 ends after a bounded walk.
    bones[1].parentIndex = 2;
    bones[2].parentIndex = 1;
    Skeleton::ComputePoseMatrix(out, 1, poses, bones);
    // Only a finite result is asked for: x grows by 1 with each step, and the test leaves open how
    // many steps the walk takes.
    EXPECT_TRUE(std::isfinite(out.m[12]));
}

} // namespace
} // namespace hvn
