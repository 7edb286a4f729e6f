// Animation playback: 1,000 channel nodes of 64 bones updated and written, beside a plain loop
// doing the same per-bone work (lerp, slerp, rotation matrix, write) on the same decoded keys
// (target: within 2x), and beside a loop that only lerps the 64,000 transforms; and a skeletal animation of 300
// frames and 100 bones baked on 8 workers, beside the same bake on 1 worker (the ratio is the
// speed-up; target 4x); and a skeletal animation of 600 ticks and 60 transforms baked into frames
// by the bake tasks of the animated-mesh requests, one contiguous range per worker of an 8-worker
// pool, beside the same tasks on a 1-worker pool (target: a speed-up of half the workers, 4x).
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ThreadPool.h"
#include "models/AnimatedMesh.h"
#include "models/AnimationFrame.h"
#include "models/AnimationNodes.h"
#include "models/BoneMap.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"
#include "models/requests/AnimatedMeshRequests.h"

#include "AnimationBenchData.h"
#include "BenchRatio.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace hvn;
using namespace hvn::bench;

constexpr uint32_t kAnimators = 1000;
constexpr uint32_t kBones = 64;
constexpr uint64_t kFrameNs = 20000000;

// A rotation and a translation channel per bone, no bones of its own. `keys`, when given,
// receives the two decoded keyframes.
SharedPtr<const AnimatedMesh> KeyframedAsset(std::vector<SharedPtr<const AnimationFrame>>* keys = nullptr)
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
    if (keys != nullptr)
        *keys = frames;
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

// The same work as the channel nodes in one plain loop: for every animator and bone, the two
// keys' rotations slerped (acos and sines), made a matrix and applied to an identity transform's
// rows and translation, their translations lerped and added, and the transform written out. The keys are read from the same decoded frames.
struct PlainBoneKeys {
    float rotation[2][4];
    float translation[2][3];
};

void PlainChannelBlend(benchmark::State& state)
{
    std::vector<SharedPtr<const AnimationFrame>> frames;
    SharedPtr<const AnimatedMesh> asset = KeyframedAsset(&frames);
    std::vector<PlainBoneKeys> keys(kBones);
    for (int key = 0; key < 2; ++key) {
        for (const AnimationSample& sample : frames[size_t(key)]->Samples()) {
            PlainBoneKeys& bone = keys[size_t(sample.id) / 2];
            if (sample.id % 2 == 0) {
                const float q[4] = {sample.rotation.x, sample.rotation.y, sample.rotation.z, sample.rotation.w};
                std::memcpy(bone.rotation[key], q, sizeof q);
            } else {
                const float v[3] = {sample.value.x, sample.value.y, sample.value.z};
                std::memcpy(bone.translation[key], v, sizeof v);
            }
        }
    }
    std::vector<BoneTransform> out(kBones);
    uint64_t now = 10 * kFrameNs;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kAnimators; ++i) {
            const float position = float(now - uint64_t(i) * 1000) / float(kFrameNs);
            const float t = position - std::floor(position);
            for (uint32_t b = 0; b < kBones; ++b) {
                const PlainBoneKeys& k = keys[b];
                BoneTransform transform = BoneTransform::Identity();
                const float* qa = k.rotation[0];
                float qb[4] = {k.rotation[1][0], k.rotation[1][1], k.rotation[1][2], k.rotation[1][3]};
                float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
                if (d < 0.0f) {
                    d = -d;
                    for (float& c : qb)
                        c = -c;
                }
                const float angle = d > 1.0f ? 0.0f : std::acos(d);
                const float sine = std::sin(angle);
                float wa = 1.0f - t;
                float wb = t;
                if (d <= 1.0f && sine >= 1e-5f) {
                    wa = std::sin((1.0f - t) * angle) / sine;
                    wb = std::sin(t * angle) / sine;
                }
                const float x = qa[0] * wa + qb[0] * wb, y = qa[1] * wa + qb[1] * wb;
                const float z = qa[2] * wa + qb[2] * wb, w = qa[3] * wa + qb[3] * wb;
                const float r[3][3] = {
                    {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
                    {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)},
                    {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)},
                };
                float rows[4][3];
                for (int row = 0; row < 3; ++row)
                    std::memcpy(rows[row], &transform.linear[3 * row], sizeof rows[row]);
                std::memcpy(rows[3], transform.translation, sizeof rows[3]);
                for (int row = 0; row < 4; ++row) {
                    float* target = row < 3 ? &transform.linear[3 * row] : transform.translation;
                    for (int c = 0; c < 3; ++c)
                        target[c] = rows[row][0] * r[0][c] + rows[row][1] * r[1][c] + rows[row][2] * r[2][c];
                }
                for (int c = 0; c < 3; ++c)
                    transform.translation[c] += k.translation[0][c] + (k.translation[1][c] - k.translation[0][c]) * t;
                out[b] = transform;
            }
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

// 20 bones in a chain (60 transforms: origin, translation and rotation of each), every
// translation and rotation component a curve of 30 keys over 600 ticks.
SharedPtr<const SkeletalAnimation> TaskClip()
{
    constexpr uint32_t bones = 20;
    constexpr int16_t ticks = 600;
    auto clip = MakeHeapShared<SkeletalAnimation>();
    clip->skeleton = ChainSkeleton(bones);
    clip->curves.resize(3 * bones);
    for (uint32_t b = 0; b < bones; ++b) {
        for (uint32_t p = 1; p <= 2; ++p) {
            std::vector<AnimCurve>& list = clip->curves[3 * b + p];
            list.resize(3);
            for (uint32_t axis = 0; axis < 3; ++axis)
                for (int16_t k = 0; k < 30; ++k)
                    list[axis].keys.PushBack({ int16_t(k * ticks / 30), std::sin(float(k + b + axis)), 1, 0.1f, 1, 0.1f });
        }
    }
    clip->endFrame = ticks - 1;
    return clip;
}

// Waits for the bake as the requests do, by polling the futures without sleeping on them (they
// are asked once a frame; here again as soon as the thread has yielded its core once).
void PollUntilReady(std::vector<std::future<void>>& futures)
{
    for (;;) {
        bool ready = true;
        for (std::future<void>& future : futures) {
            if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                ready = false;
                break;
            }
        }
        if (ready)
            break;
        std::this_thread::yield();
    }
    for (std::future<void>& future : futures)
        future.get();
}

// The bake of a skeletal animation as the animated-mesh requests run it: the ticks split into
// one range per worker, one task per range queued as one burst with one wake-up, then the
// futures polled until every one is ready.
void BakeTasks(benchmark::State& state, uint32_t workers)
{
    constexpr uint64_t ticks = 600;
    SharedPtr<const SkeletalAnimation> clip = TaskClip();
    ThreadPool pool;
    pool.Init(workers, "AnimationBench");
    std::vector<SharedPtr<const AnimationFrame>> frames(ticks);
    std::vector<int32_t> lengths(ticks);
    std::vector<std::future<void>> futures;
    for (auto _ : state) {
        futures.clear();
        for (const WorkRange& range : pool.PartitionWork(ticks, 0)) {
            if (range.begin >= range.end)
                continue;
            BakeFramesTask task { range.begin, range.end, clip, frames.data(), lengths.data(), 1 };
            futures.push_back(pool.SubmitDeferred([task] { task.Run(); }));
        }
        pool.WakeFor(uint32_t(futures.size()));
        PollUntilReady(futures);
        if (!frames.back() || !frames.back()->IsReady())
            std::abort();
        benchmark::DoNotOptimize(frames.data());
    }
    pool.Shutdown();
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ChannelNodes1000x64", ChannelNodes, PlainChannelBlend);
    // The earlier reference, which only lerps twelve floats per transform, for comparison.
    hvn::bench::RegisterPair("ChannelNodes1000x64VsLerp", ChannelNodes, PlainBlend);
    // Ours: 8 workers; reference: 1 worker. The ratio printed is the inverse of the speed-up.
    hvn::bench::RegisterPair("Bake300x100", [](benchmark::State& s) { Bake(s, 8); },
                             [](benchmark::State& s) { Bake(s, 1); });
    hvn::bench::RegisterPair("BakeTasks600x60", [](benchmark::State& s) { BakeTasks(s, 8); },
                             [](benchmark::State& s) { BakeTasks(s, 1); });
    return hvn::bench::RunPairs(argc, argv);
}
