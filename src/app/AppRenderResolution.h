#pragma once

#include "script/ScriptGraphicsHost.h"

#include <cstdint>

namespace hvn {

class RenderResolution;
struct Subsystems;

// The render-scale operations' view of the renderer's render resolution. The renderer is looked
// up at every call, so that one rebuilt by start-up is followed; without a renderer every call
// does nothing and the scale reads 1.
//
// Main thread only.
class AppRenderResolution final : public ScriptRenderResolution {
public:
    explicit AppRenderResolution(Subsystems& subsystems)
        : m_subsystems(subsystems)
    {
    }

    // Null while no renderer exists.
    [[nodiscard]] RenderResolution* Target() const;

    [[nodiscard]] float Scale() const override;
    void SetScale(float scale) override;
    void Update() override;
    // The renderer works its automatic height out itself whenever it is asked for; the target the
    // operations computed is only kept for reading.
    void SetAutomaticTarget(int32_t target) override { m_automaticTarget = target; }
    void SetTarget(int32_t target, bool divideByFactor) override;
    // The display scale's window insets; zeros without a renderer.
    [[nodiscard]] Margins WindowMarginsToCanvas() const override;
    // The display scale's fixed canvas and the canvas's own copy; nothing without a renderer.
    void SetViewportMargins(const Margins& resolution, const Margins& canvas) override;

    [[nodiscard]] int32_t AutomaticTarget() const { return m_automaticTarget; }

private:
    Subsystems& m_subsystems;
    int32_t m_automaticTarget = 0;
};

} // namespace hvn
