#include "world/PickJobs.h"

#include <algorithm>
#include <future>

namespace hvn {
namespace {

// What one range's job leaves for the main thread.
struct RangeResult {
    PickedList hits;
    std::vector<PickableRef> candidates;
    int32_t tested = 0;
    int32_t hitCount = 0;
};

bool CameraNear(const Pickable& pickable, const PickCamera& camera)
{
    const Vector3f p = pickable.PickPosition();
    const float dx = p.x - camera.cameraX;
    const float dz = p.z - camera.cameraZ;
    const float reach = pickable.PickRadius() + kPickCameraRange;
    return dx * dx + dz * dz <= reach * reach;
}

void CheapTests(RangeResult& out, std::span<const PickableRef> pickables, WorkRange range, const PickCamera& camera,
                float mouseX, float mouseY, int32_t tolerance)
{
    for (uint64_t i = range.begin; i < range.end; ++i) {
        const PickableRef& pickable = pickables[size_t(i)];
        if (!pickable || !CameraNear(*pickable, camera))
            continue;
        if (!pickable->ScreenTest(camera, mouseX, mouseY, tolerance))
            continue;
        ++out.tested;
        switch (pickable->QuickTest(camera, mouseX, mouseY)) {
        case QuickPick::Hit:
            out.hits.PushBack(pickable);
            ++out.hitCount;
            break;
        case QuickPick::Candidate:
            if (std::find(out.candidates.begin(), out.candidates.end(), pickable) == out.candidates.end())
                out.candidates.push_back(pickable);
            break;
        case QuickPick::Miss:
            break;
        }
    }
}

struct ProbeRecord {
    const PickableRef* candidate;
    PickProbe probe;
};

void PreciseTests(PickedList& hits, std::span<const ProbeRecord> records, WorkRange range, const PickCamera& camera)
{
    for (uint64_t i = range.begin; i < range.end; ++i) {
        const ProbeRecord& record = records[size_t(i)];
        const PickableRef& candidate = *record.candidate;
        if (std::find(hits.begin(), hits.end(), candidate) != hits.end())
            continue;
        if (candidate->PreciseTest(camera, record.probe))
            hits.PushBack(candidate);
    }
}

std::vector<ProbeRecord> BuildProbeRecords(const std::vector<PickableRef>& candidates, float x, float y,
                                           int32_t tolerance)
{
    const std::vector<PickProbe> probes = PickProbes(x, y, tolerance);
    std::vector<ProbeRecord> records;
    records.reserve(candidates.size() * probes.size());
    for (const PickableRef& candidate : candidates)
        for (const PickProbe& probe : probes)
            records.push_back({ &candidate, probe });
    return records;
}

void AppendAll(PickedList& to, const PickedList& from)
{
    for (const PickableRef& p : from)
        to.PushBack(p);
}

} // namespace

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

PickCounts RunPickJobs(PickedList& result, std::span<const PickableRef> pickables, const PickCamera& camera,
                       float mouseX, float mouseY, int32_t tolerance, ThreadPool& pool)
{
    PickCounts counts;
    if (pickables.empty())
        return counts;
    const std::vector<WorkRange> ranges = pool.PartitionWork(pickables.size(), 0);
    std::vector<RangeResult> results(ranges.size());
    std::vector<std::future<void>> jobs;
    jobs.reserve(ranges.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
        jobs.push_back(pool.Submit([&results, &camera, pickables, range = ranges[r], r, mouseX, mouseY, tolerance] {
            CheapTests(results[r], pickables, range, camera, mouseX, mouseY, tolerance);
        }));
    }
    std::vector<PickableRef> candidates;
    for (size_t r = 0; r < ranges.size(); ++r) {
        jobs[r].wait();
        AppendAll(result, results[r].hits);
        counts.tested += results[r].tested;
        counts.hits += results[r].hitCount;
        counts.candidates += int32_t(results[r].candidates.size());
        candidates.insert(candidates.end(), results[r].candidates.begin(), results[r].candidates.end());
    }
    if (candidates.empty())
        return counts;

    const std::vector<ProbeRecord> records =
        BuildProbeRecords(candidates, mouseX, camera.viewHeight - mouseY, tolerance);
    const std::vector<WorkRange> probeRanges = pool.PartitionWork(records.size(), 0);
    std::vector<PickedList> hits(probeRanges.size());
    jobs.clear();
    const std::span<const ProbeRecord> recordSpan(records);
    for (size_t r = 0; r < probeRanges.size(); ++r) {
        jobs.push_back(pool.Submit([&hits, &camera, recordSpan, range = probeRanges[r], r] {
            PreciseTests(hits[r], recordSpan, range, camera);
        }));
    }
    for (size_t r = 0; r < probeRanges.size(); ++r) {
        jobs[r].wait();
        AppendAll(result, hits[r]);
    }
    return counts;
}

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

PickCounts RunPickJobsSerial(PickedList& result, std::span<const PickableRef> pickables, const PickCamera& camera,
                             float mouseX, float mouseY, int32_t tolerance, uint32_t workers)
{
    PickCounts counts;
    std::vector<PickableRef> candidates;
    for (const WorkRange& range : PartitionPickRanges(pickables.size(), workers)) {
        RangeResult one;
        CheapTests(one, pickables, range, camera, mouseX, mouseY, tolerance);
        AppendAll(result, one.hits);
        counts.tested += one.tested;
        counts.hits += one.hitCount;
        counts.candidates += int32_t(one.candidates.size());
        candidates.insert(candidates.end(), one.candidates.begin(), one.candidates.end());
    }
    if (candidates.empty())
        return counts;
    const std::vector<ProbeRecord> records =
        BuildProbeRecords(candidates, mouseX, camera.viewHeight - mouseY, tolerance);
    for (const WorkRange& range : PartitionPickRanges(records.size(), workers)) {
        PickedList hits;
        PreciseTests(hits, records, range, camera);
        AppendAll(result, hits);
    }
    return counts;
}

} // namespace hvn
