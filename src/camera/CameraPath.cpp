/*
 * Moves a point along a chain of curve segments and reports where it is. Advance spends the frame
 * time on waits and sub-steps, SubStep turns the speed rule into a new distance, and a segment
 * change restarts distance, speed and piece position at zero. The getters convert that distance
 * back into a point or roll through the segment, so they show the state the last Advance left.
 * Decode replaces the whole path at once, while AppendSegment extends the present one.
 */
#include "camera/CameraPath.h"

#include "core/PacketBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace hvn {

namespace {

// The sub-step: one tick of the 50-per-second application tick, in single precision.
constexpr float kStep = 1.0f / 50.0f;

float Magnitude(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

bool ReadFinite(PacketBuffer& buffer, double& out)
{
    const float value = buffer.ReadF32();
    out = value;
    return std::isfinite(value);
}

} // namespace

// The unit of speed depends on the rule: distance per sub-step for accelerated and timed, pieces
// per sub-step for the piece rate. The distance is handed back unclamped, and Advance limits it to
// the segment.
bool CameraPath::SubStep(CameraCurve& segment, double length, const float maxSpeed[3], const float acceleration[3],
                         float h, double& newDistance)
{
    const size_t index = size_t(segmentIndex);
    switch (interpolation) {
    case kAccelerated: {
        const float vmax = Magnitude(maxSpeed);
        float v = float(speed);
        // Just infinity exceeds the largest float, so an infinite first component means no ramp:
        // the speed goes straight to the maximum.
        if (acceleration[0] > std::numeric_limits<float>::max()) {
            v = vmax;
        } else {
            const float a = Magnitude(acceleration);
            if (v > 0.0f && double(a / 2.0f) > length - distance)
                v = std::max(v - h * a, 0.0f);
            else if (v < vmax)
                v = std::min(v + h * a, vmax);
        }
        speed = v;
        newDistance = distance + double(v);
        return true;
    }
    case kTimed: {
        // A segment without length counts as fully travelled, which also avoids the division by
        // zero.
        const double f = length > 0.0 ? std::clamp(distance / length, 0.0, 1.0) : 1.0;
        const double start = index < startSpeeds.size() ? startSpeeds[index] : 0.0;
        const double end = index < endSpeeds.size() ? endSpeeds[index] : 0.0;
        const double duration = index < durations.size() ? durations[index] : 0.0;
        // The speed runs linearly from start to end over the distance covered. With a duration it
        // becomes a multiple of the average speed: start and end 1, length 1000 and duration 2
        // give 500 per second, or 10 in a sub-step of 0.02 s.
        double s = start + (end - start) * f;
        if (duration != 0.0)
            s = s * length / duration;
        speed = s * h;
        newDistance = distance + s * h;
        return true;
    }
    case kPieceRate: {
        const double n = double(segment.pieces.size());
        const double start = index < startSpeeds.size() ? startSpeeds[index] : 0.0;
        const double end = index < endSpeeds.size() ? endSpeeds[index] : 0.0;
        const double progress = n > 0.0 ? std::clamp(fractionalPosition / n, 0.0, 1.0) : 1.0;
        // The list speeds are pieces per full sub-step, so h is taken relative to kStep: a speed
        // of 0.1 moves 0.1 piece for h = 0.02 and 0.05 piece for h = 0.01.
        const double s = (start + (end - start) * progress) * double(1.0f / kStep) * double(h);
        fractionalPosition += s;
        if (fractionalPosition > n)
            fractionalPosition = n;
        speed = s;
        newDistance = segment.DistanceAtPosition(fractionalPosition);
        return true;
    }
    default:
        return false;
    }
}

bool CameraPath::Advance(const float maxSpeed[3], const float acceleration[3], float dt)
{
    if (segments.empty() || segmentIndex < 0 || size_t(segmentIndex) >= segments.size())
        return false;
    if (interpolation < kAccelerated || interpolation > kPieceRate)
        return false;
    // Segments added to the public list by hand hold no wait.
    if (waits.size() < segments.size())
        waits.resize(segments.size(), 0.0f);
    // A wait longer than the frame swallows it whole; otherwise the rest of the frame goes into
    // movement. With a wait of 0.5 and dt 0.6 the path moves for 0.1 s.
    float& wait = waits[size_t(segmentIndex)];
    if (wait > 0.0f) {
        if (wait >= dt) {
            wait -= dt;
            return true;
        }
        dt -= wait;
        wait = 0.0f;
    }
    int32_t budget = kMaxSubSteps;
    // When the budget runs out, the remaining frame time is dropped and the call still answers
    // true.
    while (dt > 0.0f && budget > 0) {
        CameraCurve& segment = segments[size_t(segmentIndex)];
        const double length = segment.TotalLength();
        if (distance >= length) {
            // Segment change.
            if (size_t(segmentIndex) + 1 >= segments.size())
                return false;
            // Events are posted on this step to a following segment, so the first segment's id is
            // not posted here. The size check matters because a decoded path has no event ids.
            ++segmentIndex;
            if (size_t(segmentIndex) < eventIds.size())
                pendingEvents.push_back(eventIds[size_t(segmentIndex)]);
            distance = 0.0;
            fractionalPosition = 0.0;
            speed = 0.0;
            float& next = waits[size_t(segmentIndex)];
            if (next >= dt) {
                next -= dt;
                return true;
            }
            dt -= next;
            next = 0.0f;
            // Going round again measures the new segment, so one without length is passed at once,
            // within the same frame.
            continue;
        }
        while (distance < length && dt > 0.0f && budget > 0) {
            --budget;
            const float h = std::min(kStep, dt);
            double newDistance = distance;
            if (!SubStep(segment, length, maxSpeed, acceleration, h, newDistance))
                return false;
            // A short last sub-step also takes off a full kStep, which pushes dt to zero or below
            // and ends both loops. A dt of 0.05 gives steps of about 0.02, 0.02 and 0.01.
            dt -= kStep;
            // NaN from the speed lists or the camera's parameters would stall the path for good.
            if (!(newDistance >= 0.0))
                newDistance = distance;
            // Distance beyond the segment's end is cut off, not carried into the next segment.
            distance = std::min(newDistance, length);
        }
    }
    return true;
}

bool CameraPath::Decode(PacketBuffer& buffer)
{
    // Everything is read into a local path that replaces this one only after the last check, so a
    // failed read changes nothing. Success also resets position, speed and pending events.
    CameraPath decoded(interpolation);
    const uint8_t count = buffer.ReadU8();
    if (buffer.HasError())
        return false;
    decoded.segments.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        CameraCurve curve;
        if (!curve.Decode(buffer))
            return false;
        const float wait = buffer.ReadF32();
        if (buffer.HasError() || !std::isfinite(wait))
            return false;
        decoded.segments.push_back(std::move(curve));
        decoded.waits.push_back(wait);
    }
    // The speed values follow after all the curves and waits, not beside each curve: two timed
    // segments are read as curve, wait, curve, wait, then start, end, duration twice.
    const int32_t perSegment = interpolation == kTimed ? 3 : interpolation == kPieceRate ? 2 : 0;
    for (uint8_t i = 0; i < count && perSegment > 0; ++i) {
        double start = 0.0;
        double end = 0.0;
        bool finite = ReadFinite(buffer, start);
        // The read stands left of the && so that it runs even when the previous value was not
        // finite.
        finite = ReadFinite(buffer, end) && finite;
        decoded.startSpeeds.push_back(start);
        decoded.endSpeeds.push_back(end);
        if (perSegment == 3) {
            double duration = 0.0;
            finite = ReadFinite(buffer, duration) && finite;
            decoded.durations.push_back(duration);
        }
        if (buffer.HasError() || !finite)
            return false;
    }
    decoded.ready = 1;
    *this = std::move(decoded);
    return true;
}

void CameraPath::AppendSegment(const CameraCurve& curve)
{
    ready = 1;
    segments.push_back(curve);
    waits.push_back(0.0f);
    eventIds.push_back(-1);
}

bool CameraPath::TakeEvents(std::vector<int32_t>& out)
{
    if (pendingEvents.empty())
        return false;
    out.insert(out.end(), pendingEvents.begin(), pendingEvents.end());
    pendingEvents.clear();
    return true;
}

Vector3d CameraPath::CurrentPoint()
{
    if (segments.empty())
        return {};
    // segmentIndex is a public field, so it is clamped here to keep the lookup inside the list.
    CameraCurve& segment = segments[size_t(std::clamp<int32_t>(segmentIndex, 0, int32_t(segments.size()) - 1))];
    return segment.PointAt(segment.PositionAtDistance(distance));
}

double CameraPath::CurrentRoll()
{
    if (segments.empty())
        return 0.0;
    CameraCurve& segment = segments[size_t(std::clamp<int32_t>(segmentIndex, 0, int32_t(segments.size()) - 1))];
    return segment.RollAt(segment.PositionAtDistance(distance));
}

double CameraPath::FirstSegmentPosition()
{
    if (segments.empty())
        return 0.0;
    return segments.front().PositionAtDistance(distance);
}

bool CameraPath::IsAtEnd()
{
    if (segments.empty())
        return false;
    return size_t(segmentIndex) + 1 == segments.size() && distance >= segments.back().TotalLength();
}

} // namespace hvn
