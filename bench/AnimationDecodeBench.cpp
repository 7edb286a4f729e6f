// Skeleton decoding and curve sampling. A 256-bone skeleton with two pose sets is decoded
// whole (reordering, world matrices, label map) beside reading the same bytes field by field
// with PacketBuffer in a plain loop (target: at most 3 times that). A frame is sampled from 100
// curve channels beside 100 direct curve evaluations.
#include "core/AnimCurve.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "models/AnimationFrame.h"
#include "models/Skeleton.h"

#include "BenchRatio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kBones = 256;
constexpr uint32_t kSets = 2;

void WriteFloat(PacketBuffer& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    out.WriteU32(bits);
}

// Per bone an origin and a rotation; bone i hangs under bone (i - 1) / 2 and turns by a small
// angle about z, moved along x.
std::vector<uint8_t> SkeletonFile(uint32_t bones, uint32_t sets, uint32_t transformsPerBone)
{
    const uint32_t transforms = bones * transformsPerBone;
    PacketBuffer out(size_t(1) << 20);
    out.WriteU16(transforms);
    // With two transforms per bone the kinds run 0, 2; with four they run 0, 2, 3, 1, because
    // remainders 1, 2 and 3 give 1 + 1, 1 + 2 and 1 + 0.
    for (uint32_t t = 0; t < transforms; ++t)
        out.WriteU8(t % transformsPerBone == 0 ? 0 : 1 + (t % transformsPerBone) % 3);
    for (uint32_t t = 0; t < 3 * transforms; ++t)
        out.WriteU8(0);
    // Each transform has two labels, which fixes the length of the list that follows: the next
    // loop must write exactly two per transform.
    for (uint32_t t = 0; t < transforms; ++t)
        out.WriteU8(2);
    // One label takes a single byte below 128, the other two bytes with the top bit set, so a
    // reader meets both lengths: transform 70 writes 12 (140 % 128) and then 0x8000 + 270.
    for (uint32_t t = 0; t < transforms; ++t) {
        out.WriteU8((2 * t) % 128);
        out.WriteU16(0x8000 + 200 + t);
    }
    out.WriteU16(bones);
    out.WriteU8(sets);
    for (uint32_t b = 0; b < bones; ++b) {
        // 0xFFFF marks the root and reads back as -1 through ReadS16. Testing for bone 0 also
        // keeps the unsigned b - 1 from wrapping. Every other parent has a lower number than its
        // child, as bone 5 hangs under bone 2.
        out.WriteU16(b == 0 ? 0xFFFF : (b - 1) / 2);
        for (uint32_t s = 0; s < sets; ++s) {
            const float angle = 0.01f * float(b + s);
            const float m[16] = { std::cos(angle), std::sin(angle), 0, 0, -std::sin(angle), std::cos(angle), 0, 0,
                                  0, 0, 1, 0, 0.5f, 0, 0.1f * float(s), 1 };
            for (float value : m)
                WriteFloat(out, value);
            out.WriteU32(b);
            out.WriteU32(s);
            out.WriteU32(0);
        }
    }
    out.WriteU16(bones);
    for (uint32_t b = 0; b < bones; ++b)
        out.WriteU16(b);
    if (out.HasError())
        std::abort();
    const uint8_t* data = out.Data();
    // Copies just the written bytes, not the whole capacity, because the buffer goes away with
    // this function.
    return { data, data + out.Position() };
}

void DecodeSkeleton(benchmark::State& state)
{
    const std::vector<uint8_t> file = SkeletonFile(kBones, kSets, 2);
    for (auto _ : state) {
        // A fresh skeleton each time, so its construction and destruction are timed with the
        // decode, while the file is built once outside the loop.
        Skeleton skeleton;
        PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
        if (!skeleton.Decode(1, buffer))
            std::abort();
        benchmark::DoNotOptimize(skeleton.LabelBones().data());
    }
}

// Every field of the same file read in order, summed so nothing is skipped.
void ReadSkeletonFields(benchmark::State& state)
{
    const std::vector<uint8_t> file = SkeletonFile(kBones, kSets, 2);
    for (auto _ : state) {
        PacketBuffer in = PacketBuffer::View(file.data(), file.size());
        float sum = 0.0f;
        const uint32_t transforms = in.ReadU16();
        for (uint32_t t = 0; t < transforms; ++t)
            sum += in.ReadU8();
        in.Skip(size_t(3) * transforms);
        // The label counts are summed while they are read, since only their total tells how many
        // labels follow: 512 transforms of two give 1,024.
        uint32_t labels = 0;
        for (uint32_t t = 0; t < transforms; ++t)
            labels += in.ReadSmart();
        for (uint32_t l = 0; l < labels; ++l)
            sum += in.ReadSmart();
        const uint32_t bones = in.ReadU16();
        const uint32_t sets = in.ReadU8();
        for (uint32_t b = 0; b < bones; ++b) {
            sum += float(in.ReadS16());
            for (uint32_t s = 0; s < sets; ++s) {
                for (int e = 0; e < 16; ++e)
                    sum += in.ReadF32();
                for (int v = 0; v < 3; ++v)
                    sum += float(in.ReadU32());
            }
        }
        const uint32_t bound = in.ReadU16();
        for (uint32_t b = 0; b < bound; ++b)
            sum += in.ReadU16();
        if (in.HasError())
            std::abort();
        benchmark::DoNotOptimize(sum);
    }
}

AnimCurve Curve(float scale)
{
    AnimCurve curve;
    // Keys at 0, 10 and so on up to 70, with values cycling through 0, scale and 2 * scale. The
    // benchmarks keep t below 61, inside this range.
    for (int16_t k = 0; k < 8; ++k)
        curve.keys.PushBack({ int16_t(k * 10), scale * float(k % 3), 1.0f, 0.1f, 1.0f, 0.1f });
    return curve;
}

// The channels hold raw pointers into curves, so curves must not be resized after construction,
// and a copy of this struct would still point at the curves of the original.
struct CurveAnimation {
    SharedPtr<Skeleton> skeleton = MakeHeapShared<Skeleton>();
    std::vector<AnimCurve> curves;
    std::vector<AnimationChannelCurves> channels;
    std::vector<AnimationChannelCursors> cursors;

    // 25 bones of four transforms each (origin, translation, rotation, scale): 100 channels of
    // three curves.
    CurveAnimation()
    {
        const std::vector<uint8_t> file = SkeletonFile(25, 1, 4);
        PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
        if (!skeleton->Decode(1, buffer))
            std::abort();
        curves = { Curve(0.1f), Curve(-0.2f), Curve(0.3f) };
        AnimationChannelCurves channel;
        for (int i = 0; i < 3; ++i)
            channel.curves[i] = &curves[size_t(i)];
        channel.curveCount = 3;
        // One channel per transform and, under the same index, one entry of cursors per channel;
        // all channels share the same three curves.
        channels.assign(skeleton->TransformCount(), channel);
        cursors.resize(channels.size());
    }
};

void SampleFromCurves(benchmark::State& state)
{
    CurveAnimation animation;
    float t = 0.0f;
    AnimationFrame frame;
    for (auto _ : state) {
        if (!frame.FromCurves(animation.skeleton, { animation.channels, 0 }, animation.cursors, t))
            std::abort();
        benchmark::DoNotOptimize(frame.Samples().data());
        t = t >= 60.0f ? 0.0f : t + 0.4f;
    }
}

void EvaluateCurves(benchmark::State& state)
{
    CurveAnimation animation;
    float t = 0.0f;
    for (auto _ : state) {
        float sum = 0.0f;
        // The 100 is the channel count the constructor arrives at (25 * 4), and it bounds the
        // index into cursors. Each c keeps its own cache and meets the same curve, c % 3, in every
        // iteration.
        for (size_t c = 0; c < 100; ++c)
            sum += AnimCurve::Evaluate(&animation.curves[c % 3], animation.cursors[c].caches[0], t);
        benchmark::DoNotOptimize(sum);
        t = t >= 60.0f ? 0.0f : t + 0.4f;
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Skeleton256Bones2Sets", DecodeSkeleton, ReadSkeletonFields);
    hvn::bench::RegisterPair("FromCurves100Channels", SampleFromCurves, EvaluateCurves);
    return hvn::bench::RunPairs(argc, argv);
}
