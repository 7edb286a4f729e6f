#pragma once

#include "app/AppRenderResolution.h"
#include "script/ScriptGraphicsServices.h"

namespace hvn {

class KilnApp;
struct Subsystems;

// The options and display operations' view of the application: the graphics settings with the
// targets their options drive, the background prefetch, the main SDL window, the main render
// context and the renderer's render resolution. Each object is looked up when it is asked for,
// so that objects start-up builds later, or rebuilds, are followed; whatever does not exist
// answers as the graphics host says (false, null, nothing done).
//
// Main thread only.
class AppScriptGraphics final : public ScriptGraphicsServices {
public:
    AppScriptGraphics(KilnApp& app, Subsystems& subsystems);

    // Borrows the application's current settings, targets, prefetch and hardware probe.
    void Refresh();

    // The mark is the settings' window target's, so that the options and these operations agree.
    [[nodiscard]] bool IsFullScreen() const override;
    bool SetWindowFullScreen(bool fullScreen) override;
    bool DesktopSize(int32_t& width, int32_t& height) const override;
    void SetFullScreenDisplayMode(int32_t width, int32_t height) override;
    void HandleWindowResize() override;
    bool WindowSize(int32_t& width, int32_t& height) const override;
    [[nodiscard]] ScriptRenderResolution* Resolution() override;
    // The renderer's scale units and density (0 and 1 without a renderer): a render-scale value v
    // asks for the scale v / DisplayValue().
    [[nodiscard]] int32_t DisplayValue() const override;
    [[nodiscard]] float DisplayFactor() const override;
    // The destination markers' sprite and model.
    void SetMarkerSpriteAndModel(int32_t spriteId, int32_t modelId) override;

private:
    KilnApp& m_app;
    Subsystems& m_subsystems;
    AppRenderResolution m_resolution;
    // The mark while there are no graphics settings targets.
    bool m_fullScreen = false;
};

} // namespace hvn
