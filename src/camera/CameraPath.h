#pragma once

#include "camera/CameraCurve.h"

#include <cstdint>
#include <vector>

namespace hvn {

class PacketBuffer;

// The motion along a sequence of curve segments shared by the eye and target path controllers.
// The path holds at the start of each segment for its wait, then moves under its speed rule in
// sub-steps of 1/50 s, and posts a segment's event id when it enters that segment.
// Main thread only.
class CameraPath {
public:
    // Speed rules: 1 accelerated (camera speed and acceleration), 2 timed, 3 pieces per tick.
    static constexpr int32_t kAccelerated = 1;
    static constexpr int32_t kTimed = 2;
    static constexpr int32_t kPieceRate = 3;
    // Sub-steps of one frame are capped at 60 s worth, so that a huge or broken frame time
    // cannot hold the frame in the loop.
    static constexpr int32_t kMaxSubSteps = 3000;

    explicit CameraPath(int32_t interpolation = kAccelerated) : interpolation(interpolation) {}

    // Moves by one frame of dt seconds. False when at the end of the last segment, without
    // segments, or with an unknown speed rule.
    bool Advance(const float maxSpeed[3], const float acceleration[3], float dt);

    // Reads the path body for this path's speed rule. A truncated or non-finite body leaves the
    // path unchanged and answers false.
    [[nodiscard]] bool Decode(PacketBuffer& buffer);

    // Adds a copy of the curve (re-measured on use) as the last segment, wait 0, event id -1.
    void AppendSegment(const CameraCurve& curve);

    // Appends the pending events to out, empties them; true when at least one moved.
    bool TakeEvents(std::vector<int32_t>& out);

    [[nodiscard]] bool IsReady() const { return ready != 0 && !segments.empty(); }
    // The point and roll at the current distance; zero without segments.
    [[nodiscard]] Vector3d CurrentPoint();
    [[nodiscard]] double CurrentRoll();
    // The current piece position of the first segment at the current distance (0 without one).
    [[nodiscard]] double FirstSegmentPosition();
    // On the last segment with its whole length travelled.
    [[nodiscard]] bool IsAtEnd();

    uint8_t ready { 0 };
    int32_t segmentIndex { 0 };
    std::vector<CameraCurve> segments;
    std::vector<float> waits;
    std::vector<int32_t> eventIds;
    std::vector<int32_t> pendingEvents;
    double distance { 0.0 };
    double fractionalPosition { 0.0 };
    double speed { 0.0 };
    int32_t interpolation;
    std::vector<double> startSpeeds;
    std::vector<double> endSpeeds;
    std::vector<double> durations;

private:
    // One sub-step's move; false for an unknown rule.
    bool SubStep(CameraCurve& segment, double length, const float maxSpeed[3], const float acceleration[3], float h,
                 double& newDistance);
};

} // namespace hvn
