// Goal evaluation on a chain of 1,000 goals, each requiring the next, with the reference a walk
// of the same chain through std::unordered_map (the floor of any memoised evaluation); and the
// ear clipping of a 255-vertex star outline, every other vertex reflex, with the reference one
// pass of the ear test over every vertex pair (the work of a single clipping pass).

#include "BenchRatio.h"

#include "definitions/FakeRecordSource.h"  // tests/definitions

#include "archive/ArchiveHandle.h"
#include "definitions/GoalDefinition.h"
#include "definitions/MapElementPolygon.h"
#include "definitions/TypedDefinitionManager.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kChainLength = 1000;

// Stat 0 has level 1, which is what the last goal of the chain needs; every other answer is 0 or
// false.
struct NoPlayer final : GoalPlayerState {
    int32_t StatLevel(int32_t stat) override { return stat == 0 ? 1 : 0; }
    int32_t VariableValue(int32_t) override { return 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
    bool RequirementSetMet(int32_t) override { return false; }
};

// Goal i requires goal i + 1 (one part, one prerequisite); the last is met by stat 0.
struct GoalChain {
    GoalChain()
    {
        for (int32_t id = 0; id < kChainLength; ++id) {
            std::vector<uint8_t> record;
            if (id + 1 < kChainLength)
                record = { 15, 1, 0, uint8_t((id + 1) >> 8), uint8_t(id + 1), 0 };
            else
                record = { 12, 1, 0, 1, 1, 1, 0, 0, 0 };
            // The id is split into a group of 128 files and a file within it: id 300 goes to group
            // 2, file 44. The 7 in descriptor agrees with this split.
            source.Put(uint32_t(id) >> 7, uint32_t(id) & 127, record);
        }
        manager = std::make_unique<TypedDefinitionManager<GoalDefinition>>(DefinitionCacheKind::Lru, &source, &archive,
                                                                          &descriptor, 0);
        ArchiveStatus status = ArchiveStatus::NotFound;
        first = *manager->Get(0, &status);
        NoPlayer player;
        // Checked once before any timing: if a goal were missing or unmet, the evaluation could
        // end early and give a meaningless figure.
        if (!first || first->EvaluateFresh(player, 0) != kGoalCompleted)
            std::abort();
    }
    test::FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 85, 7 };
    std::unique_ptr<TypedDefinitionManager<GoalDefinition>> manager;
    SharedRef<GoalDefinition> first;
};

void EvaluateChain(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the chain is built and checked once.
    static GoalChain chain;
    NoPlayer player;
    for (auto _ : state)
        benchmark::DoNotOptimize(chain.first->EvaluateFresh(player, 0));
    state.counters["goals/s"] = benchmark::Counter(double(kChainLength), benchmark::Counter::kIsIterationInvariantRate);
}

// Follows next until a negative entry, where the status is -2, and stores that status for each id
// on the way back. For next = {1, 2, -1} the memo receives ids 2, 1 and 0 in that order. The
// recursion is as deep as the chain, 1,000 calls.
int32_t WalkReference(const std::vector<int32_t>& next, std::unordered_map<int32_t, int32_t>& memo, int32_t id)
{
    if (auto it = memo.find(id); it != memo.end())
        return it->second;
    int32_t status = next[size_t(id)] < 0 ? -2 : WalkReference(next, memo, next[size_t(id)]);
    memo.emplace(id, status);
    return status;
}

void WalkChain(benchmark::State& state)
{
    std::vector<int32_t> next(kChainLength);
    for (int32_t id = 0; id < kChainLength; ++id)
        next[size_t(id)] = id + 1 < kChainLength ? id + 1 : -1;
    for (auto _ : state) {
        // A new memo per iteration; a kept one would answer id 0 at the first lookup.
        std::unordered_map<int32_t, int32_t> memo;
        memo.reserve(8192);
        benchmark::DoNotOptimize(WalkReference(next, memo, 0));
    }
}

MapElementPolygon::Handle StarOutline()
{
    MapElementPolygon::Handle polygon = MapElementPolygon::Create();
    // 255 is odd, so vertices 254 and 0 are both on the outer radius: 128 outer and 127 inner
    // points, in counter-clockwise order.
    for (int32_t i = 0; i < 255; ++i) {
        const double angle = 2.0 * 3.14159265358979 * i / 255.0;
        const double radius = i % 2 == 0 ? 20000.0 : 12000.0;
        polygon->points.PushBack({ int32_t(std::lround(radius * std::cos(angle))),
                                   int32_t(std::lround(radius * std::sin(angle))) });
    }
    return polygon;
}

void Triangulate(benchmark::State& state)
{
    MapElementPolygon::Handle polygon = StarOutline();
    for (auto _ : state) {
        polygon->Triangulate();
        benchmark::DoNotOptimize(polygon->triangles.Data());
    }
    // A simple polygon of n vertices splits into n - 2 triangles: 255 - 2 = 253, with three
    // entries each, 759 in all.
    if (polygon->triangles.Size() != 253 * 3)
        state.SkipWithError("the star was not fully triangulated");
}

void EarTestPass(benchmark::State& state)
{
    MapElementPolygon::Handle polygon = StarOutline();
    const auto& p = polygon->points;
    const size_t n = p.Size();
    for (auto _ : state) {
        int64_t inside = 0;
        for (size_t c = 0; c < n; ++c) {
            for (size_t q = 0; q < n; ++q) {
                // Negative when q lies to the left of the edge from c to c + 1, the inner side of
                // this outline. The edge's own end points give 0 and are not counted.
                int64_t cross = int64_t(p[q].x - p[c].x) * (p[(c + 1) % n].y - p[c].y)
                                - int64_t(p[q].y - p[c].y) * (p[(c + 1) % n].x - p[c].x);
                inside += cross < 0;
            }
        }
        benchmark::DoNotOptimize(inside);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("GoalChain1000", EvaluateChain, WalkChain);
    hvn::bench::RegisterPair("Triangulate255", Triangulate, EarTestPass);
    return hvn::bench::RunPairs(argc, argv);
}
