#include "renderer/RenderResolution.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// A density factor of 2/7 × density above 1 marks a dense display whose setting values are in
// physical rather than logical pixels.
constexpr float kDensityFactor = 2.0f / 7.0f;

// Window heights the automatic scale aims at: 600 rows on wide windows, otherwise the height
// that keeps 639,600 (1066 × 600) pixels.
constexpr int32_t kAutoWideLimit = 1065;
constexpr int32_t kAutoBaseHeight = 600;
constexpr int32_t kAutoPixelArea = 639600;

} // namespace

RenderResolution::RenderResolution(Owner& owner, DisplayScale& scale)
    : GpuResource(GpuResourceKind::Device)
    , m_owner(owner)
    , m_scale(scale)
{
}

void RenderResolution::Update()
{
    int32_t width = 0;
    int32_t height = 0;
    m_owner.MainContextSize(width, height);
    // A minimised window (no area) would divide by zero: the factors stay as they are.
    if (width <= 0 || height <= 0)
        return;
    m_scale.UpdateFactors(width, height);
    const float target = m_scale.InterfaceRenderScale();
    if (target == m_targetScale)
        return;
    m_targetScale = target;
    ++m_rebuilds;
    m_owner.ReleaseFrameTargets();
    // A failed rebuild leaves the renderer without targets until the next resize or restore.
    (void)m_owner.RebuildFrameTargets();
}

void RenderResolution::OnWindowResize(int32_t /*width*/, int32_t /*height*/)
{
    Update();
}

void RenderResolution::SetScaleSetting(int32_t value, bool applyDensity)
{
    const int32_t units = m_platform.units;
    if (units <= 0)
        return;
    if (value <= 0) {
        int32_t width = 0;
        int32_t height = 0;
        m_owner.MainContextSize(width, height);
        if (width <= 0 || height <= 0)
            return;
        const float inverseHeight = 1.0f / float(height);
        const float wide = std::trunc(float(width) * 600.0f * inverseHeight);
        if (!(wide > 0.0f))
            return;
        const int32_t baseHeight = wide > float(kAutoWideLimit) ? kAutoBaseHeight : int32_t(float(kAutoPixelArea) / wide);
        const int64_t product = int64_t(units) * baseHeight;
        const float automatic = std::ceil(float(product) * inverseHeight);
        if (!(automatic > 0.0f) || automatic > 2147483520.0f)
            return;
        m_autoHeight = int32_t(automatic);
        value = m_autoHeight;
        applyDensity = false;
    }
    float v = float(value);
    const float dense = kDensityFactor * m_platform.density;
    if (applyDensity && dense > 1.0f)
        v = std::ceil(v / dense);
    m_scale.SetInterfaceScaling(v / float(units));
    Update();
}

void RenderResolution::SetRequestedScale(float scale)
{
    if (scale == m_scale.InterfaceScaling() || std::isnan(scale))
        return;
    m_scale.SetInterfaceScaling(scale);
    Update();
}

void RenderResolution::RequestScaleToFit(int32_t width, int32_t height)
{
    int32_t contextWidth = 0;
    int32_t contextHeight = 0;
    m_owner.MainContextSize(contextWidth, contextHeight);
    if (contextWidth <= 0 || contextHeight <= 0)
        return;
    SetRequestedScale(std::min(float(height) / float(contextHeight), float(width) / float(contextWidth)));
}

void RenderResolution::SetViewport(const DisplayScale::Rect& viewport)
{
    m_scale.SetFixedCanvas(viewport);
    Update();
}

void RenderResolution::ApplyPendingPercent()
{
    const int32_t percent = m_pendingPercent;
    if (percent == 0)
        return;
    m_pendingPercent = 0;
    const float current = m_scale.InterfaceScaling();
    float target = 0.0f;
    if (percent > 399) {
        target = 0.25f;
    } else if (percent <= 10) {
        target = 10.0f;
    } else if (percent == 100 && current >= 0.0f) {
        // Back to the window's own resolution: always recomputed, even when nothing was asked.
        m_scale.SetInterfaceScaling(0.0f);
        Update();
        return;
    } else {
        target = 100.0f / float(percent);
    }
    if (target == current)
        return;
    m_scale.SetInterfaceScaling(target);
    Update();
}

} // namespace hvn
