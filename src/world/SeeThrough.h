#pragma once

#include "core/Vector3f.h"

#include <array>
#include <cstdint>

namespace hvn {

struct BoundingBox;

// The local player's screen rectangle as its screen bounds left it (interface pixels).
struct PlayerScreenRect {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
    int32_t margin = 0;
    bool valid = false;
};

// The world view's rectangle on screen.
struct ViewRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// How much of the local player the occlusion queries saw, smoothed over time: at most 120
// measurements a second (the timer carries its remainder), each the passed samples over the
// player's expected area in the query target, kept in a ring of the last ten; the visibility
// follows the ring's average, falling at rate 5 and rising at rate 2 per second without
// overshooting it. Main thread only.
struct SeeThroughMeter {
    static constexpr int32_t kRingSize = 10;
    static constexpr float kMeasurePeriod = 1.0f / 120.0f;
    static constexpr float kFallRate = 5.0f;
    static constexpr float kRiseRate = 2.0f;

    float timer = 0.0f;
    float visibility = 1.0f;
    std::array<float, kRingSize> samples {};
    int32_t ringIndex = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float average = 0.0f;
    bool measured = false;

    // The visible fraction of one measurement: `passed` samples over the player's rectangle
    // clipped to the view and scaled to the query target (targetWidth x targetHeight, 0 x 0
    // without a depth attachment). The clipped extents are clamped at 0, so a rectangle outside
    // the view has area 0, which counts as fully visible; the fraction never exceeds 1.
    [[nodiscard]] static float Sample(uint32_t passed, const PlayerScreenRect& rect, const ViewRect& view,
                                      int32_t targetWidth, int32_t targetHeight);
    // Stores a sample in the ring and recomputes minimum, maximum and average.
    void Record(float sample);
    // One frame while active with a query list: the timer runs down by `dt`; when it is due, the
    // sample is taken from `measure` and recorded and the timer moves on by one period. Then the
    // visibility moves toward the average.
    template <typename MeasureFn>
    void Advance(float dt, MeasureFn&& measure)
    {
        timer -= dt;
        if (timer <= 0.0f) {
            Record(measure());
            timer += kMeasurePeriod;
        }
        Smooth(dt);
    }
    void Smooth(float dt);
};

// The cut-out's size factor for a cut-out point `distance` units from the eye: 2000 / distance
// capped at 1, and never below 0.05.
[[nodiscard]] float SeeThroughScale(float distance);

// The point of the player's box the cut-out centres on: the box's horizontal centre at the height
// nearest the eye between 70 % and 80 % of the box's height, moved toward the eye by the box's
// larger horizontal extent.
[[nodiscard]] Vector3f SeeThroughPoint(const BoundingBox& box, const Vector3f& eye);

} // namespace hvn
