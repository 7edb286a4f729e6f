#pragma once

#include "core/DisplayScale.h"
#include "gl/GpuResource.h"

#include <cstdint>

namespace hvn {

// Turns a requested render scale into the scale the frame targets are actually built at, with
// the 800 × 600 floor that keeps small windows legible, and keeps the interface's display scale
// (canvas units per window pixel, the fixed viewport fit) in step with it. The factors are
// computed by the display scale; this object adds the requests that feed it and the rebuild of
// the frame targets whenever the effective target scale moves.
//
// Main thread only.
class RenderResolution final : public GpuResource {
public:
    // What the resolution needs of the renderer whose targets follow it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The main render context's size in pixels (0 when it has none).
        virtual void MainContextSize(int32_t& width, int32_t& height) const = 0;
        virtual void ReleaseFrameTargets() = 0;
        // Builds the frame targets with the owner's stored sample count.
        virtual bool RebuildFrameTargets() = 0;
    };

    // Scale units of the display: a setting value v asks for the scale v / units; density above
    // 3.5 divides setting values when the caller asks for it. Zero units switch the settings off.
    struct Platform {
        int32_t units = 1000;
        float density = 1.0f;
    };

    RenderResolution(Owner& owner, DisplayScale& scale);

    // Recomputes the factors for the current context size and rebuilds the frame targets when
    // the effective target scale changed. A context without area keeps every factor.
    void Update();
    void OnWindowResize(int32_t width, int32_t height) override;

    // A render-scale setting value: above 0 an explicit height in scale units (divided by the
    // density factor when applyDensity is set and that factor exceeds 1), 0 or less the
    // automatic height for the window's aspect. Nothing happens without scale units.
    void SetScaleSetting(int32_t value, bool applyDensity);
    // A requested scale (0 or less = none); updates when it differs from the current one.
    void SetRequestedScale(float scale);
    // The scale that makes the frame at least width × height at the current context size.
    void RequestScaleToFit(int32_t width, int32_t height);
    // A fixed viewport rectangle in canvas units (width 0 = none), then an update.
    void SetViewport(const DisplayScale::Rect& viewport);
    // A render-scale percentage to apply on the renderer's next upkeep (0 = none).
    void RequestPercent(int32_t percent) { m_pendingPercent = percent; }
    [[nodiscard]] int32_t PendingPercent() const { return m_pendingPercent; }
    // Applies and clears a pending percentage: 400 and above give 0.25, 10 and below 10, 100
    // clears the request (always updating while the current one is not negative), any other
    // value p gives 100 / p; the resolution updates only when the scale changes.
    void ApplyPendingPercent();

    void SetPlatform(const Platform& platform) { m_platform = platform; }
    [[nodiscard]] const Platform& GetPlatform() const { return m_platform; }

    [[nodiscard]] float RequestedScale() const { return m_scale.InterfaceScaling(); }
    // Multiplies the window size to give the frame-target size.
    [[nodiscard]] float EffectiveTargetScale() const { return m_targetScale; }
    // The last height in scale units computed in automatic mode.
    [[nodiscard]] int32_t AutoRenderHeight() const { return m_autoHeight; }
    // Frame-target rebuilds this object has asked for.
    [[nodiscard]] uint32_t Rebuilds() const { return m_rebuilds; }
    [[nodiscard]] DisplayScale& Scale() { return m_scale; }
    [[nodiscard]] const DisplayScale& Scale() const { return m_scale; }

private:
    Owner& m_owner;
    DisplayScale& m_scale;
    Platform m_platform;
    float m_targetScale = 1.0f;
    int32_t m_autoHeight = 0;
    int32_t m_pendingPercent = 0;
    uint32_t m_rebuilds = 0;
};

} // namespace hvn
