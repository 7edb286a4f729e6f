/*
 * Finds the entities under the mouse in two passes that share one template. The candidate pass
 * narrows the entities down, its lists are merged, and the test pass probes the survivors; the
 * second cannot start before the first has finished, as it is split by the merged count. The
 * pooled and the serial entry points differ only in how they split the work and run the steps,
 * which they pass in as two callables.
 */
#include "world/PickJobs.h"

#include <algorithm>
#include <future>

namespace hvn {
namespace {

// Both passes of the entity pick. `partition` splits a count into worker ranges; `runAll` runs
// a vector of steps (one per range) and returns once every one has finished.
template <typename Partition, typename RunAll>
void EntityPickPass(PickEntityList& hits, std::span<const SharedPtr<SceneEntity>> entities, const Scene& scene,
                    const PickCamera& camera, const EntityPickArea& area, float mouseX, float mouseY,
                    int32_t tolerance, Partition&& partition, RunAll&& runAll)
{
    if (entities.empty())
        return;
    // Entities under one moved parent would otherwise refresh it from two workers.
    RefreshPickWorldPositions(entities);
    const std::vector<WorkRange> ranges = partition(entities.size());
    // One list per range means that no two steps append to the same list, so no lock is needed.
    // The vectors get their final size before the steps are given them and must not be resized
    // while steps run.
    std::vector<PickEntityList> withDefinition(ranges.size());
    std::vector<PickEntityList> withoutDefinition(ranges.size());
    std::vector<PickCandidateCounts> counts(ranges.size());
    std::vector<PickCandidateStep> candidateSteps(ranges.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
        PickCandidateStep& step = candidateSteps[r];
        step.worker = uint32_t(r);
        step.ranges = ranges;
        step.scene = &scene;
        step.listB = withoutDefinition;
        step.listA = withDefinition;
        step.counts = counts;
        step.entities = entities;
        step.pickX = area.x;
        step.pickZ = area.z;
        step.pickRange = area.range;
        step.highlightFrame = area.highlightFrame;
    }
    runAll(candidateSteps);
    std::vector<SharedPtr<SceneEntity>> candidates;
    // Only the entities found with a definition go on to the test; the other lists are dropped
    // here. Merging by range keeps the order independent of which worker finished first.
    for (const PickEntityList& found : withDefinition)
        candidates.insert(candidates.end(), found.begin(), found.end());
    if (candidates.empty())
        return;

    // The test step takes the point with y upwards, as the probes are.
    const float pointX = mouseX;
    // In a view 600 high, a mouse y of 100 from the top becomes 500 from the bottom.
    const float pointY = camera.viewHeight - mouseY;
    std::vector<PickSegmentCandidate> segments;
    // Each candidate is paired with each of the six probes, so 10 candidates make 60 segments. The
    // work is then split by segment, and one entity's probes may fall into different ranges.
    if (tolerance != 0) {
        const std::vector<PickProbe> probes = PickProbes(pointX, pointY, tolerance);
        segments.reserve(candidates.size() * probes.size());
        for (const SharedPtr<SceneEntity>& candidate : candidates)
            for (const PickProbe& probe : probes)
                segments.push_back({ candidate, probe.startX, probe.startY, probe.endX, probe.endY });
    }
    const std::vector<WorkRange> testRanges = partition(tolerance == 0 ? candidates.size() : segments.size());
    std::vector<PickEntityList> rangeHits(testRanges.size());
    std::vector<PickTestStep> testSteps(testRanges.size());
    for (size_t r = 0; r < testRanges.size(); ++r) {
        PickTestStep& step = testSteps[r];
        step.worker = uint32_t(r);
        step.ranges = testRanges;
        step.hits = rangeHits;
        // Only one of the two inputs is filled: without a tolerance the segment list is empty, and
        // with one the point list stays unset.
        if (tolerance == 0)
            step.pointEntities = candidates;
        step.viewProjection = camera.viewProjection;
        step.screen = { 0.0f, 0.0f, camera.viewWidth, camera.viewHeight };
        step.pointX = pointX;
        step.pointY = pointY;
        step.candidates = segments;
    }
    runAll(testSteps);
    for (const PickEntityList& range : rangeHits)
        for (const SharedPtr<SceneEntity>& hit : range)
            hits.PushBack(hit);
}

} // namespace

// The vertical and horizontal bars of the cross come first, then the four sides of the diamond.
// Around (100, 50) with tolerance 5, the first probe runs from (100, 45) to (100, 55) and the
// third from (100, 45) to (105, 50).
std::vector<PickProbe> PickProbes(float x, float y, int32_t tolerance)
{
    if (tolerance == 0)
        return { { x, y, x, y } };
    const float t = float(tolerance);
    return {
        { x, y - t, x, y + t }, { x - t, y, x + t, y }, { x, y - t, x + t, y },
        { x + t, y, x, y + t }, { x, y + t, x - t, y }, { x - t, y, x, y - t },
    };
}

// Splitting 10 items among 4 workers gives 0-3, 3-6, 6-8 and 8-10, each end exclusive. Zero
// workers count as one, and 3 items among 8 workers make 3 ranges of one. A total of 0 makes no
// ranges, and the loop that divides by the count is never entered.
std::vector<WorkRange> PartitionPickRanges(uint64_t total, uint32_t workers)
{
    std::vector<WorkRange> ranges;
    const uint64_t count = std::min<uint64_t>(std::max<uint32_t>(workers, 1), total);
    uint64_t begin = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t end = begin + total / count + (i < total % count ? 1 : 0);
        ranges.push_back({ begin, end });
        begin = end;
    }
    return ranges;
}

void RunEntityPickSteps(PickEntityList& hits, std::span<const SharedPtr<SceneEntity>> entities, const Scene& scene,
                        const PickCamera& camera, const EntityPickArea& area, float mouseX, float mouseY,
                        int32_t tolerance, ThreadPool& pool)
{
    EntityPickPass(
        hits, entities, scene, camera, area, mouseX, mouseY, tolerance,
        [&pool](uint64_t total) { return pool.PartitionWork(total, 0); },
        [&pool](const auto& steps) {
            std::vector<std::future<void>> jobs;
            jobs.reserve(steps.size());
            for (const auto& step : steps)
                jobs.push_back(pool.Submit(step));
            // The steps write into lists on this thread's stack: every one is waited for.
            for (std::future<void>& job : jobs)
                job.wait();
        });
}

// Each step runs to its end before the next begins, so a pass is complete when its loop ends and
// nothing has to be waited for.
void RunEntityPickStepsSerial(PickEntityList& hits, std::span<const SharedPtr<SceneEntity>> entities,
                              const Scene& scene, const PickCamera& camera, const EntityPickArea& area, float mouseX,
                              float mouseY, int32_t tolerance, uint32_t workers)
{
    EntityPickPass(
        hits, entities, scene, camera, area, mouseX, mouseY, tolerance,
        [workers](uint64_t total) { return PartitionPickRanges(total, workers); },
        [](const auto& steps) {
            for (const auto& step : steps)
                step();
        });
}

} // namespace hvn
