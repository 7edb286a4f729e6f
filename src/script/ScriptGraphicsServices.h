#pragma once

#include "script/ScriptGraphicsHost.h"

namespace hvn {

class InputReporter;

// The graphics host over the application's real objects: the graphics settings with the renderer
// and effect set their options apply through, the client reports, the background prefetch and the
// hardware probe. The window and the render resolution stay with the application, which derives
// from this class. Each object is borrowed and may be absent (null) until it is built.
// Main thread only.
class ScriptGraphicsServices : public ScriptGraphicsHost {
public:
    // The settings and the two objects they apply through, all three or none.
    void SetSettings(GraphicsSettings* settings, OptionRenderer* renderer, OptionEffectSet* effects);
    void SetReporter(InputReporter* reporter) { m_reporter = reporter; }
    void SetPrefetch(PrefetchTracker* prefetch) { m_prefetch = prefetch; }
    void SetProbe(HardwareProbe* probe) { m_probe = probe; }

    GraphicsSettings* Settings() override { return m_settings; }
    OptionRenderer& Renderer() override { return *m_renderer; }
    OptionEffectSet& Effects() override { return *m_effects; }
    void SendWindowStatus() override;
    void ClearStatusFlag() override;
    bool PrefetchFigures(ScriptPrefetchFigures& figures) override;
    void AllowPrefetch(bool allowed) override;
    void RestartPrefetch() override;
    bool ProbeFigures(ScriptProbeFigures& figures) override;
    void StartProbe() override;

private:
    GraphicsSettings* m_settings = nullptr;
    OptionRenderer* m_renderer = nullptr;
    OptionEffectSet* m_effects = nullptr;
    InputReporter* m_reporter = nullptr;
    PrefetchTracker* m_prefetch = nullptr;
    HardwareProbe* m_probe = nullptr;
};

} // namespace hvn
