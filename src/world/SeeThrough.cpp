/*
 * Turns the occlusion query results for the local player into a smoothed visibility and the shader
 * values of the cut-out around them. UpdateSeeThrough runs once a frame: it manages the query set
 * held by the model, lets the meter take and smooth a sample, then projects the cut-out point with
 * the frame's camera. The meter carries its ring and visibility from frame to frame, while the
 * geometry is computed afresh. Query sets are shared with the renderer's list, and their reference
 * count tells whether one is free.
 */
#include "world/SeeThrough.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "gl/GpuQuerySet.h"
#include "models/Model.h"
#include "renderer/passes/RenderItemLists.h"

#include <algorithm>
#include <cmath>

namespace hvn {

float SeeThroughMeter::Sample(uint32_t passed, const PlayerScreenRect& rect, const ViewRect& view, int32_t targetWidth,
                              int32_t targetHeight)
{
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    // An invalid rectangle leaves all four edges at 0, which clips to zero width and so yields 1.
    // The corners may come in either order, hence the min and max.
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
    // Only 0.175 of the clipped rectangle is expected to produce samples, rescaled from interface
    // pixels to target pixels. With a target as large as the view, 100 x 200 pixels expect 3500
    // samples, so 1750 passed give 0.5.
    const float area = float(height) * float(width) * (0.175f * float(targetHeight) / float(view.height)) *
                       (float(targetWidth) / float(view.width));
    // A 0 x 0 target ends here, before the division.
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
    // 0.1 is the reciprocal of kRingSize, so the two must change together. Slots not written yet
    // count as 0.
    average = float(sum * 0.1);
    measured = true;
}

// Each step covers a share of the remaining gap: from 1 toward 0 with dt = 0.02 the visibility
// falls to 0.9. The clamps matter on long frames, since a share above 1 (dt over 0.2 s falling,
// 0.5 s rising) would pass the target.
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
    // At 2000 units or nearer the factor is 1, at 8000 it is 0.25, and from 40000 on the lower
    // limit holds.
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

namespace {

// A free set of the renderer's list made ready for a new holder, else a new one added to it.
SharedPtr<GpuQuerySet> TakeQuerySet(RenderItemLists& sets)
{
    for (const SharedPtr<GpuQuerySet>& held : sets.QuerySets()) {
        // A count of 1 means no model holds the set. `held` must stay a reference, because a copy
        // would raise the count and no set would ever look free.
        if (held && held.UseCount() == 1) {
            held->Clear();
            held->value = 1;
            held->flag = 1;
            return held;
        }
    }
    SharedPtr<GpuQuerySet> made = GpuQuerySet::CreateShared();
    if (!made)
        return made;
    // The list keeps its own reference, so the set becomes free for reuse once the model drops it.
    sets.AddQuerySet(made);
    return made;
}

} // namespace

SeeThroughValues UpdateSeeThrough(SeeThroughMeter& meter, const SeeThroughFrame& frame, const CameraMatrices& transforms,
                                  float dt)
{
    SeeThroughValues values;
    if (!frame.hasPlayer)
        return values;

    Model* model = frame.model;
    if (!frame.active) {
        if (model != nullptr) {
            // Dropping the reference is what returns the set to the free ones. The ring and
            // average are left alone; only the visibility is reset.
            model->occlusionQueries = SharedPtr<GpuQuerySet>();
            meter.visibility = 1.0f;
        }
    } else if (model != nullptr && !model->occlusionQueries) {
        // The first active frame only hands out the set; the queries run with the next draw.
        if (frame.queriesSupported && frame.querySets != nullptr)
            model->occlusionQueries = TakeQuerySet(*frame.querySets);
    } else if (model != nullptr) {
        const GpuQuerySet& set = *model->occlusionQueries;
        meter.Advance(dt, [&] {
            // Without a query reader the count is 0, which measures as hidden wherever the
            // rectangle has an area.
            const uint32_t passed = frame.queries != nullptr ? frame.queries->PassedSamples(set) : 0u;
            return SeeThroughMeter::Sample(passed, frame.rect, frame.view, frame.targetWidth, frame.targetHeight);
        });
    }

    const BoundingBox& box = frame.box;
    const Vector3f eye { transforms.eye.x, transforms.eye.y, transforms.eye.z };
    const Vector3f point = SeeThroughPoint(box, eye);
    const Matrix44& view = transforms.view;
    Vector4f inView = Matrix44::Transform(Vector4f { point.x, point.y, point.z, 1.0f }, view);
    if (inView.w != 0.0f) {
        inView.x /= inView.w;
        inView.y /= inView.w;
        inView.z /= inView.w;
    }
    const float distance = std::sqrt(inView.x * inView.x + inView.y * inView.y + inView.z * inView.z);
    const Vector4f clip =
        Matrix44::Transform(Vector4f { inView.x, inView.y, inView.z, 1.0f }, transforms.projection);
    // A zero w cannot be divided by, so the cut-out is then centred on the screen.
    const float centreX = clip.w != 0.0f ? clip.x / clip.w : 0.0f;
    const float centreY = clip.w != 0.0f ? clip.y / clip.w : 0.0f;

    float depth = 0.0f;
    for (unsigned corner = 0; corner < 8; ++corner) {
        const Vector3f c = BoundingBox::Corner(box, corner);
        // Only the view-space z of each corner is computed, from the matrix's third column. As the
        // maximum starts at 0, a box wholly behind the eye gives 0, not a negative depth.
        depth = std::max(depth, c.x * view.At(0, 2) + c.y * view.At(1, 2) + c.z * view.At(2, 2) + view.At(3, 2));
    }
    const float t = SeeThroughScale(distance);
    values.cutOut = Vector4f { centreX, centreY, distance, meter.visibility };
    // Both radii shrink with distance while the softness stays fixed: at 4000 units t is 0.5,
    // giving 0.1 and 0.625.
    values.radii = Vector4f { 0.2f * t, 1.25f * t, 0.1f, 0.0f };
    values.depth = depth;
    return values;
}

} // namespace hvn
