#pragma once

#include "camera/CameraCurve.h"

#include <cstdint>

namespace hvn {

// The two camera paths scripts build point by point for cut-scenes. Each path passes through the
// start points it is given and leaves each start towards its end point; a path needs two points
// before it has a piece, so the first waits as the pending point. Main thread only.
class CameraPathSet {
public:
    static constexpr int32_t kPathCount = 2;

    struct PendingPoint {
        Vector3d start;
        Vector3d end;
        double weight { 1.0 };
        uint8_t present { 0 };
    };

    struct Path {
        // Points with an index at or above the limit are refused; a path reset sets it.
        int32_t pointLimit { 0 };
        CameraCurve curve;
        PendingPoint pending;
    };

    // Adds a point to path `path`: the first becomes the pending point, the second builds the
    // first piece with it, each later one continues the path through `start`. `angle` is the
    // roll at the point in radians. Nothing for a path other than 0 or 1 or a point index outside
    // 0 .. limit - 1.
    void AddPoint(int32_t path, int32_t point, const Vector3d& start, const Vector3d& end, double angle);
    // Empties a path and sets its point limit; nothing for a path other than 0 or 1.
    void Reset(int32_t path, int32_t pointLimit);

    // The path, or null for an index other than 0 or 1.
    [[nodiscard]] Path* Find(int32_t path);

    // The piece from the pending point to a new one: through both starts, leaving the first
    // towards its end and arriving at the second from the side opposite its end.
    [[nodiscard]] static CurvePiece BuildSegment(const PendingPoint& first, const Vector3d& start, const Vector3d& end);

    Path paths[kPathCount];
};

} // namespace hvn
