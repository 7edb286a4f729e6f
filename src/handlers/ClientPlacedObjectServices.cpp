/*
 * Answers what placed objects ask while they update and draw, from highlight tables it borrows and
 * from the frame and screen pass handed to it beforehand. BeginFrame has to come before a frame's
 * updates, because AdvanceHighlight passes on the clock stored there. EvaluateHighlight then turns
 * the advanced fade into output, using the style of the object's entry.
 */
#include "handlers/ClientPlacedObjectServices.h"

#include "core/HighlightFade.h"
#include "scene/PlacedObject.h"
#include "scene/RenderSubmission.h"

namespace hvn {

ClientPlacedObjectServices::ClientPlacedObjectServices(OverlayInstanceList* overlays,
                                                       ParticleBatchFinder* particleBatches)
    : ClientPlacedObjectServices(HighlightStyleTable::Process(), HighlightSettings::Process(), overlays,
                                 particleBatches)
{
}

// Both tables are held by reference, so a change made to them shows at the next call.
ClientPlacedObjectServices::ClientPlacedObjectServices(const HighlightStyleTable& styles,
                                                       const HighlightSettings& highlightSettings,
                                                       OverlayInstanceList* overlays,
                                                       ParticleBatchFinder* particleBatches)
    : m_styles(styles)
    , m_settings(highlightSettings)
    , m_overlays(overlays)
    , m_particleBatches(particleBatches)
{
}

bool ClientPlacedObjectServices::HighlightSwitchesOn() const { return m_settings.AllEnabled(); }

uint32_t ClientPlacedObjectServices::HighlightStyleMode(int32_t entry) const
{
    return m_styles.ForCategory(entry).mode;
}

// The fade counts as marked at the clock value stamped into it (objects of a mode-2 entry are
// stamped every frame, the others by the pointer).
void ClientPlacedObjectServices::AdvanceHighlight(int32_t, ObjectHighlightFade& fade, float seconds)
{
    // The step is the caller's seconds, not the m_seconds given to BeginFrame; only the clock
    // comes from the frame.
    fade.Advance(m_settings, m_clock, seconds);
}

bool ClientPlacedObjectServices::EvaluateHighlight(int32_t entry, const ObjectHighlightFade& fade, float factor,
                                                   ObjectHighlightOutput& out)
{
    return fade.Evaluate(m_styles.ForCategory(entry), m_settings, out, factor);
}

bool ClientPlacedObjectServices::ResolveView(RenderSubmission& submission, ObjectViewInfo& view,
                                             SceneDrawTarget*& target)
{
    // Flags and level are filled in even when the answer is false.
    view.flags = submission.flags;
    view.level = submission.level;
    target = submission.target;
    return target != nullptr;
}

bool ClientPlacedObjectServices::ResolveScreen(SceneView*, ObjectScreenView& out)
{
    // A pass without targets counts as no pass, and out is left as it was.
    if (m_screen == nullptr || m_screen->targets == nullptr)
        return false;
    out = *m_screen;
    return true;
}

} // namespace hvn
