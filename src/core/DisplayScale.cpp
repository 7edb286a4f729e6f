/*
 * Converts between window pixels and canvas units and works out the factors for doing so.
 * UpdateFactors takes the window size and derives the canvas scale, the fit of a fixed canvas, and
 * their inverses and quotients; the mapping methods then read these fields and the remembered
 * window size. It must therefore run again after the window, the fixed canvas or the interface
 * scaling changes. With a fixed canvas, positions go through the centred, letterboxed rectangle;
 * without one they are only multiplied or divided by the scale.
 */
#include "core/DisplayScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

// A fixed canvas is fitted only when it has an aspect.
bool Fits(const DisplayScale::Rect& fixed)
{
    return fixed.width >= 1 && fixed.height >= 1;
}

} // namespace

int32_t DisplayScale::Round(double value)
{
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    if (!std::isfinite(value))
        return 0;
    // 2.5 gives 3 and -2.5 gives -3.
    double rounded = value >= 0.0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
    // Clamped while still a double, because converting an out-of-range double to int32_t is
    // undefined.
    rounded = std::clamp(rounded, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
    return int32_t(rounded);
}

float DisplayScale::ScalingForPercent(int32_t percent)
{
    // 0 means no scaling rule: UpdateFactors then keeps the scale at 1 and skips the minimum
    // canvas size.
    if (percent == 100)
        return 0.0f;
    if (percent > 399)
        return 0.25f;
    if (percent <= 10)
        return 10.0f;
    // 200 percent gives 0.5: the canvas has half as many units as the window has pixels, so each
    // unit covers two pixels.
    return 100.0f / float(percent);
}

void DisplayScale::SetScale(float scale)
{
    // Written as a negation so that NaN is rejected too; zero would make the inverse infinite.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return;
    m_scale = scale;
    m_inverseScale = 1.0f / scale;
    m_scaleOverFit = m_scale / m_fit;
    m_fitOverScale = m_fit / m_scale;
}

void DisplayScale::RequestCanvasSize(int32_t width, int32_t height)
{
    if (m_windowWidth <= 0 || m_windowHeight <= 0)
        return;
    float scaling = std::min(float(height) / float(m_windowHeight), float(width) / float(m_windowWidth));
    if (scaling == m_interfaceScaling)
        return;
    m_interfaceScaling = scaling;
    UpdateFactors(m_windowWidth, m_windowHeight);
}

bool DisplayScale::UpdateFactors(int32_t windowWidth, int32_t windowHeight)
{
    // A minimised window has no area to relate the canvas to: everything stays as it was.
    if (windowWidth <= 0 || windowHeight <= 0)
        return false;
    m_windowWidth = windowWidth;
    m_windowHeight = windowHeight;
    const double w = windowWidth;
    const double h = windowHeight;

    // Without a scaling rule one canvas unit is one window pixel.
    double scale = 1.0;
    if (m_interfaceScaling > 0.0f) {
        const double s = m_interfaceScaling;
        int32_t canvasWidth = Round(s * w);
        int32_t canvasHeight = Round(s * h);
        if (canvasWidth < kMinimumCanvasWidth || canvasHeight < kMinimumCanvasHeight) {
            // Each kept size is the other side that preserves the window's aspect when one side
            // sits at its minimum. A 1920 × 1080 window at s = 0.5 gives 960 × 540, which is too
            // low; keptWidth is 1067, so the canvas becomes 1067 × 600.
            const int32_t keptHeight = Round(kMinimumCanvasWidth * h / w);
            const int32_t keptWidth = Round(kMinimumCanvasHeight * w / h);
            if (canvasWidth < kMinimumCanvasWidth && keptHeight >= kMinimumCanvasHeight) {
                canvasWidth = kMinimumCanvasWidth;
                canvasHeight = keptHeight;
            } else if (keptWidth >= kMinimumCanvasWidth) {
                canvasWidth = keptWidth;
                canvasHeight = kMinimumCanvasHeight;
            } else {
                canvasWidth = kMinimumCanvasWidth;
                canvasHeight = keptHeight;
            }
        }
        // Rounding makes the two ratios differ slightly; the larger one keeps both sides at least
        // as long as chosen.
        scale = std::max(canvasWidth / w, canvasHeight / h);
    }
    const float d = float(scale);
    m_renderScale = d > m_renderScaleBase ? d / m_renderScaleBase : m_renderScaleBase;

    // The smaller ratio lets the whole fixed canvas fit. For a 1920 × 1080 window, d = 0.5 and an
    // 800 × 600 canvas, it is min(540 / 600, 960 / 800) = 0.9.
    float fit = 1.0f;
    if (Fits(m_fixed))
        fit = float(std::min(Round(h * d) / double(m_fixed.height), Round(w * d) / double(m_fixed.width)));
    // A canvas so small that the window rounds to nothing keeps the previous fit.
    if (!(fit > 0.0f))
        fit = m_fit;

    if (d == m_scale && fit == m_fit)
        return false;
    m_fit = fit;
    m_inverseFit = 1.0f / fit;
    m_scale = d;
    m_inverseScale = 1.0f / d;
    m_scaleOverFit = d / fit;
    m_fitOverScale = fit / d;
    // Stays set until ClearChanged, so a later call that changes nothing does not hide this
    // change.
    m_changed = true;
    return true;
}

int32_t DisplayScale::Unscale(int32_t value) const
{
    // Dividing by 1/d multiplies by d: at d = 0.5, 100 pixels become 100 / 2 = 50 units.
    return Round(double(value) / double(m_inverseScale));
}

void DisplayScale::WindowToCanvas(float& x, float& y, int32_t windowWidth, int32_t windowHeight) const
{
    if (!HasFixedCanvas()) {
        x *= m_scale;
        y *= m_scale;
        return;
    }
    // A minimised window reports no area, and a canvas without height has no aspect; either
    // would divide by zero.
    if (windowWidth <= 0 || windowHeight <= 0 || m_fixed.height <= 0)
        return;
    float w = float(windowWidth);
    float h = float(windowHeight);
    float aspect = float(m_fixed.width) / float(m_fixed.height);
    // True when the window is narrower than the canvas's shape. In a 1000 × 1000 window an 800 ×
    // 400 canvas covers 1000 × 500 pixels, so y = 250 becomes 0 and y = 750 becomes 1 before
    // scaling.
    if (h * aspect > w) {
        // The canvas fills the width; the bars are above and below.
        y += (w / aspect - h) / 2.0f;
        x /= w;
        y /= w / aspect;
    } else {
        // The canvas fills the height; the bars are left and right.
        x += (h * aspect - w) / 2.0f;
        x /= h * aspect;
        y /= h;
    }
    // x and y are now fractions of the canvas. A position in the bars lies outside 0 to 1 and is
    // not clamped, so it maps outside the canvas rectangle.
    x = x * float(m_fixed.width) + float(m_fixed.x);
    y = y * float(m_fixed.height) + float(m_fixed.y);
}

void DisplayScale::WindowToCanvas(float& x, float& y, bool useFixed) const
{
    if (useFixed && HasFixedCanvas()) {
        WindowToCanvas(x, y, m_windowWidth, m_windowHeight);
        return;
    }
    x *= m_scale;
    y *= m_scale;
}

void DisplayScale::CanvasRectToWindow(Rect& rect) const
{
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    if (!Fits(m_fixed) || m_windowWidth <= 0 || m_windowHeight <= 0) {
        const double d = m_scale;
        left = rect.x / d;
        top = rect.y / d;
        right = (double(rect.x) + rect.width) / d;
        bottom = (double(rect.y) + rect.height) / d;
    } else {
        // Window pixels per fixed-canvas unit. The fit is measured after scaling by d, so d is
        // divided out again: 0.9 / 0.5 = 1.8, which is 1080 / 600.
        const double k = double(m_fit) / double(m_scale);
        left = (double(rect.x) - m_fixed.x) * k;
        right = (double(rect.x) + rect.width - m_fixed.x) * k;
        top = (double(rect.y) - m_fixed.y) * k;
        bottom = (double(rect.y) + rect.height - m_fixed.y) * k;
        const double w = m_windowWidth;
        const double h = m_windowHeight;
        const double aspect = double(m_fixed.width) / double(m_fixed.height);
        if (h * aspect > w) {
            const double bar = (h - w / aspect) / 2.0;
            top += bar;
            bottom += bar;
        } else {
            const double bar = (w - h * aspect) / 2.0;
            left += bar;
            right += bar;
        }
    }
    // Taking sizes from rounded edges keeps neighbours touching. At a plain d = 2, spans 0 to 5
    // and 5 to 10 become 0 to 3 and 3 to 5, without gap or overlap.
    rect.x = Round(left);
    rect.y = Round(top);
    rect.width = Round(right) - Round(left);
    rect.height = Round(bottom) - Round(top);
}

void DisplayScale::WindowInsetsToCanvas(Insets& insets) const
{
    const double d = m_scale;
    const double w = m_windowWidth;
    const double h = m_windowHeight;
    insets.left = Round(insets.left * d);
    insets.top = Round(insets.top * d);
    // The far margins are the distance between two rounded edges, so they end exactly at the
    // rounded canvas size. With w = 100, d = 0.5 and a margin of 11, this gives 50 - 45 = 5, where
    // rounding 5.5 alone would give 6.
    insets.right = Round(w * d) - Round((w - insets.right) * d);
    insets.bottom = Round(h * d) - Round((h - insets.bottom) * d);
}

} // namespace hvn
