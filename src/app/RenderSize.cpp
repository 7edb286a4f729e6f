/*
 * Turns a window size in pixels into canvas units with one division and one rounding per axis.
 */
#include "app/RenderSize.h"

#include <cmath>

namespace hvn {

namespace {

bool ScaleOne(int32_t pixels, float scale, int32_t& units)
{
    float quotient = float(pixels) / scale;
    // Also false for NaN.
    if (!(quotient > 0.0f) || quotient >= 2147483647.0f)
        return false;
    units = int32_t(std::round(quotient));
    return true;
}

} // namespace

bool ScaleToRenderSize(int32_t width, int32_t height, float scale, RenderSize& size)
{
    if (!(scale > 0.0f))
        return false;
    // Both axes go into a local first, so a height that fails cannot leave the caller's size half
    // written.
    RenderSize scaled;
    if (!ScaleOne(width, scale, scaled.width) || !ScaleOne(height, scale, scaled.height))
        return false;
    size = scaled;
    return true;
}

} // namespace hvn
