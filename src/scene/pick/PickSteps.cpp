/*
 * Narrows entities down to those near a pick position and tests entities against a pick query.
 * RefreshPickWorldPositions has to run before PickCandidateStep, which reads the stored world
 * position of each node as it is. Both steps work through the index range of their worker and put
 * their results in that worker's own lists, so runs with different workers do not write to the
 * same list.
 */
#include "scene/pick/PickSteps.h"

#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// A float truncated toward zero into int32 (NaN gives 0, the ends saturate).
int64_t Truncated(float value)
{
    // Only NaN differs from itself; it has to be caught here because converting it to an integer
    // is undefined.
    if (!(value == value))
        return 0;
    // The upper limit is the largest float below 2^31, so large values end at 2147483520.
    return int64_t(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

int64_t Squared(int64_t v) { return v * v; }

} // namespace

void RefreshPickWorldPositions(std::span<const SharedPtr<SceneEntity>> entities)
{
    for (const SharedPtr<SceneEntity>& entity : entities) {
        if (entity == nullptr || entity->Node() == nullptr)
            continue;
        SceneNode& node = *entity->Node();
        // The position first: refreshing it marks the matrix dirty again.
        (void)node.GetWorldPosition();
        (void)node.UpdateWorldMatrix();
        (void)node.GetWorldBounds();
    }
}

bool PickCandidateStep::IsNear(const EntityFootprint& footprint, float x, float z, int32_t range)
{
    const int64_t r = int64_t(range) + int64_t(footprint.Radius());
    const int64_t px = Truncated(x);
    const int64_t pz = Truncated(z);
    // Shape 0 is a disc around the centre, and a point exactly at distance r still counts as near.
    if (footprint.shape == 0)
        return Squared(footprint.centreX - px) + Squared(footprint.centreZ - pz) <= r * r;
    const float ex = float(footprint.segmentX1 - footprint.segmentX0);
    const float ez = float(footprint.segmentZ1 - footprint.segmentZ0);
    // The dot product of the point, taken from the segment's start, with the segment; t / length2
    // is the fraction along it. For (0, 0) to (10, 0) and point (4, 3), t is 40 and length2 is
    // 100, so the nearest point is (4, 0).
    const float t = (x * ex + z * ez) - (float(footprint.segmentX0) * ex + float(footprint.segmentZ0) * ez);
    const float length2 = ex * ex + ez * ez;
    int64_t nearestX = footprint.segmentX0;
    int64_t nearestZ = footprint.segmentZ0;
    // A segment of zero length has t and length2 both 0, so it takes neither branch, keeps its
    // start point and never divides by zero.
    if (t > length2) {
        nearestX = footprint.segmentX1;
        nearestZ = footprint.segmentZ1;
    } else if (t > 0.0f) {
        nearestX = Truncated(float(footprint.segmentX0) + ex * t / length2);
        nearestZ = Truncated(float(footprint.segmentZ0) + ez * t / length2);
    }
    // Unlike the disc, the limit itself is outside: a squared distance of 9 with r = 3 is not
    // near.
    return Squared(nearestX - px) + Squared(nearestZ - pz) < r * r;
}

void PickCandidateStep::operator()() const
{
    const WorkRange range = ranges[worker];
    PickEntityList& found = listA[worker];
    PickEntityList& undefined = listB[worker];
    PickCandidateCounts& count = counts[worker];
    const Vector3f focus = scene != nullptr ? scene->focusPosition : Vector3f {};
    for (uint64_t i = range.begin; i < range.end && i < entities.size(); ++i) {
        const SharedPtr<SceneEntity>& entity = entities[i];
        if (!entity || entity->Node() == nullptr)
            continue;
        // Brought up to date by RefreshPickWorldPositions before the pass: read, never refreshed.
        const Vector3f position = entity->Node()->worldPosition;
        const float dx = focus.x - position.x;
        const float dz = focus.z - position.z;
        const float d2 = dx * dx + dz * dz;
        const float reach = float(int64_t(entity->footprint.Radius()) + kFocusRange);
        // Written as a negated comparison so that a NaN distance is skipped too.
        if (!(d2 < reach * reach))
            continue;
        // Comes before the pick test, so entities within reach of the focus get it wherever the
        // pick position is.
        entity->UpdateHighlight(highlightFrame, true, d2);
        if (!IsNear(entity->footprint, pickX, pickZ, pickRange))
            continue;
        // Counted before the push, whose result is ignored, so the count does not depend on the
        // list having room.
        ++count.found;
        if (entity->HasDefinition()) {
            (void)found.PushBackWithinCapacity(entity);
            continue;
        }
        ++count.withoutDefinition;
        if (!undefined.Contains(entity.Get()))
            (void)undefined.PushBackWithinCapacity(entity);
    }
}

void PickTestStep::operator()() const
{
    const WorkRange range = ranges[worker];
    PickEntityList& hitList = hits[worker];
    // One query serves the whole run: the view and screen values are set once, and only the point
    // or segment changes per entity.
    PickQuery query;
    query.indexRanges.reserve(100);
    // The models stay unchanged while the main thread waits for the pass, so each vertex of a
    // group's model is projected once for all its items this run tests.
    PickProjectionCache projections;
    query.projectionCache = &projections;
    query.viewProjection = viewProjection;
    query.originX = screen.originX;
    query.originY = screen.originY;
    query.viewportWidth = screen.width;
    query.viewportHeight = screen.height;
    // When there are point entities, the segment candidates are not looked at.
    const bool pointMode = !pointEntities.empty();
    const size_t available = pointMode ? pointEntities.size() : candidates.size();
    for (uint64_t i = range.begin; i < range.end && i < available; ++i) {
        const SharedPtr<SceneEntity>& entity = pointMode ? pointEntities[i] : candidates[i].entity;
        // An entity can come up under several candidates; once it is in this worker's list,
        // further tests are skipped.
        if (!entity || hitList.Contains(entity.Get()))
            continue;
        if (pointMode) {
            query.point = {pointX, pointY};
            query.pointMode = true;
        } else {
            const PickSegmentCandidate& candidate = candidates[i];
            query.segmentStart = {candidate.startX, candidate.startY};
            query.segmentEnd = {candidate.endX, candidate.endY};
            query.pointMode = false;
        }
        if (entity->TestPick(query) != 0)
            hitList.PushBack(entity);
    }
}

} // namespace hvn
