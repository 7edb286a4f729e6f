#pragma once

#include "scene/PlacedObjectServices.h"

#include <cstdint>

namespace hvn {

// The placed-object services of the running client: the highlight settings (their three switches
// and the word that enables mode-1 highlighting) and the highlight style table the client's
// scripts change, the highlight fade moved on at the frame's clock value by its time step, the
// frame's clock, counter and time step, the tick's overlay list, the renderer's particle batches,
// the view a RenderSubmission collects for, and the screen-bounds pass under way. Main thread only.
class ClientPlacedObjectServices final : public PlacedObjectServices {
public:
    // The client's own settings and styles (HighlightSettings::Process and
    // HighlightStyleTable::Process). `overlays` and `particleBatches` may be null; they are
    // borrowed and must outlive the services.
    ClientPlacedObjectServices(OverlayInstanceList* overlays, ParticleBatchFinder* particleBatches);
    // As above with the given settings and styles, borrowed likewise.
    ClientPlacedObjectServices(const HighlightStyleTable& styles, const HighlightSettings& highlightSettings,
                               OverlayInstanceList* overlays, ParticleBatchFinder* particleBatches);

    // The frame the next updates belong to: the application's clock value, frame counter and the
    // frame's time step in seconds.
    void BeginFrame(int32_t clockValue, int32_t frame, float seconds)
    {
        m_clock = clockValue;
        m_frame = frame;
        m_seconds = seconds;
    }
    // The screen-bounds pass under way; null when none is (objects then list nothing).
    void SetScreenPass(const ObjectScreenView* pass) { m_screen = pass; }

    [[nodiscard]] bool HighlightSwitchesOn() const override;
    [[nodiscard]] bool ModeOneHighlighting() const override { return m_settings.objectCondition == 1; }
    [[nodiscard]] uint32_t HighlightStyleMode(int32_t entry) const override;
    void AdvanceHighlight(int32_t entry, ObjectHighlightFade& fade, float seconds) override;
    [[nodiscard]] bool EvaluateHighlight(int32_t entry, const ObjectHighlightFade& fade, float factor,
                                         ObjectHighlightOutput& out) override;
    [[nodiscard]] int32_t ClockValue() const override { return m_clock; }
    [[nodiscard]] int32_t FrameCounter() const override { return m_frame; }
    [[nodiscard]] float FrameSeconds() const override { return m_seconds; }
    [[nodiscard]] OverlayInstanceList* Overlays() override { return m_overlays; }
    [[nodiscard]] ParticleBatchFinder* ParticleBatches() override { return m_particleBatches; }
    // The submission's flags and level; its draw target. False without a target.
    [[nodiscard]] bool ResolveView(RenderSubmission& submission, ObjectViewInfo& view,
                                   SceneDrawTarget*& target) override;
    [[nodiscard]] bool ResolveScreen(SceneView* view, ObjectScreenView& out) override;

private:
    const HighlightStyleTable& m_styles;
    const HighlightSettings& m_settings;
    OverlayInstanceList* m_overlays;
    ParticleBatchFinder* m_particleBatches;
    const ObjectScreenView* m_screen = nullptr;
    int32_t m_clock = 0;
    int32_t m_frame = 0;
    float m_seconds = 0.0f;
};

} // namespace hvn
