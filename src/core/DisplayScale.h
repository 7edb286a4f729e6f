#pragma once

#include <cstdint>

namespace hvn {

// The relation between window pixels and the interface canvas: either a plain factor (canvas =
// window × d) or a fixed canvas rectangle fitted into the window with its aspect kept and
// centred, with bars above and below or left and right.
//
// Rounding is half away from zero throughout.
//
// Main thread only.
class DisplayScale {
public:
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    struct Insets {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };

    // The smallest canvas the scaled arrangement shrinks a window to.
    static constexpr int32_t kMinimumCanvasWidth = 800;
    static constexpr int32_t kMinimumCanvasHeight = 600;

    // Half away from zero.
    [[nodiscard]] static int32_t Round(double value);

    // A fixed canvas counts only when its width is at least 1.
    void SetFixedCanvas(Rect canvas) { m_fixed = canvas; }
    [[nodiscard]] const Rect& FixedCanvas() const { return m_fixed; }
    [[nodiscard]] bool HasFixedCanvas() const { return m_fixed.width >= 1; }

    // d, canvas units per window pixel, set directly (the factor computation sets it too).
    void SetScale(float scale);
    [[nodiscard]] float Scale() const { return m_scale; }
    [[nodiscard]] float InverseScale() const { return m_inverseScale; }
    // h, the fit factor of the fixed canvas, and 1/h, d/h and h/d.
    [[nodiscard]] float FitScale() const { return m_fit; }
    [[nodiscard]] float InverseFitScale() const { return m_inverseFit; }
    [[nodiscard]] float ScaleOverFit() const { return m_scaleOverFit; }
    [[nodiscard]] float FitOverScale() const { return m_fitOverScale; }
    // The factor the screen pass renders interfaces at: 1 draws straight to the window.
    [[nodiscard]] float InterfaceRenderScale() const { return m_renderScale; }

    // s, the interface scaling factor; 0 or less = no scaling rule.
    void SetInterfaceScaling(float factor) { m_interfaceScaling = factor; }
    [[nodiscard]] float InterfaceScaling() const { return m_interfaceScaling; }
    // The factor of the "InterfaceScale" percentage.
    [[nodiscard]] static float ScalingForPercent(int32_t percent);
    // s for a canvas that must be at least width × height at the current window size.
    void RequestCanvasSize(int32_t width, int32_t height);

    // Recomputes d, h and the render scale for a window of width × height pixels and remembers
    // that size. A window without area keeps every factor as it was. Answers whether d or h
    // changed (the changed flag is set then too).
    bool UpdateFactors(int32_t windowWidth, int32_t windowHeight);
    [[nodiscard]] int32_t WindowWidth() const { return m_windowWidth; }
    [[nodiscard]] int32_t WindowHeight() const { return m_windowHeight; }
    [[nodiscard]] bool Changed() const { return m_changed; }
    void ClearChanged() { m_changed = false; }

    // Window pixels to canvas units.
    [[nodiscard]] int32_t Unscale(int32_t value) const;

    // Maps a window position, in a window of windowWidth × windowHeight pixels, to the canvas
    // in place. Nothing is fitted into a window without area or into a canvas without height:
    // the position is then left as it is.
    void WindowToCanvas(float& x, float& y, int32_t windowWidth, int32_t windowHeight) const;
    // The same in the window last given to UpdateFactors; without useFixed the plain factor
    // applies even when a fixed canvas is set.
    void WindowToCanvas(float& x, float& y, bool useFixed) const;
    // A canvas rectangle to window pixels, each edge rounded before the size is taken.
    void CanvasRectToWindow(Rect& rect) const;
    // Margins of an area given in window pixels to canvas units.
    void WindowInsetsToCanvas(Insets& insets) const;

private:
    Rect m_fixed;
    float m_interfaceScaling = 0.0f;
    float m_renderScaleBase = 1.0f;
    float m_scale = 1.0f;
    float m_inverseScale = 1.0f;
    float m_fit = 1.0f;
    float m_inverseFit = 1.0f;
    float m_scaleOverFit = 1.0f;
    float m_fitOverScale = 1.0f;
    float m_renderScale = 1.0f;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    bool m_changed = false;
};

} // namespace hvn
