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
#include "models/requests/MeshBuildRequest.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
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

// The asset of a clip baked on a pool of `workers` that is stopped once the bake returns; null
// when the bake failed.
SharedPtr<AnimatedMesh> BakeNodesAsset(const SharedPtr<SkeletalAnimation>& clip, uint32_t workers, const char* poolName)
{
    ThreadPool pool;
    pool.Init(workers, poolName);
    auto asset = MakeHeapShared<AnimatedMesh>();
    const bool built = asset->Build({}, {}, {}, clip, &pool);
    pool.Shutdown();
    return built ? asset : SharedPtr<AnimatedMesh> {};
}

// A curve node and a baked node playing one asset from time 0, both updated to `now`.
struct NodesCurveAndBaked {
    NodesCurveAndBaked(const SharedPtr<AnimatedMesh>& asset, uint64_t now, int32_t loopLength = -1)
    {
        curve.play.start = 0;
        curve.play.loopLength = loopLength;
        curve.play.asset = asset;
        curve.Update(now);
        baked.play = curve.play;
        baked.Update(now);
    }
    bool Evaluated() const { return curve.evaluated && baked.evaluated; }

    CurveClipNode curve;
    BakedClipNode baked;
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
    const SharedPtr<AnimatedMesh> asset = BakeNodesAsset(arm.clip, 2, "BakeNodes");
    ASSERT_TRUE(asset);

    BoneMap map;
    map.Insert(0, 1);
    map.Insert(1, 2);
    map.Insert(200, 3);   // past the skeleton: identity
    map.Insert(1, 60000); // (already present: keeps slot 2)
    map.Insert(3, 500);   // past the output: skipped
    for (uint64_t frame : { 0u, 4u, 10u }) {
        NodesCurveAndBaked nodes(asset, frame * kFrameNs);
        ASSERT_TRUE(nodes.Evaluated());
        const CurveClipNode& curve = nodes.curve;
        const BakedClipNode& baked = nodes.baked;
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
    const SharedPtr<AnimatedMesh> asset = BakeNodesAsset(arm.clip, 1, "BakeVariant");
    ASSERT_TRUE(asset);
    arm.clip->variant = 3;
    CurveClipNode noVariant;
    noVariant.play.start = 0;
    noVariant.play.asset = asset;
    noVariant.Update(kFrameNs);
    EXPECT_FALSE(noVariant.evaluated);
}

// A bind matrix in storage order: the rotation qy(yaw) x qx(pitch) x qz(roll) as a row-vector
// matrix (built by glm, not by the code under test), then the translation.
Matrix44 NodesBindMatrix(float yaw, float pitch, float roll, Vector3f t)
{
    glm::quat q = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0))
                  * glm::angleAxis(roll, glm::vec3(0, 0, 1));
    // glm's r[i][j] is column i, row j of the column-vector matrix: row i, column j of ours.
    glm::mat3 r = glm::mat3_cast(q);
    Matrix44 m;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.m[4 * row + column] = r[row][column];
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

// The pose rotation a curve sample gives for these angles: the z mirror of qy x qx x qz.
Quaternion NodesMirroredRotation(float yaw, float pitch, float roll)
{
    glm::quat q = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0))
                  * glm::angleAxis(roll, glm::vec3(0, 0, 1));
    return { q.x, q.y, -q.z, -q.w };
}

// Same rotation: q or -q.
void ExpectNodesSameRotation(const Quaternion& actual, const Quaternion& expected, float tolerance, const std::string& what)
{
    float sign = Quaternion::Dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance) << what;
}

AnimCurve NodesConstantCurve(float value)
{
    AnimCurve curve;
    curve.keys.PushBack({ 0, value, 1, 0, 1, 0 });
    curve.keys.PushBack({ 10, value, 1, 0, 1, 0 });
    return curve;
}

void ExpectNodesIdentity(const BoneTransform& t, float tolerance, const std::string& what)
{
    const BoneTransform identity = BoneTransform::Identity();
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t.linear[i], identity.linear[i], tolerance) << what << " element " << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(t.translation[i], 0.0f, tolerance) << what << " translation " << i;
}

// Three bones in a chain, each turned and moved at rest, each with an origin, a translation, a
// rotation and a scale transform.
struct RestChainFixture {
    SharedPtr<const Skeleton> skeleton = MakeSkeleton(
        { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3 },
        { { 0 }, { 0 }, { 0 }, { 0 }, { 1 }, { 1 }, { 1 }, { 1 }, { 2 }, { 2 }, { 2 }, { 2 } },
        { { -1, NodesBindMatrix(0.3f, -0.4f, 0.5f, { 1, 2, 3 }) },
          { 0, NodesBindMatrix(-1.1f, 0.7f, 2.0f, { 0, 5, -2 }) },
          { 1, NodesBindMatrix(2.5f, 0.2f, -0.6f, { 4, -1, 7 }) } },
        { 0, 1, 2 });
    SharedPtr<SkeletalAnimation> clip = [this] {
        auto c = MakeHeapShared<SkeletalAnimation>();
        c->curves.resize(12);
        c->endFrame = 4;
        c->skeleton = skeleton;
        return c;
    }();
};

// A clip without curves plays the bind pose, and the bind pose must skin every vertex to where it
// already is: the rest angles come out of the bind rotation and the inverse bind undoes the whole
// parent chain with its mirror.
TEST(AnimationNodesTest, BindPoseOfATurnedChainSkinsToIdentity)
{
    RestChainFixture chain;
    ASSERT_EQ(chain.clip->Bones().size(), 3u);
    std::vector<BonePose> poses(3);
    CurveCursors cursors(*chain.clip);
    SampleCurveClip(*chain.clip, poses, cursors, 2.0f);
    // The skeleton keeps this chain's bones in the order 0, 2, 1: a parent after its child.
    const size_t one = size_t(chain.skeleton->BonePosition(1));
    const size_t two = size_t(chain.skeleton->BonePosition(2));
    ASSERT_GT(one, two);
    // The bind translations with z mirrored, unit scales.
    EXPECT_EQ(poses[one].translation, (Vector3f { 0, 5, 2 }));
    EXPECT_EQ(poses[two].translation, (Vector3f { 4, -1, -7 }));
    EXPECT_NEAR(poses[two].scale.x, 1.0f, 1e-6f);
    ExpectNodesSameRotation(poses[one].rotation, NodesMirroredRotation(-1.1f, 0.7f, 2.0f), 1e-5f, "bone 1 at rest");
    std::vector<Matrix44> world(3);
    BuildWorldMatrices(world, poses, chain.clip->Bones());
    for (size_t bone = 0; bone < 3; ++bone)
        ExpectNodesIdentity(ToBoneTransform(SkinningMatrix(chain.clip->Bones()[bone], world[bone])), 1e-4f,
                            "sampled bone " + std::to_string(bone));

    // The same through the curve and baked nodes of a built asset.
    const SharedPtr<AnimatedMesh> asset = BakeNodesAsset(chain.clip, 2, "BakeRest");
    ASSERT_TRUE(asset);
    BoneMap map;
    for (uint16_t bone = 0; bone < 3; ++bone)
        map.Insert(bone, bone);
    NodesCurveAndBaked nodes(asset, 3 * kFrameNs);
    ASSERT_TRUE(nodes.Evaluated());
    const CurveClipNode& curve = nodes.curve;
    const BakedClipNode& baked = nodes.baked;
    std::vector<BoneTransform> a(3), b(3);
    curve.WriteBoneTransforms(a, map);
    baked.WriteBoneTransforms(b, map);
    for (size_t bone = 0; bone < 3; ++bone) {
        ExpectNodesIdentity(a[bone], 1e-4f, "curve node bone " + std::to_string(bone));
        ExpectNodesIdentity(b[bone], 1e-4f, "baked node bone " + std::to_string(bone));
    }
    BoneMap last;
    last.Insert(2, 0);
    Vector3f point { 3, -4, 6 };
    curve.TransformPoint(point, last);
    EXPECT_NEAR(point.x, 3.0f, 1e-4f);
    EXPECT_NEAR(point.y, -4.0f, 1e-4f);
    EXPECT_NEAR(point.z, 6.0f, 1e-4f);
}

// Keyed curves replace only their own components; the others keep the bind values.
TEST(AnimationNodesTest, CurvesReplaceOnlyTheirComponents)
{
    RestChainFixture chain;
    chain.clip->curves[5] = { NodesConstantCurve(7.0f) };                              // translation x
    chain.clip->curves[6] = { AnimCurve {}, AnimCurve {}, NodesConstantCurve(0.9f) }; // roll
    chain.clip->curves[7] = { AnimCurve {}, NodesConstantCurve(3.0f) };               // scale y
    std::vector<BonePose> poses(3);
    CurveCursors cursors(*chain.clip);
    SampleCurveClip(*chain.clip, poses, cursors, 2.0f);
    const size_t one = size_t(chain.skeleton->BonePosition(1));
    const size_t two = size_t(chain.skeleton->BonePosition(2));
    EXPECT_EQ(poses[one].translation, (Vector3f { 7, 5, 2 }));
    ExpectNodesSameRotation(poses[one].rotation, NodesMirroredRotation(-1.1f, 0.7f, 0.9f), 1e-5f, "bone 1 rolled");
    EXPECT_NEAR(poses[one].scale.x, 1.0f, 1e-6f);
    EXPECT_EQ(poses[one].scale.y, 3.0f);
    EXPECT_NEAR(poses[one].scale.z, 1.0f, 1e-6f);
    // The walk of bone 1's transforms stops at bone 2's origin: bone 2 keeps its bind pose.
    EXPECT_EQ(poses[two].translation, (Vector3f { 4, -1, -7 }));
    ExpectNodesSameRotation(poses[two].rotation, NodesMirroredRotation(2.5f, 0.2f, -0.6f), 1e-5f, "bone 2");
    // A pose past the pose set stays neutral.
    std::vector<BonePose> more(4);
    SampleCurveClip(*chain.clip, more, cursors, 2.0f);
    EXPECT_EQ(more[3].translation, (Vector3f {}));
    EXPECT_EQ(more[3].scale, (Vector3f { 1, 1, 1 }));
    ExpectNodesSameRotation(more[3].rotation, { 0, 0, 0, 1 }, 0.0f, "past the set");
}

// Within 0.005 of vertical the rest yaw and roll cannot be told apart: the yaw is read alone (it
// then holds yaw - roll) and the roll starts at 0, so a roll curve turns about a different yaw.
TEST(AnimationNodesTest, NearlyVerticalBindsReadTheirYawAlone)
{
    const float yaw = 0.5f;
    const float roll = 0.35f;
    const float keyed = 0.1f;
    struct Row {
        float pitchDegrees;
        bool vertical; // cos(pitch) at or below 0.005
    };
    const Row rows[] = { { 89.8f, true }, { 89.5f, false }, { 60.0f, false } };
    for (const Row& row : rows) {
        float pitch = row.pitchDegrees * std::numbers::pi_v<float> / 180.0f;
        SharedPtr<const Skeleton> skeleton = MakeSkeleton(
            { 0, 2 }, { { 0 }, { 0 } }, { { -1, NodesBindMatrix(yaw, pitch, roll, { 0, 0, 0 }) } }, { 0 });
        auto clip = MakeHeapShared<SkeletalAnimation>();
        clip->skeleton = skeleton;
        clip->curves.resize(2);
        clip->curves[1] = { AnimCurve {}, AnimCurve {}, NodesConstantCurve(keyed) };
        clip->endFrame = 4;
        std::vector<BonePose> poses(1);
        CurveCursors cursors(*clip);
        SampleCurveClip(*clip, poses, cursors, 1.0f);
        Quaternion expected = row.vertical ? NodesMirroredRotation(yaw - roll, pitch, keyed)
                                           : NodesMirroredRotation(yaw, pitch, keyed);
        ExpectNodesSameRotation(poses[0].rotation, expected, 1e-4f, std::to_string(row.pitchDegrees) + " degrees");
    }
}

TEST(AnimationNodesTest, BlendBonePosesTakesTheShorterArc)
{
    BonePose from;
    from.translation = { 0, 2, 4 };
    from.scale = { 1, 1, 1 };
    BonePose to;
    to.rotation = { 0, 0, 0, -1 }; // the same rotation as from's
    to.translation = { 2, 2, 0 };
    to.scale = { 3, 1, 1 };
    BonePose out;
    BlendBonePoses(1, &out, &from, &to, 0.5f);
    EXPECT_EQ(out.rotation, (Quaternion { 0, 0, 0, 1 }));
    EXPECT_EQ(out.translation, (Vector3f { 1, 2, 2 }));
    EXPECT_EQ(out.scale, (Vector3f { 2, 1, 1 }));
    // A quarter turn blended half way is an eighth turn, of unit length.
    float h = std::sqrt(0.5f);
    to.rotation = { 0, 0, -h, -h };
    BlendBonePoses(1, &out, &from, &to, 0.5f);
    ExpectNodesSameRotation(out.rotation, { 0, 0, std::sin(std::numbers::pi_v<float> / 8), std::cos(std::numbers::pi_v<float> / 8) }, 1e-6f,
                            "eighth turn");
}

// Frames 0 to the end frame are baked, whatever the number of workers, and every frame equals the
// clip sampled at that whole frame.
TEST(AnimatedMeshTest, BakeCoversEveryWholeFrameOnAnyNumberOfWorkers)
{
    struct Row {
        uint16_t endFrame;
        uint32_t workers;
    };
    const Row rows[] = { { 0, 4 }, { 9, 4 }, { 2, 8 }, { 9, 1 } };
    for (const Row& row : rows) {
        ArmFixture arm;
        arm.clip->endFrame = row.endFrame;
        ThreadPool pool;
        pool.Init(row.workers, "BakeRanges");
        AnimatedMesh asset;
        ASSERT_TRUE(asset.Build({}, {}, {}, arm.clip, &pool));
        pool.Shutdown();
        uint32_t frames = uint32_t(row.endFrame) + 1;
        ASSERT_EQ(asset.BakedFrames().size(), frames) << row.endFrame;
        EXPECT_EQ(asset.TotalLength(), int32_t(frames));
        EXPECT_EQ(asset.FrameLengths().size(), frames);
        for (uint32_t i = 0; i < frames; ++i) {
            std::vector<BonePose> expected(2);
            CurveCursors cursors(*arm.clip);
            SampleCurveClip(*arm.clip, expected, cursors, float(i));
            ASSERT_EQ(asset.BakedFrames()[i].size(), 2u);
            EXPECT_EQ(std::memcmp(asset.BakedFrames()[i].data(), expected.data(), 2 * sizeof(BonePose)), 0)
                << "end " << row.endFrame << ", " << row.workers << " workers, frame " << i;
        }
    }
}

TEST(AnimatedMeshTest, AColourChannelClearsColourFree)
{
    KeyframedFixture f;
    SharedPtr<const Skeleton> tinted = MakeSkeleton({ 7 }, { { 0 } }, {}, {});
    auto asset = BuildKeyframed({ MakeFrame(tinted, { { 1 }, { 64 } }) }, { 4 });
    EXPECT_FALSE(asset->ColourFree());
    EXPECT_FALSE(asset->AnyAlpha());
    EXPECT_FLOAT_EQ(asset->Keys()[0]->Pose().Colours()[0], 1.0f);
    auto mixed = BuildKeyframed({ f.key0, MakeFrame(tinted, { { 1 }, { 64 } }) }, { 4, 4 });
    EXPECT_FALSE(mixed->ColourFree());
    EXPECT_TRUE(mixed->AnyAlpha());
}

// A loop length of 0 (or any other below 1 but -1) plays once on the curve and baked nodes, and
// the eager matrix node never writes a slot past its output.
TEST(AnimationNodesTest, LoopLengthZeroPlaysOnceAndEagerWritesStayInside)
{
    ArmFixture arm;
    const SharedPtr<AnimatedMesh> asset = BakeNodesAsset(arm.clip, 2, "BakeLoopZero");
    ASSERT_TRUE(asset);
    BoneMap map;
    map.Insert(0, 0);
    map.Insert(1, 1);
    for (uint64_t frame : { 3u, 12u, 31u }) {
        std::vector<BoneTransform> once[2];
        std::vector<BoneTransform> zero[2];
        for (int32_t loop : { -1, 0 }) {
            NodesCurveAndBaked nodes(asset, frame * kFrameNs, loop);
            ASSERT_TRUE(nodes.Evaluated());
            const CurveClipNode& curve = nodes.curve;
            const BakedClipNode& baked = nodes.baked;
            auto& into = loop == -1 ? once : zero;
            into[0].assign(2, BoneTransform {});
            into[1].assign(2, BoneTransform {});
            curve.WriteBoneTransforms(into[0], map);
            baked.WriteBoneTransforms(into[1], map);
        }
        for (int node = 0; node < 2; ++node)
            for (size_t slot = 0; slot < 2; ++slot)
                EXPECT_TRUE(SameTransform(once[node][slot], zero[node][slot])) << frame << " node " << node;
    }

    KeyframedFixture f;
    MatrixKeyframeNode eager;
    eager.eager = true;
    eager.play.start = 0;
    eager.play.loopLength = 0;
    eager.play.asset = BuildKeyframed({ f.key0, f.key1 }, { 10, 10 });
    eager.Update(25 * kFrameNs, 3);
    BoneMap wide;
    wide.Insert(2, 1);
    wide.Insert(1, 40); // past the output
    wide.Insert(60, 0); // past the pose: identity
    std::vector<BoneTransform> out(2);
    out[0].translation[0] = 5;
    eager.WriteBoneTransforms(out, wide, 25 * kFrameNs);
    EXPECT_TRUE(SameTransform(out[0], BoneTransform::Identity()));
    EXPECT_FLOAT_EQ(out[1].translation[0], 8.0f) << "played once: key 1 holds";
}

// A pool that stops while a bake is being handed out either runs every job or refuses some: the
// bake returns in both cases, ready only when every frame was written.
TEST(AnimatedMeshTest, BakeOnAPoolThatStopsMidwayReturns)
{
    ArmFixture arm;
    arm.clip->endFrame = 2000;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ThreadPool pool;
        pool.Init(4, "BakeStopping");
        AnimatedMesh asset;
        bool built = false;
        std::thread baker([&] { built = asset.Build({}, {}, {}, arm.clip, &pool); });
        pool.Shutdown();
        baker.join();
        EXPECT_EQ(built, asset.IsReady());
        if (built) {
            ASSERT_EQ(asset.BakedFrames().size(), 2001u);
            for (const std::vector<BonePose>& frame : asset.BakedFrames())
                ASSERT_EQ(frame.size(), 2u);
        }
    }
}

// A chain longer than the 64 world matrices kept on the stack: its bind pose still skins to the
// identity through the baked and curve nodes.
TEST(AnimationNodesTest, BindPoseOfALongChainSkinsToIdentity)
{
    constexpr uint16_t kBones = 70;
    std::vector<uint8_t> kinds;
    std::vector<std::vector<uint8_t>> labels;
    std::vector<BoneSpec> bones;
    std::vector<uint16_t> bound;
    for (uint16_t b = 0; b < kBones; ++b) {
        for (uint8_t kind : { 0, 1, 2, 3 }) {
            kinds.push_back(kind);
            labels.push_back({ uint8_t(b) });
        }
        float f = float(b);
        bones.push_back({ int16_t(int32_t(b) - 1), NodesBindMatrix(0.1f * f, 0.05f * f - 1.0f, 0.3f, { 0.5f, 1.0f, 0.1f * f }) });
        bound.push_back(b);
    }
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = MakeSkeleton(kinds, labels, bones, bound);
    clip->curves.resize(kinds.size());
    clip->endFrame = 2;
    const SharedPtr<AnimatedMesh> asset = BakeNodesAsset(clip, 2, "BakeLongChain");
    ASSERT_TRUE(asset);
    BoneMap map;
    for (uint16_t b = 0; b < kBones; ++b)
        map.Insert(b, b);
    NodesCurveAndBaked nodes(asset, kFrameNs);
    ASSERT_TRUE(nodes.Evaluated());
    const CurveClipNode& curve = nodes.curve;
    const BakedClipNode& baked = nodes.baked;
    std::vector<BoneTransform> a(kBones), b(kBones);
    curve.WriteBoneTransforms(a, map);
    baked.WriteBoneTransforms(b, map);
    for (size_t bone = 0; bone < kBones; ++bone) {
        ExpectNodesIdentity(a[bone], 2e-3f, "curve node bone " + std::to_string(bone));
        ExpectNodesIdentity(b[bone], 2e-3f, "baked node bone " + std::to_string(bone));
    }
}

// The asset job of a skeletal animation whose bake is refused publishes nothing, so the request
// ends as failed; on a running pool the same input publishes the built mesh.
TEST(AnimatedMeshTest, MeshBuildJobOnAStoppedPoolPublishesNothing)
{
    ArmFixture arm;
    auto input = MakeHeapShared<MeshBuildInput>();
    input->mesh = MakeHeapShared<AnimatedMesh>();
    input->skeletalAnimation = arm.clip;
    ThreadPool stopped;
    stopped.Init(2, "BakeJobStopped");
    stopped.Shutdown();
    MeshBuildJob refused(input, &stopped);
    EXPECT_EQ(refused.Execute(nullptr), ArchiveStatus::Ready);
    EXPECT_FALSE(refused.Output());
    EXPECT_FALSE(input->mesh->IsReady());

    ThreadPool running;
    running.Init(2, "BakeJobRunning");
    MeshBuildJob built(input, &running);
    EXPECT_EQ(built.Execute(nullptr), ArchiveStatus::Ready);
    running.Shutdown();
    EXPECT_TRUE(built.Output());
    EXPECT_TRUE(input->mesh->IsReady());
    EXPECT_EQ(input->mesh->BakedFrames().size(), 11u);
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
