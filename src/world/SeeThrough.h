#pragma once

#include "core/BoundingBox.h"
#include "core/Vector3f.h"
#include "core/Vector4f.h"

#include <array>
#include <cstdint>

namespace hvn {

struct CameraMatrices;
class GpuQuerySet;
class Model;
class RenderItemLists;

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

// What a frame's see-through gives the renderer: the cut-out's two shader vectors and the
// player's farthest view depth. The defaults are the values without a local player.
struct SeeThroughValues {
    // Centre x and y in normalised device coordinates, distance from the eye, visibility.
    Vector4f cutOut { 0.0f, 0.0f, 0.0f, 0.0f };
    // Inner radius, outer radius, softness, 0.
    Vector4f radii { 0.0f, 1.0f, 0.0f, 0.0f };
    float depth = -1.0f;
};

// Reads what the GPU answered: the passed samples of a set's queries that have a result
// (queries without one add nothing).
class SeeThroughQueries {
public:
    virtual ~SeeThroughQueries() = default;
    [[nodiscard]] virtual uint32_t PassedSamples(const GpuQuerySet& set) = 0;
};

// What the see-through reads of one frame.
struct SeeThroughFrame {
    // The local player record and its character exist.
    bool hasPlayer = false;
    // The free camera is in use in its standard set-up and the cut-out setting is on.
    bool active = false;
    // The player's current model instance, or null; it holds the query set while active.
    Model* model = nullptr;
    // The world box of the player's node.
    BoundingBox box;
    PlayerScreenRect rect;
    ViewRect view;
    // The device can run occlusion queries, and the renderer's query sets: a set is free when
    // the list holds its only reference. Null: no sets can be had.
    bool queriesSupported = false;
    RenderItemLists* querySets = nullptr;
    // The query target's size; 0 x 0 without a depth attachment.
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    SeeThroughQueries* queries = nullptr;
};

// One frame of the local player's see-through: gives the player's model a query set while
// active (a free one of the renderer's, else a new one it adds), lets it go when not, measures
// and smooths the visible share in `meter` (forced back to 1 while inactive), and answers the
// cut-out vectors and depth of `transforms` (eye, view, projection).
[[nodiscard]] SeeThroughValues UpdateSeeThrough(SeeThroughMeter& meter, const SeeThroughFrame& frame,
                                                const CameraMatrices& transforms, float dt);

} // namespace hvn
