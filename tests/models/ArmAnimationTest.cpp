// The test world's arm, animated by keyframes and by a curve animation, must skin to the
// positions the independent reference in tools/world/arm_animation.py computes.
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationFrame.h"
#include "models/AnimationNodes.h"
#include "models/BoneMap.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"
#include "ArmFixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Builds one mesh asset from decoded keyframes, then plays it through fresh matrix and channel
// nodes for each matching case. Cases naming any other node pass through both branches uncounted;
// the curve test below picks up those marked "curve".
TEST(ArmAnimationTest, KeyframedArmSkinsLikeTheReference)
{
    const Json::Value& root = ArmExpected();
    SharedPtr<const Skeleton> skeleton = LoadSkeleton(root["keySkeleton"].asString());
    std::vector<SharedPtr<const AnimationFrame>> frames;
    for (const Json::Value& file : root["keyFrames"]) {
        std::vector<uint8_t> bytes = ArmBytes(file.asString());
        auto frame = MakeHeapShared<AnimationFrame>();
        // The buffer is given a pointer into bytes, so bytes has to stay alive and unresized until
        // Decode returns.
        PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
        ASSERT_TRUE(frame->Decode(skeleton, buffer));
        frames.emplace_back(std::move(frame));
    }
    std::vector<int32_t> lengths;
    for (const Json::Value& length : root["lengths"])
        lengths.push_back(length.asInt());
    std::vector<BoneCentre> centres;
    for (const Json::Value& c : root["centres"]) {
        // Entries carry their own index and may come in any order. Index 2 on an empty vector
        // grows it to 3, leaving 0 and 1 value-initialised; a later index 1 keeps the size at 3
        // because of the max.
        centres.resize(std::max<size_t>(centres.size(), c[0].asUInt() + 1));
        centres[c[0].asUInt()] = { { c[1].asFloat(), c[2].asFloat(), c[3].asFloat() }, c[4].asInt() };
    }

    // Built on an asset worker, as the asset job does.
    auto asset = MakeHeapShared<AnimatedMesh>();
    // The lambda captures the locals by reference, which holds only because the thread is joined
    // before any of them changes or goes out of scope.
    std::thread worker([&] { asset->Build(frames, lengths, centres, nullptr); });
    worker.join();
    ASSERT_TRUE(asset->IsReady());

    BoneMap map = MapOf(root["keyBones"]);
    int cases = 0;
    for (const Json::Value& c : root["cases"]) {
        std::string node = c["node"].asString();
        // Clock and play.start share the 5000 offset, so the reference clock is time since the
        // start: 250 becomes 5250, still 250 into the animation.
        uint64_t clock = 5000 + c["clock"].asUInt64();
        std::string what = node + " at " + c["clock"].asString();
        AnimationRequest play;
        play.start = 5000;
        play.asset = asset;
        if (node == "matrix") {
            // Both modes must reach the same reference positions. A new node per pass keeps state
            // from one mode out of the other.
            for (bool eager : { true, false }) {
                MatrixKeyframeNode matrix;
                matrix.eager = eager;
                matrix.play = play;
                matrix.Update(clock, 301);
                std::vector<BoneTransform> slots(3, BoneTransform::Identity());
                matrix.WriteBoneTransforms(slots, map, clock);
                ExpectSkinned(slots, c["positions"], what + (eager ? " eager" : " lazy"));
            }
            // Counted once per case, not once per eager mode, so the total matches the reference
            // list.
            ++cases;
        } else if (node == "channel") {
            ChannelKeyframeNode channel;
            channel.play = play;
            channel.Update(clock, centres);
            std::vector<BoneTransform> slots(3, BoneTransform::Identity());
            channel.WriteBoneTransforms(slots, map);
            ExpectSkinned(slots, c["positions"], what);
            ++cases;
        }
    }
    // Without this count, an empty case list or a renamed node would let the test pass with
    // nothing compared.
    EXPECT_EQ(cases, 10);
}

TEST(ArmAnimationTest, CurveArmSkinsLikeTheReferenceOnCurveAndBakedNodes)
{
    const Json::Value& root = ArmExpected();
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = LoadSkeleton(root["curveSkeleton"].asString());
    // One curve entry per skeleton transform, so curveTransform must be below TransformCount.
    // Entries not assigned below keep their defaults.
    clip->curves.resize(clip->skeleton->TransformCount());
    AnimCurve roll;
    for (const Json::Value& key : root["curveKeys"])
        roll.keys.PushBack({ int16_t(key[0].asInt()), key[1].asFloat(), 1, 0, 1, 0 });
    // Only the third curve of this one transform gets keys; the first two stay empty.
    clip->curves[root["curveTransform"].asUInt()] = { AnimCurve {}, AnimCurve {}, roll };
    clip->endFrame = uint16_t(root["curveEnd"].asUInt());

    ThreadPool pool;
    pool.Init(4, "ArmBake");
    auto asset = MakeHeapShared<AnimatedMesh>();
    std::thread worker([&] { asset->Build({}, {}, {}, clip, &pool); });
    worker.join();
    // Shut down only after the join, since Build is handed the pool, and before the assertion,
    // which would return early on failure.
    pool.Shutdown();
    ASSERT_TRUE(asset->IsReady());

    BoneMap map = MapOf(root["curveBones"]);
    int cases = 0;
    for (const Json::Value& c : root["cases"]) {
        if (c["node"].asString() != "curve")
            continue;
        uint64_t clock = c["clock"].asUInt64();
        AnimationRequest play;
        play.start = 0;
        play.asset = asset;
        CurveClipNode curve;
        curve.play = play;
        curve.Update(clock);
        BakedClipNode baked;
        baked.play = play;
        baked.Update(clock);
        std::vector<BoneTransform> slots(3, BoneTransform::Identity());
        curve.WriteBoneTransforms(slots, map);
        ExpectSkinned(slots, c["positions"], "curve node at " + c["clock"].asString());
        // Separate identity slots, so the baked node cannot pass on transforms the curve node left
        // behind.
        std::vector<BoneTransform> bakedSlots(3, BoneTransform::Identity());
        baked.WriteBoneTransforms(bakedSlots, map);
        ExpectSkinned(bakedSlots, c["positions"], "baked node at " + c["clock"].asString());
        ++cases;
    }
    EXPECT_EQ(cases, 4);
}

} // namespace
} // namespace hvn
