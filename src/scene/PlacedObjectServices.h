#pragma once

#include "core/HighlightFade.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class ObjectEntity;
class OverlayInstanceList;
class ParticleBatchFinder;
class SceneDrawTarget;
class SceneView;
struct ObjectViewInfo;
struct RenderSubmission;

// A placed object's highlight fade and the outline it gives its model.
using ObjectHighlightFade = HighlightFade;
using ObjectHighlightOutput = HighlightOutput;

// The view a screen-bounds pass projects with, and the scene's list of screen targets it feeds.
// The list never grows past its capacity.
struct ObjectScreenView {
    Matrix44 view;
    Matrix44 projection;
    int32_t width { 0 };
    int32_t height { 0 };
    int32_t currentLevel { 0 };
    std::vector<SharedPtr<ObjectEntity>>* targets { nullptr };
    size_t capacity { 0 };
};

// What placed objects need of the application beyond their scene: the view settings and the
// highlight fade, the frame clock, the tick's overlay list, the renderer's particle batches, and
// the hand-over of a render submission or a screen-bounds pass. The application (or a test)
// installs one in PlacedObjectHooks; without one objects neither highlight nor draw. Main thread.
class PlacedObjectServices {
public:
    virtual ~PlacedObjectServices() = default;

    // The three highlight switches of the view settings, all on.
    [[nodiscard]] virtual bool HighlightSwitchesOn() const = 0;
    // The view settings enable mode-1 highlighting.
    [[nodiscard]] virtual bool ModeOneHighlighting() const = 0;
    // The styles are the entries 0..7 of the highlight style table the client's scripts change.
    // The mode of an entry (2: stamped with the clock, 1: on the view setting).
    [[nodiscard]] virtual uint32_t HighlightStyleMode(int32_t entry) const = 0;
    // Moves the fade by the frame's time step under the entry.
    virtual void AdvanceHighlight(int32_t entry, ObjectHighlightFade& fade, float seconds) = 0;
    // The width and colour of the fade under the entry, scaled by factor; false: nothing to draw.
    [[nodiscard]] virtual bool EvaluateHighlight(int32_t entry, const ObjectHighlightFade& fade, float factor,
                                                 ObjectHighlightOutput& out) = 0;

    // The application's clock value (stamped into a mode-2 highlight), its frame counter
    // (animation frames and completion tickets) and the frame's time step in seconds.
    [[nodiscard]] virtual int32_t ClockValue() const = 0;
    [[nodiscard]] virtual int32_t FrameCounter() const = 0;
    [[nodiscard]] virtual float FrameSeconds() const = 0;

    // This tick's list of models whose animation frames the world render starts; may be null.
    [[nodiscard]] virtual OverlayInstanceList* Overlays() = 0;
    // Where the emitters of animated objects find their particle batches; may be null.
    [[nodiscard]] virtual ParticleBatchFinder* ParticleBatches() = 0;

    // The flags and level of the view a submission collects for and where its models go; false
    // when the submission is not one objects draw into.
    [[nodiscard]] virtual bool ResolveView(RenderSubmission& submission, ObjectViewInfo& view,
                                           SceneDrawTarget*& target) = 0;
    // The matrices, size and target list of a screen-bounds pass; false when there is none.
    [[nodiscard]] virtual bool ResolveScreen(SceneView* view, ObjectScreenView& out) = 0;
};

} // namespace hvn
