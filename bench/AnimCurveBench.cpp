// The cost of one curve evaluation, with the segment cached and with a segment change on every
// call, for Hermite and weighted curves, beside evaluating one cubic polynomial in a plain loop.
// Evaluation must not allocate: the program checks the allocator's count across each run.
#include "core/Allocator.h"
#include "core/AnimCurve.h"

#include "BenchRatio.h"

#include <cstdio>
#include <cstdlib>

namespace {

using hvn::AnimCurve;
using hvn::AnimCurveCache;
using hvn::AnimCurveKey;

AnimCurve MakeCurve(bool weighted)
{
    AnimCurve curve;
    curve.weighted = weighted;
    for (int16_t i = 0; i < 64; ++i)
        curve.keys.PushBack(AnimCurveKey {int16_t(i * 10), float(i % 7), 6.0f, 1.0f, 5.0f, -1.5f});
    return curve;
}

void CheckNoAllocation(uint64_t before, const char* name)
{
    if (hvn::SystemAllocator::AllocationCount() != before) {
        std::fprintf(stderr, "%s allocated during evaluation\n", name);
        std::abort();
    }
}

// Times advance by a small step inside one segment, so the cache always hits.
void Evaluate(benchmark::State& state, bool weighted, float step)
{
    AnimCurve curve = MakeCurve(weighted);
    AnimCurveCache cache;
    uint64_t before = hvn::SystemAllocator::AllocationCount();
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnimCurve::Evaluate(&curve, cache, 100.0f + t));
        t += step;
        if (t >= 9.0f)
            t -= 9.0f;
    }
    CheckNoAllocation(before, "AnimCurve::Evaluate");
}

// Every call lands in another segment: a search and new coefficients each time.
void EvaluateJumping(benchmark::State& state, bool weighted)
{
    AnimCurve curve = MakeCurve(weighted);
    AnimCurveCache cache;
    uint64_t before = hvn::SystemAllocator::AllocationCount();
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnimCurve::Evaluate(&curve, cache, t));
        t += 37.3f;
        if (t >= 630.0f)
            t -= 630.0f;
    }
    CheckNoAllocation(before, "AnimCurve::Evaluate");
}

void PlainCubic(benchmark::State& state)
{
    float c[4] = {0.01f, -0.2f, 0.5f, 1.0f};
    benchmark::DoNotOptimize(c);
    float t = 0.0f;
    for (auto _ : state) {
        float u = t;
        benchmark::DoNotOptimize(((c[0] * u + c[1]) * u + c[2]) * u + c[3]);
        t += 0.01f;
        if (t >= 9.0f)
            t -= 9.0f;
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("HermiteCached", [](benchmark::State& s) { Evaluate(s, false, 0.01f); }, PlainCubic);
    hvn::bench::RegisterPair("WeightedCached", [](benchmark::State& s) { Evaluate(s, true, 0.01f); }, PlainCubic);
    hvn::bench::RegisterPair("HermiteSegmentChange", [](benchmark::State& s) { EvaluateJumping(s, false); }, PlainCubic);
    hvn::bench::RegisterPair("WeightedSegmentChange", [](benchmark::State& s) { EvaluateJumping(s, true); }, PlainCubic);
    return hvn::bench::RunPairs(argc, argv);
}
