#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationFrame.h"
#include "models/AnimationNodes.h"
#include "models/Animator.h"
#include "models/BoneMap.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace hvn {
namespace {

constexpr uint64_t kFrameNs = 20000000;

// Big-endian writer for skeleton and frame files.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& U8(uint32_t v)
    {
        data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // Signed smart: one byte for -64 .. 63, else two.
    Bytes& Smart(int32_t v) { return v >= -64 && v < 64 ? U8(uint32_t(v + 64)) : U16(uint32_t(v + 0xC000)); }
};

struct BoneSpec {
    int16_t parent;
    Matrix44 local;
};

SharedPtr<const Skeleton> MakeSkeleton(const std::vector<uint8_t>& kinds, const std::vector<std::vector<uint8_t>>& labels,
                                       const std::vector<BoneSpec>& bones, const std::vector<uint16_t>& bound)
{
    Bytes b;
    b.U16(uint32_t(kinds.size()));
    for (uint8_t k : kinds)
        b.U8(k);
    for (size_t i = 0; i < 3 * kinds.size(); ++i)
        b.U8(0);
    for (const auto& group : labels)
        b.U8(uint32_t(group.size()));
    for (const auto& group : labels)
        for (uint8_t label : group)
            b.U8(label);
    b.U16(uint32_t(bones.size())).U8(bones.empty() ? 0 : 1);
    for (const BoneSpec& bone : bones) {
        b.U16(uint16_t(bone.parent));
        for (float f : bone.local.m)
            b.F32(f);
        b.U32(0).U32(0).U32(0);
    }
    b.U16(uint32_t(bound.size()));
    for (uint16_t v : bound)
        b.U16(v);
    auto skeleton = MakeHeapShared<Skeleton>();
    PacketBuffer buffer = PacketBuffer::View(b.data.data(), b.data.size());
    EXPECT_TRUE(skeleton->Decode(1, buffer));
    return skeleton;
}

// One sample per transform: flag byte and its values.
struct FrameSpec {
    std::vector<uint8_t> flags;
    std::vector<int32_t> values;
};

SharedPtr<const AnimationFrame> MakeFrame(const SharedPtr<const Skeleton>& skeleton, const FrameSpec& spec)
{
    Bytes b;
    b.U8(1).U16(1).U16(uint32_t(spec.flags.size()));
    for (uint8_t f : spec.flags)
        b.U8(f);
    for (int32_t v : spec.values)
        b.Smart(v);
    auto frame = MakeHeapShared<AnimationFrame>();
    PacketBuffer buffer = PacketBuffer::View(b.data.data(), b.data.size());
    EXPECT_TRUE(frame->Decode(skeleton, buffer));
    return frame;
}

Vector3f Moved(const BoneTransform& t, const Vector3f& p)
{
    return { p.x * t.linear[0] + p.y * t.linear[3] + p.z * t.linear[6] + t.translation[0],
             p.x * t.linear[1] + p.y * t.linear[4] + p.z * t.linear[7] + t.translation[1],
             p.x * t.linear[2] + p.y * t.linear[5] + p.z * t.linear[8] + t.translation[2] };
}

bool SameTransform(const BoneTransform& a, const BoneTransform& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(AnimationNodesTest, ClipFramePositions)
{
    struct Row {
        uint64_t elapsed;
        uint32_t frames;
        int32_t loop;
        int32_t mode;
        float expected;
    };
    const Row rows[] = {
        { 1000000000, 100, -1, 0, 50.0f },        // 50 frames per second
        { 10000000, 100, -1, 0, 0.5f },
        { 246000000, 10, -1, 0, 10.0f },          // 12.3 played once: frame 9, fraction 1
        { 210000000, 10, -1, 0, 10.0f },          // 10.5: the first frame past the end holds too
        { 190000000, 10, -1, 0, 9.5f },
        { 245000000, 10, 4, 0, 8.25f },           // 12.25 loops into the last 4 frames
        { 245000000, 10, 4, 2, 10.0f },           // mode 2 holds the end whatever the loop
        { 245000000, 10, 20, 0, 12.25f },         // a loop longer than the clip never wraps
        { 245000000, 10, 0, 0, 10.0f },           // loop length 0 plays once
        { 245000000, 10, -7, 0, 10.0f },
        { 245000000, 0, -1, 0, 0.0f },            // no frames
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(ClipFramePosition(row.elapsed, row.frames, row.loop, row.mode), row.expected)
            << row.elapsed << " ns, " << row.frames << " frames, loop " << row.loop << ", mode " << row.mode;
}

TEST(AnimationNodesTest, SlerpMatchesGlmOnTheShorterArc)
{
    struct Row {
        Quaternion a;
        Quaternion b;
        float t;
    };
    float h = std::sqrt(0.5f);
    const Row rows[] = {
        { { 0, 0, 0, 1 }, { 0, 0, h, h }, 0.5f },
        { { 0, 0, 0, 1 }, { 0, 0, -h, -h }, 0.25f }, // negative dot: the same turn, shorter arc
        { { h, 0, 0, h }, { 0, h, 0, h }, 0.7f },
        { { 0, 0, 0, 1 }, { 0, 0, 0, -1 }, 0.5f },   // the same rotation: no turn at all
        { { 0.5f, 0.5f, 0.5f, 0.5f }, { -0.5f, 0.5f, -0.5f, 0.5f }, 0.9f },
    };
    for (const Row& row : rows) {
        Quaternion q = SlerpShorter(row.a, row.b, row.t);
        glm::quat ga(row.a.w, row.a.x, row.a.y, row.a.z);
        glm::quat gb(row.b.w, row.b.x, row.b.y, row.b.z);
        if (glm::dot(ga, gb) < 0.0f)
            gb = -gb;
        glm::quat g = glm::slerp(ga, gb, row.t);
        EXPECT_NEAR(q.x, g.x, 1e-5f);
        EXPECT_NEAR(q.y, g.y, 1e-5f);
        EXPECT_NEAR(q.z, g.z, 1e-5f);
        EXPECT_NEAR(q.w, g.w, 1e-5f);
    }
}

// Transform 0 translates label 2, transform 1 rotates label 1, transform 2 sets the alpha of
// colour entry 0.
struct KeyframedFixture {
    SharedPtr<const Skeleton> skeleton = MakeSkeleton({ 1, 2, 5 }, { { 2 }, { 1 }, { 0 } }, {}, {});
    // Key 0: no turn, x 4, alpha 0. Key 1: a quarter turn about z, x 8, alpha 255 with bit 0
    // (hold from the previous key) on the translation.
    SharedPtr<const AnimationFrame> key0 = MakeFrame(skeleton, { { 1, 4, 1 }, { 4, 0, 16383, 0 } });
    SharedPtr<const AnimationFrame> key1 = MakeFrame(skeleton, { { 1, 4, 1 }, { 8, 16383, 0, 255 } });
    SharedPtr<const AnimationFrame> held = MakeFrame(skeleton, { { 1 | 8, 0, 0 }, { 12 } });
};

SharedPtr<AnimatedMesh> BuildKeyframed(std::vector<SharedPtr<const AnimationFrame>> keys, std::vector<int32_t> lengths)
{
    auto asset = MakeHeapShared<AnimatedMesh>();
    EXPECT_TRUE(asset->Build(keys, lengths, {}, nullptr));
    return asset;
}

TEST(AnimatedMeshTest, KeyframedBuildTimesAndFlags)
{
    KeyframedFixture f;
    auto asset = BuildKeyframed({ f.key0, f.key1, f.held }, { 3, 5, 2 });
    ASSERT_TRUE(asset->IsReady());
    EXPECT_EQ(std::vector<uint32_t>(asset->FrameStarts().begin(), asset->FrameStarts().end()),
              (std::vector<uint32_t> { 0, 3, 8 }));
    EXPECT_EQ(asset->TotalLength(), 10);
    ASSERT_EQ(asset->Keys().size(), 3u);
    EXPECT_EQ(asset->Keys()[0]->FrameEndTime(), 3);
    EXPECT_EQ(asset->Keys()[1]->FrameEndTime(), 8);
    EXPECT_EQ(asset->Keys()[2]->FrameEndTime(), 10);
    EXPECT_EQ(asset->LargestBoneIndex(), 2);
    EXPECT_TRUE(asset->AnyAlpha());
    EXPECT_TRUE(asset->ColourFree());

    auto empty = BuildKeyframed({}, {});
    EXPECT_TRUE(empty->IsReady());
    EXPECT_EQ(empty->TotalLength(), 0);
    EXPECT_EQ(empty->LargestBoneIndex(), -1);
    EXPECT_TRUE(empty->Keys().empty());
}

TEST(AnimationNodesTest, MatrixNodeEagerAndLazyAgreeAndHoldFlagsWin)
{
    KeyframedFixture f;
    auto asset = BuildKeyframed({ f.key0, f.key1, f.held }, { 10, 10, 10 });
    BoneMap map;
    map.Insert(1, 1);
    map.Insert(2, 2);
    map.Insert(40, 3); // past every key: identity
    for (uint64_t frames : { 5u, 15u, 12u }) {
        uint64_t now = 1000 + frames * kFrameNs;
        MatrixKeyframeNode eager;
        eager.eager = true;
        eager.play.start = 1000;
        eager.play.asset = asset;
        eager.Update(now, 4);
        MatrixKeyframeNode lazy;
        lazy.play = eager.play;
        lazy.Update(now, 4);
        EXPECT_TRUE(eager.evaluated && lazy.evaluated);
        std::vector<BoneTransform> a(4), b(4);
        eager.WriteBoneTransforms(a, map, now);
        lazy.WriteBoneTransforms(b, map, now);
        for (int i = 1; i < 4; ++i)
            EXPECT_TRUE(SameTransform(a[size_t(i)], b[size_t(i)])) << frames << " frames, slot " << i;
        if (frames == 5) {
            // Half way from key 0 to key 1: x from 4 to 8; the quarter turn is blended linearly.
            EXPECT_FLOAT_EQ(a[2].translation[0], 6.0f);
            Vector3f p = Moved(a[1], { 1, 0, 0 });
            EXPECT_NEAR(p.x, 0.5f, 1e-4f);
            EXPECT_NEAR(std::fabs(p.y), 0.5f, 1e-4f);
        } else {
            // Key 1 to key 2: key 2's translation holds from the previous key, so key 1's x stays.
            EXPECT_FLOAT_EQ(a[2].translation[0], 8.0f) << frames;
        }
        EXPECT_TRUE(SameTransform(a[3], BoneTransform::Identity()));
    }

    MatrixKeyframeNode stopped;
    stopped.eager = true;
    stopped.play.asset = asset;
    stopped.Update(5 * kFrameNs, 3);
    std::vector<BoneTransform> out(3);
    out[2].translation[0] = 7;
    stopped.WriteBoneTransforms(out, map, 5 * kFrameNs);
    EXPECT_TRUE(SameTransform(out[2], BoneTransform::Identity()));
    stopped.eager = false;
    out[2].translation[0] = 7;
    stopped.WriteBoneTransforms(out, map, 5 * kFrameNs);
    EXPECT_TRUE(SameTransform(out[2], BoneTransform::Identity()));
}

TEST(AnimationNodesTest, MatrixNodeMaterialParamsBlendKeysAndFallBackToDefaults)
{
    KeyframedFixture f;
    auto asset = BuildKeyframed({ f.key0, f.key1, f.held }, { 10, 10, 10 });
    MatrixKeyframeNode node;
    node.play.start = 0;
    node.play.asset = asset;
    BoneMap map;
    map.Insert(0, 1);  // alpha of key 0 is 0, of key 1 is 255 x 8/255
    map.Insert(5, 2);  // no key has entry 5: the default entry
    map.Insert(1, 90); // past the output: skipped
    std::vector<float> out(12, 9.0f);
    node.WriteMaterialParams(out, map, MaterialParamKind::Colour, 5 * kFrameNs);
    EXPECT_EQ(out, (std::vector<float> { 0, 0, 0, 0, 0, 0, 0, -4.0f, 0, 0, 0, 0 }));
    // Key 2 has no colour entries: key 1's entry blends towards the default.
    std::fill(out.begin(), out.end(), 9.0f);
    node.WriteMaterialParams(out, map, MaterialParamKind::Colour, 15 * kFrameNs);
    EXPECT_EQ(out, (std::vector<float> { 0, 0, 0, 0, 0, 0, 0, -4.0f, 0, 0, 0, 0 }));
    // Past the end only key 2 plays, and it has no entries.
    std::fill(out.begin(), out.end(), 9.0f);
    node.WriteMaterialParams(out, map, MaterialParamKind::Colour, 40 * kFrameNs);
    EXPECT_EQ(out, (std::vector<float> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    // A request without an asset writes the default table over the whole output.
    MatrixKeyframeNode idle;
    std::vector<float> textures(16, 9.0f);
    idle.WriteMaterialParams(textures, map, MaterialParamKind::Texture, 0);
    for (size_t i = 0; i < textures.size(); ++i)
        EXPECT_EQ(textures[i], PoseBuffer::kDefaultTexture[i % 8]) << i;
}

// The node keeps the pose size its key pair needs until the pair changes: a clip on other keys
// that reach a later bone gets a pose that holds it.
TEST(AnimationNodesTest, ChannelNodePoseGrowsWhenTheNextClipReachesFurther)
{
    KeyframedFixture f;
    ChannelKeyframeNode node;
    node.play.start = 0;
    node.play.asset = BuildKeyframed({ f.key0, f.key1 }, { 10, 10 });
    node.Update(5 * kFrameNs, {});
    ASSERT_EQ(node.Pose().TransformCount(), 3u);

    SharedPtr<const Skeleton> far = MakeSkeleton({ 1 }, { { 9 } }, {}, {});
    node.play.asset = BuildKeyframed({ MakeFrame(far, { { 1 }, { 5 } }) }, { 10 });
    node.Update(5 * kFrameNs, {});
    ASSERT_EQ(node.Pose().TransformCount(), 10u);
    EXPECT_FLOAT_EQ(node.Pose().Transforms()[9].translation[0], 5.0f);
}

TEST(AnimationNodesTest, ChannelNodeSlerpsRotationsAndInterpolatesChannelsOfOneKey)
{
    KeyframedFixture f;
    auto asset = BuildKeyframed({ f.key0, f.key1 }, { 10, 10 });
    ChannelKeyframeNode node;
    node.play.start = 0;
    node.play.asset = asset;
    node.Update(5 * kFrameNs, {});
    ASSERT_TRUE(node.evaluated);
    ASSERT_EQ(node.Pose().TransformCount(), 3u);
    // Slerp keeps the bone rigid: 45 degrees, unit length.
    Vector3f p = Moved(node.Pose().Transforms()[1], { 1, 0, 0 });
    EXPECT_NEAR(p.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(std::fabs(p.y), std::sqrt(0.5f), 1e-5f);
    EXPECT_FLOAT_EQ(node.Pose().Transforms()[2].translation[0], 6.0f);
    // Legacy alpha half way from 0 to 255: 4 whole steps of 8/255... i.e. 127.5 x 8/255 = 4.
    EXPECT_NEAR(node.Pose().Colours()[3], -4.0f, 1e-5f);

    // A stopped play state leaves the buffer as the last update left it.
    node.play.start = -1;
    node.evaluated = false;
    node.Update(9 * kFrameNs, {});
    EXPECT_TRUE(node.evaluated);
    EXPECT_FLOAT_EQ(node.Pose().Transforms()[2].translation[0], 6.0f);

    // A channel only key 1 has blends from its default: key 2 here has only the translation.
    auto reversed = BuildKeyframed({ f.held, f.key1 }, { 10, 10 });
    ChannelKeyframeNode fromDefault;
    fromDefault.play.start = 0;
    fromDefault.play.asset = reversed;
    fromDefault.Update(5 * kFrameNs, {});
    Vector3f q = Moved(fromDefault.Pose().Transforms()[1], { 1, 0, 0 });
    EXPECT_NEAR(q.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(fromDefault.Pose().Colours()[3], -4.0f, 1e-5f);

    // Writes stop at the first slot past the output; a source past the pose reads identity.
    BoneMap map;
    map.Insert(0, 1);
    map.Insert(2, 9);
    map.Insert(1, 2);
    std::vector<BoneTransform> out(4);
    out[3].translation[0] = 5;
    node.WriteBoneTransforms(out, map);
    EXPECT_TRUE(SameTransform(out[1], node.Pose().Transforms()[0]));
    EXPECT_TRUE(SameTransform(out[2], node.Pose().Transforms()[1]));
    EXPECT_EQ(out[3].translation[0], 5.0f);
    std::vector<float> colours(8, 9.0f);
    BoneMap colourMap;
    colourMap.Insert(0, 1);
    colourMap.Insert(30, 7); // past the output: skipped
    node.WriteMaterialParams(colours, colourMap, MaterialParamKind::Colour);
    EXPECT_EQ(colours, (std::vector<float> { 0, 0, 0, 0, 0, 0, 0, -4.0f }));
}

TEST(AnimationNodesTest, LayerMaskSplitsChannelsBetweenTwoClips)
{
    KeyframedFixture f;
    auto first = BuildKeyframed({ f.key0 }, { 10 });
    auto second = BuildKeyframed({ f.key1 }, { 10 });
    ChannelLayerMask mask { { 1, 0, 1 } }; // translation and alpha from layer 1, rotation from layer 2
    LayeredKeyframeNode node;
    node.mask = &mask;
    node.play1.start = 0;
    node.play1.asset = first;
    node.play2.start = 0;
    node.play2.asset = second;
    node.Update(kFrameNs, {});
    std::vector<BoneTransform> out(3);
    BoneMap map;
    map.Insert(1, 1);
    map.Insert(2, 2);
    node.WriteBoneTransforms(out, map);
    EXPECT_FLOAT_EQ(out[2].translation[0], 4.0f);
    Vector3f p = Moved(out[1], { 1, 0, 0 });
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(p.y), 1.0f, 1e-5f);
    EXPECT_EQ(node.layer1.pose.Colours()[3], 0.0f);
}

// A two-bone arm: bone 1 hangs one unit along x from bone 0 and turns about z by a curve.
struct ArmFixture {
    static Matrix44 Translation(float x)
    {
        Matrix44 m;
        m.m[12] = x;
        return m;
    }
    SharedPtr<const Skeleton> skeleton = MakeSkeleton({ 0, 1, 0, 2 }, { { 0 }, { 0 }, { 1 }, { 1 } },
                                                      { { -1, Translation(0) }, { 0, Translation(1) } }, { 0, 1 });
    SharedPtr<SkeletalAnimation> clip = [this] {
        auto c = MakeHeapShared<SkeletalAnimation>();
        c->curves.resize(4);
        AnimCurve roll;
        roll.keys.PushBack({ 0, 0.0f, 1, 0.15f, 1, 0.15f });
        roll.keys.PushBack({ 10, 1.5f, 1, 0.15f, 1, 0.15f });
        c->curves[3] = { AnimCurve {}, AnimCurve {}, roll };
        AnimCurve slide;
        slide.keys.PushBack({ 0, 0.0f, 1, 0.2f, 1, 0.2f });
        slide.keys.PushBack({ 10, 2.0f, 1, 0.2f, 1, 0.2f });
        c->curves[1] = { slide };
        c->endFrame = 10;
        c->skeleton = skeleton;
        return c;
    }();
};

TEST(AnimatedMeshTest, BakeOnFourWorkersEqualsOneBitForBit)
{
    ArmFixture arm;
    ThreadPool one;
    one.Init(1, "BakeOne");
    ThreadPool four;
    four.Init(4, "BakeFour");
    EXPECT_EQ(four.PartitionWork(10 + 1, 0).size(), 4u);
    AnimatedMesh a;
    AnimatedMesh b;
    ASSERT_TRUE(a.Build({}, {}, {}, arm.clip, &one));
    ASSERT_TRUE(b.Build({}, {}, {}, arm.clip, &four));
    ASSERT_TRUE(a.IsReady() && b.IsReady());
    EXPECT_EQ(a.TotalLength(), 11);
    ASSERT_EQ(a.BakedFrames().size(), 11u);
    ASSERT_EQ(b.BakedFrames().size(), 11u);
    EXPECT_EQ(std::vector<int32_t>(a.FrameLengths().begin(), a.FrameLengths().end()), std::vector<int32_t>(11, 1));
    for (size_t i = 0; i < 11; ++i) {
        ASSERT_EQ(a.BakedFrames()[i].size(), 2u);
        EXPECT_EQ(std::memcmp(a.BakedFrames()[i].data(), b.BakedFrames()[i].data(), 2 * sizeof(BonePose)), 0) << i;
    }
    one.Shutdown();
    four.Shutdown();
}

TEST(AnimatedMeshTest, BakeOnAStoppedPoolGivesUp)
{
    ArmFixture arm;
    ThreadPool pool;
    pool.Init(2, "BakeStopped");
    pool.Shutdown();
    AnimatedMesh asset;
    EXPECT_FALSE(asset.Build({}, {}, {}, arm.clip, &pool));
    EXPECT_FALSE(asset.IsReady());
}

TEST(AnimationNodesTest, CurveAndBakedNodesAgreeAtWholeFramesAndGuardIndices)
{
    ArmFixture arm;
    ThreadPool pool;
    pool.Init(2, "BakeNodes");
    auto asset = MakeHeapShared<AnimatedMesh>();
    ASSERT_TRUE(asset->Build({}, {}, {}, arm.clip, &pool));
    pool.Shutdown();

    BoneMap map;
    map.Insert(0, 1);
    map.Insert(1, 2);
    map.Insert(200, 3);   // past the skeleton: identity
    map.Insert(1, 60000); // (already present: keeps slot 2)
    map.Insert(3, 500);   // past the output: skipped
    for (uint64_t frame : { 0u, 4u, 10u }) {
        CurveClipNode curve;
        curve.play.start = 0;
        curve.play.asset = asset;
        curve.Update(frame * kFrameNs);
        BakedClipNode baked;
        baked.play = curve.play;
        baked.Update(frame * kFrameNs);
        ASSERT_TRUE(curve.evaluated && baked.evaluated);
        std::vector<BoneTransform> a(4), b(4);
        curve.WriteBoneTransforms(a, map);
        baked.WriteBoneTransforms(b, map);
        for (size_t i = 1; i < 4; ++i)
            for (int e = 0; e < 12; ++e)
                EXPECT_NEAR((&a[i].linear[0])[e], (&b[i].linear[0])[e], 1e-5f) << frame << " slot " << i;
        EXPECT_TRUE(SameTransform(a[3], BoneTransform::Identity()));

        // World matrices built in one pass equal the per-bone walk up the parents.
        std::vector<Matrix44> world(2);
        BuildWorldMatrices(world, curve.poses, arm.clip->Bones());
        for (int32_t bone = 0; bone < 2; ++bone) {
            Matrix44 walked;
            Skeleton::ComputePoseMatrix(walked, bone, curve.poses, arm.clip->Bones());
            for (int e = 0; e < 16; ++e)
                EXPECT_NEAR(world[size_t(bone)].m[e], walked.m[e], 1e-5f);
        }
        // TransformPoint goes through the same skinning matrix as the writes.
        BoneMap elbow;
        elbow.Insert(1, 0);
        Vector3f point { 2, 0.5f, 0.25f };
        curve.TransformPoint(point, elbow);
        Vector3f expected = Moved(a[2], { 2, 0.5f, 0.25f });
        EXPECT_NEAR(point.x, expected.x, 1e-5f);
        EXPECT_NEAR(point.y, expected.y, 1e-5f);
        EXPECT_NEAR(point.z, expected.z, 1e-5f);
    }
}

TEST(AnimationNodesTest, CurveNodeWithoutBakedFramesOrAClipStaysUnevaluated)
{
    ArmFixture arm;
    auto keyframed = BuildKeyframed({}, {});
    CurveClipNode curve;
    curve.play.start = 0;
    curve.play.asset = keyframed;
    curve.Update(kFrameNs);
    EXPECT_FALSE(curve.evaluated);
    BakedClipNode baked;
    baked.play = curve.play;
    baked.Update(kFrameNs);
    EXPECT_FALSE(baked.evaluated);
    // Without a clip there is nothing to write.
    std::vector<BoneTransform> out(2, BoneTransform::Identity());
    out[1].translation[0] = 5;
    BoneMap map;
    map.Insert(0, 1);
    baked.WriteBoneTransforms(out, map);
    curve.WriteBoneTransforms(out, map);
    EXPECT_EQ(out[1].translation[0], 5.0f);

    // A clip whose pose set is missing leaves the curve node unevaluated as well.
    ThreadPool pool;
    pool.Init(1, "BakeVariant");
    auto asset = MakeHeapShared<AnimatedMesh>();
    ASSERT_TRUE(asset->Build({}, {}, {}, arm.clip, &pool));
    pool.Shutdown();
    arm.clip->variant = 3;
    CurveClipNode noVariant;
    noVariant.play.start = 0;
    noVariant.play.asset = asset;
    noVariant.Update(kFrameNs);
    EXPECT_FALSE(noVariant.evaluated);
}

TEST(AnimatorTest, KeyframedAssetsPickTheirNodeByLargestBone)
{
    struct Row {
        std::vector<uint8_t> bones; // labels of one translation channel; empty: no keyframes
        KeyframeNodeChoice expected;
    };
    const Row rows[] = {
        { { 3, 20 }, KeyframeNodeChoice::Channel },
        { { 21 }, KeyframeNodeChoice::Matrix },
        { {}, KeyframeNodeChoice::Channel },
    };
    for (const Row& row : rows) {
        std::vector<SharedPtr<const AnimationFrame>> keys;
        if (!row.bones.empty()) {
            auto skeleton = MakeSkeleton({ 1 }, { row.bones }, {}, {});
            keys.push_back(MakeFrame(skeleton, { { 1 }, { 2 } }));
        }
        auto asset = BuildKeyframed(keys, std::vector<int32_t>(keys.size(), 5));
        AnimatorHandle animator = MakeAnimator();
        animator->matrixNodes[1].evaluated = true;
        animator->channelNodes[1].evaluated = true;
        animator->channelNodes[1].layerId = 0;
        animator->current[1].start = 40;
        animator->current[1].asset = asset;
        ASSERT_TRUE(animator->SelectKeyframeNode(1));
        EXPECT_EQ(ChooseKeyframeNode(*asset), row.expected);
        if (row.expected == KeyframeNodeChoice::Matrix) {
            EXPECT_EQ(animator->currentNode, &animator->matrixNodes[1]);
            EXPECT_EQ(animator->matrixNodes[1].play.start, 40);
            EXPECT_FALSE(animator->matrixNodes[1].eager);
            EXPECT_FALSE(animator->channelNodes[1].evaluated);
            EXPECT_EQ(animator->channelNodes[1].layerId, 1) << "reset restores the layer";
        } else {
            EXPECT_EQ(animator->currentNode, &animator->channelNodes[1]);
            EXPECT_EQ(animator->channelNodes[1].play.start, 40);
            EXPECT_FALSE(animator->matrixNodes[1].evaluated);
        }
    }
    AnimatorHandle animator = MakeAnimator();
    EXPECT_FALSE(animator->SelectKeyframeNode(0)) << "no asset";
    EXPECT_FALSE(animator->SelectKeyframeNode(2)) << "no such channel";
    EXPECT_EQ(animator->lastFrameId, 2147483647);
    EXPECT_EQ(animator->renderMode, 2);
    EXPECT_EQ(animator->baseChangeFade, 300000000);
    EXPECT_EQ(animator->overlayChangeFade, 300000000);
    EXPECT_EQ(animator->fadeIn, 200000000);
    EXPECT_EQ(animator->fadeOut, 300000000);
}

TEST(AnimatorTest, PoolHandsOutItsSlotsThenTheHeap)
{
    std::vector<AnimatorHandle> animators;
    animators.reserve(PoolCapacity::kAnimator + 1);
    for (int32_t i = 0; i < PoolCapacity::kAnimator; ++i) {
        animators.push_back(MakeAnimator());
        ASSERT_FALSE(animators.back().IsFromHeap()) << i;
    }
    animators.push_back(MakeAnimator());
    EXPECT_TRUE(animators.back().IsFromHeap());
    animators.back().Destroy();
    animators.front().Destroy();
    AnimatorHandle again = MakeAnimator();
    EXPECT_FALSE(again.IsFromHeap()) << "a freed slot is used again";
}

} // namespace
} // namespace hvn
