/*
 * Builds up to two camera curves from points that arrive one call at a time. AddPoint holds the
 * first point as pending, joins it with the second into a piece, and appends later points to the
 * curve. Reset has to come first, since a path starts with a point limit of 0 and refuses every
 * point.
 */
#include "camera/CameraPathSet.h"

namespace hvn {

CameraPathSet::Path* CameraPathSet::Find(int32_t path)
{
    if (path < 0 || path >= kPathCount)
        return nullptr;
    return &paths[path];
}

void CameraPathSet::Reset(int32_t path, int32_t pointLimit)
{
    Path* entry = Find(path);
    if (entry == nullptr)
        return;
    *entry = {};
    entry->pointLimit = pointLimit;
}

CurvePiece CameraPathSet::BuildSegment(const PendingPoint& first, const Vector3d& start, const Vector3d& end)
{
    // The arriving handle mirrors the end point, as CameraCurve::AppendPoint expects of every
    // later point, so the path stays smooth across the joint.
    return CurvePiece(first.start, first.end, start * 2.0 - end, start);
}

void CameraPathSet::AddPoint(int32_t path, int32_t point, const Vector3d& start, const Vector3d& end, double angle)
{
    Path* entry = Find(path);
    // The index is only checked against the limit; points join the curve in call order.
    if (entry == nullptr || point < 0 || point >= entry->pointLimit)
        return;
    if (!entry->curve.pieces.empty()) {
        entry->curve.AppendPoint(start, start - (end - start), angle);
        return;
    }
    if (entry->pending.present == 0) {
        entry->pending = { start, end, 1.0, 1 };
        return;
    }
    CameraCurve curve;
    // For a start of (10, 0, 0) and an end of (12, 0, 0) the arriving handle is (8, 0, 0).
    curve.pieces.push_back(BuildSegment(entry->pending, start, end));
    curve.rolls.push_back(entry->pending.weight);
    curve.rolls.push_back(angle);
    entry->curve = std::move(curve);
    entry->pending.present = 0;
}

} // namespace hvn
