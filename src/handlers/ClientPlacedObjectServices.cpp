#include "handlers/ClientPlacedObjectServices.h"

#include "login/PlayerHighlight.h"
#include "scene/PlacedObject.h"
#include "scene/RenderSubmission.h"

namespace hvn {

ClientPlacedObjectServices::ClientPlacedObjectServices(const HighlightStyleTable& styles,
                                                       OverlayInstanceList* overlays,
                                                       ParticleBatchFinder* particleBatches)
    : m_styles(styles)
    , m_overlays(overlays)
    , m_particleBatches(particleBatches)
{
}

bool ClientPlacedObjectServices::HighlightSwitchesOn() const
{
    for (bool on : settings.highlightSwitches) {
        if (!on)
            return false;
    }
    return true;
}

uint32_t ClientPlacedObjectServices::HighlightStyleMode(int32_t entry) const
{
    return m_styles.ForCategory(entry).mode;
}

void ClientPlacedObjectServices::AdvanceHighlight(int32_t entry, ObjectHighlightFade& fade, float seconds)
{
    if (m_fader != nullptr)
        m_fader->Advance(m_styles.ForCategory(entry), fade, seconds);
}

bool ClientPlacedObjectServices::EvaluateHighlight(int32_t entry, const ObjectHighlightFade& fade, float factor,
                                                   ObjectHighlightOutput& out)
{
    return m_fader != nullptr && m_fader->Evaluate(m_styles.ForCategory(entry), fade, factor, out);
}

bool ClientPlacedObjectServices::ResolveView(RenderSubmission& submission, ObjectViewInfo& view,
                                             SceneDrawTarget*& target)
{
    view.flags = submission.flags;
    view.level = submission.level;
    target = submission.target;
    return target != nullptr;
}

bool ClientPlacedObjectServices::ResolveScreen(SceneView*, ObjectScreenView& out)
{
    if (m_screen == nullptr || m_screen->targets == nullptr)
        return false;
    out = *m_screen;
    return true;
}

} // namespace hvn
