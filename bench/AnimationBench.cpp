// Animation playback: 1,000 channel nodes of 64 bones updated and written, beside a plain loop
// blending the same 64,000 bone transforms (target: within 2x); and a skeletal animation of 300
// frames and 100 bones baked on 8 workers, beside the same bake on 1 worker (the ratio is the
// speed-up; target 4x).
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationFrame.h"
#include "models/AnimationNodes.h"
#include "models/BoneMap.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include "AnimationBenchData.h"
#include "BenchRatio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;

constexpr uint32_t kAnimators = 1000;
constexpr uint32_t kBones = 64;
constexpr uint64_t kFrameNs = 20000000;

// A rotation and a translation channel per bone, no bones of its own.
SharedPtr<const AnimatedMesh> KeyframedAsset()
{
    Bytes s;
    s.U16(2 * kBones);
    for (uint32_t b = 0; b < kBones; ++b)
        s.U8(2).U8(1);
    for (uint32_t i = 0; i < 6 * kBones; ++i)
        s.U8(0);
    for (uint32_t i = 0; i < 2 * kBones; ++i)
        s.U8(1);
    for (uint32_t b = 0; b < kBones; ++b)
        s.U8(b).U8(b);
    s.U16(0).U8(0).U16(0);
    SharedPtr<const Skeleton> skeleton = DecodeSkeleton(s);
    std::vector<SharedPtr<const AnimationFrame>> frames;
    for (int key = 0; key < 2; ++key) {
        Bytes f;
        f.U8(1).U16(1).U16(2 * kBones);
        for (uint32_t b = 0; b < kBones; ++b)
            f.U8(0x04).U8(0x01);
        for (uint32_t b = 0; b < kBones; ++b) {
            float angle = 0.01f * float(b) + 0.7f * float(key);
            f.Smart(int32_t(16383 * std::sin(angle))).Smart(int32_t(16383 * std::cos(angle))).Smart(int32_t(b + 10 * key));
        }
        auto frame = MakeHeapShared<AnimationFrame>();
        PacketBuffer buffer = PacketBuffer::View(f.data.data(), f.data.size());
        if (!frame->Decode(skeleton, buffer))
            std::abort();
        frames.emplace_back(std::move(frame));
    }
    auto asset = MakeHeapShared<AnimatedMesh>();
    std::vector<int32_t> lengths { 50, 50 };
    asset->Build(frames, lengths, {}, nullptr);
    return asset;
}

void ChannelNodes(benchmark::State& state)
{
    SharedPtr<const AnimatedMesh> asset = KeyframedAsset();
    auto nodes = std::make_unique<ChannelKeyframeNode[]>(kAnimators);
    for (uint32_t i = 0; i < kAnimators; ++i) {
        nodes[i].play.start = int64_t(i) * 1000;
        nodes[i].play.loopLength = 2;
        nodes[i].play.asset = asset;
    }
    BoneMap map;
    for (uint16_t b = 0; b < kBones; ++b)
        map.Insert(b, b);
    std::vector<BoneTransform> out(kBones);
    uint64_t now = 10 * kFrameNs;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kAnimators; ++i) {
            nodes[i].Update(now, {});
            nodes[i].WriteBoneTransforms(out, map);
        }
        benchmark::DoNotOptimize(out.data());
        now += 3 * kFrameNs / 2;
    }
}

void PlainBlend(benchmark::State& state)
{
    std::vector<BoneTransform> a(kAnimators * kBones, BoneTransform::Identity());
    std::vector<BoneTransform> b(kAnimators * kBones, BoneTransform::Identity());
    std::vector<BoneTransform> out(kAnimators * kBones);
    for (size_t i = 0; i < b.size(); ++i)
        b[i].translation[0] = float(i % 7);
    float t = 0.25f;
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i) {
            for (int k = 0; k < 9; ++k)
                out[i].linear[k] = a[i].linear[k] + (b[i].linear[k] - a[i].linear[k]) * t;
            for (int k = 0; k < 3; ++k)
                out[i].translation[k] = a[i].translation[k] + (b[i].translation[k] - a[i].translation[k]) * t;
        }
        benchmark::DoNotOptimize(out.data());
        t = t > 0.9f ? 0.1f : t + 0.01f;
    }
}

// 100 bones in a chain, each with an origin, a translation and a rotation transform; every
// translation and rotation component has a curve of 30 keys over 300 frames.
SharedPtr<const SkeletalAnimation> Clip()
{
    constexpr uint32_t bones = 100;
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = ChainSkeleton(bones);
    clip->curves.resize(3 * bones);
    for (uint32_t b = 0; b < bones; ++b) {
        for (uint32_t p = 1; p <= 2; ++p) {
            std::vector<AnimCurve>& list = clip->curves[3 * b + p];
            list.resize(3);
            for (uint32_t axis = 0; axis < 3; ++axis)
                for (int16_t k = 0; k < 30; ++k)
                    list[axis].keys.PushBack({ int16_t(k * 10), std::sin(float(k + b + axis)), 1, 0.1f, 1, 0.1f });
        }
    }
    clip->endFrame = 299;
    return clip;
}

void Bake(benchmark::State& state, uint32_t workers)
{
    SharedPtr<const SkeletalAnimation> clip = Clip();
    ThreadPool pool;
    pool.Init(workers, "AnimationBench");
    for (auto _ : state) {
        AnimatedMesh asset;
        if (!asset.Build({}, {}, {}, clip, &pool))
            std::abort();
        benchmark::DoNotOptimize(asset.BakedFrames().data());
    }
    pool.Shutdown();
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ChannelNodes1000x64", ChannelNodes, PlainBlend);
    // Ours: 8 workers; reference: 1 worker. The ratio printed is the inverse of the speed-up.
    hvn::bench::RegisterPair("Bake300x100", [](benchmark::State& s) { Bake(s, 8); },
                             [](benchmark::State& s) { Bake(s, 1); });
    return hvn::bench::RunPairs(argc, argv);
}
