#pragma once

#include "scene/PlacedObjectServices.h"

#include <array>
#include <cstdint>

namespace hvn {

struct HighlightStyle;
struct HighlightStyleTable;

// The fade of a highlight under one style: its advance by a frame's time step and its evaluation
// into an outline width and colour. The client's highlight fade implements it.
class ObjectHighlightFader {
public:
    virtual ~ObjectHighlightFader() = default;
    virtual void Advance(const HighlightStyle& style, ObjectHighlightFade& fade, float seconds) = 0;
    // False when the fade draws nothing.
    [[nodiscard]] virtual bool Evaluate(const HighlightStyle& style, const ObjectHighlightFade& fade, float factor,
                                        ObjectHighlightOutput& out) = 0;
};

// The placed-object services of the running client: the view settings' highlight switches, the
// highlight style table the client's scripts change, the fade (through a fader; without one
// nothing is highlighted), the frame's clock, counter and time step, the tick's overlay list, the
// renderer's particle batches, the view a RenderSubmission collects for, and the screen-bounds
// pass under way. Main thread only.
class ClientPlacedObjectServices final : public PlacedObjectServices {
public:
    // The view settings objects read: three highlight switches (all on to highlight) and the
    // selection setting (1 enables mode-1 highlighting).
    struct ViewSettings {
        std::array<bool, 3> highlightSwitches { true, true, true };
        int32_t selectionSetting = 0;
    };

    // `overlays` and `particleBatches` may be null. Everything given is borrowed and must outlive
    // the services.
    ClientPlacedObjectServices(const HighlightStyleTable& styles, OverlayInstanceList* overlays,
                               ParticleBatchFinder* particleBatches);

    // The frame the next updates belong to: the application's clock value, frame counter and the
    // frame's time step in seconds.
    void BeginFrame(int32_t clockValue, int32_t frame, float seconds)
    {
        m_clock = clockValue;
        m_frame = frame;
        m_seconds = seconds;
    }
    void SetFader(ObjectHighlightFader* fader) { m_fader = fader; }
    // The screen-bounds pass under way; null when none is (objects then list nothing).
    void SetScreenPass(const ObjectScreenView* pass) { m_screen = pass; }

    [[nodiscard]] bool HighlightSwitchesOn() const override;
    [[nodiscard]] bool ModeOneHighlighting() const override { return settings.selectionSetting == 1; }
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

    ViewSettings settings;

private:
    const HighlightStyleTable& m_styles;
    OverlayInstanceList* m_overlays;
    ParticleBatchFinder* m_particleBatches;
    ObjectHighlightFader* m_fader = nullptr;
    const ObjectScreenView* m_screen = nullptr;
    int32_t m_clock = 0;
    int32_t m_frame = 0;
    float m_seconds = 0.0f;
};

} // namespace hvn
