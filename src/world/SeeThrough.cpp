#include "world/SeeThrough.h"

#include "core/BoundingBox.h"

#include <algorithm>

namespace hvn {

float SeeThroughMeter::Sample(uint32_t passed, const PlayerScreenRect& rect, const ViewRect& view, int32_t targetWidth,
                              int32_t targetHeight)
{
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    if (rect.valid) {
        left = std::min(rect.x1, rect.x2) - rect.margin;
        right = std::max(rect.x1, rect.x2) + rect.margin;
        top = std::min(rect.y1, rect.y2) - rect.margin;
        bottom = std::max(rect.y1, rect.y2) + rect.margin;
    }
    // A rectangle beside the view would give a negative extent; two negative extents would make
    // a positive area that no longer describes the player.
    const int32_t width = std::max(0, std::min(right, view.x + view.width) - std::max(left, view.x));
    const int32_t height = std::max(0, std::min(bottom, view.y + view.height) - std::max(top, view.y));
    if (width == 0 || height == 0 || view.width <= 0 || view.height <= 0)
        return 1.0f;
    const float area = float(height) * float(width) * (0.175f * float(targetHeight) / float(view.height)) *
                       (float(targetWidth) / float(view.width));
    if (area <= 0.0f)
        return 1.0f;
    return std::min(float(passed) / area, 1.0f);
}

void SeeThroughMeter::Record(float sample)
{
    samples[size_t(ringIndex)] = sample;
    ringIndex = (ringIndex + 1) % kRingSize;
    minimum = *std::min_element(samples.begin(), samples.end());
    maximum = *std::max_element(samples.begin(), samples.end());
    double sum = 0.0;
    for (float value : samples)
        sum += value;
    average = float(sum * 0.1);
    measured = true;
}

void SeeThroughMeter::Smooth(float dt)
{
    const float target = average;
    if (visibility > target) {
        visibility += dt * kFallRate * (target - visibility);
        visibility = std::max(visibility, target);
    } else {
        visibility += kRiseRate * dt * (target - visibility);
        visibility = std::min(visibility, target);
    }
}

float SeeThroughScale(float distance)
{
    const float t = std::min(2000.0f / distance, 1.0f);
    return std::max(t, 0.05f);
}

Vector3f SeeThroughPoint(const BoundingBox& box, const Vector3f& eye)
{
    const float height = box.max.y - box.min.y;
    const float low = box.min.y + 0.7f * height;
    const float high = box.min.y + 0.8f * height;
    const Vector3f column { (box.min.x + box.max.x) / 2.0f, std::clamp(eye.y, low, high),
                            (box.min.z + box.max.z) / 2.0f };
    const Vector3f toEye = eye - column;
    const float extent = std::max(box.max.z - box.min.z, box.max.x - box.min.x);
    return column + toEye * (extent * Vector3f::InverseLength(toEye));
}

} // namespace hvn
