/*
 * Passes script graphics requests on to borrowed objects that may be set late or set back to null.
 * While its object is null, a query answers false and a command does nothing. Renderer and Effects
 * dereference without a test, so a caller must first see a non-null Settings.
 */
#include "script/ScriptGraphicsServices.h"

#include "archive/PrefetchTracker.h"
#include "core/Assertions.h"
#include "net/InputReporter.h"
#include "settings/HardwareProbe.h"

namespace hvn {

void ScriptGraphicsServices::SetSettings(GraphicsSettings* settings, OptionRenderer* renderer, OptionEffectSet* effects)
{
    // Options apply through the renderer and effect set, so settings without them cannot be used.
    KILN_VERIFY((settings == nullptr) == (renderer == nullptr) && (renderer == nullptr) == (effects == nullptr));
    m_settings = settings;
    m_renderer = renderer;
    m_effects = effects;
}

void ScriptGraphicsServices::SendWindowStatus()
{
    if (m_reporter != nullptr)
        (void)m_reporter->SendWindowStatus();
}

// The reporter's settings-sent flag: cleared, the next in-game tick sends the settings again.
void ScriptGraphicsServices::ClearStatusFlag()
{
    if (m_reporter != nullptr)
        m_reporter->RequestSettings();
}

bool ScriptGraphicsServices::PrefetchFigures(ScriptPrefetchFigures& figures)
{
    // On false, figures still holds whatever the caller put in it.
    if (m_prefetch == nullptr)
        return false;
    // The records member is a span and owns nothing, so it must be read before the storage behind
    // it changes.
    figures = ScriptPrefetchFigures::Of(*m_prefetch);
    return true;
}

void ScriptGraphicsServices::AllowPrefetch(bool allowed)
{
    if (m_prefetch != nullptr)
        m_prefetch->SetAllowed(allowed);
}

void ScriptGraphicsServices::RestartPrefetch()
{
    if (m_prefetch != nullptr)
        m_prefetch->Restart();
}

bool ScriptGraphicsServices::ProbeFigures(ScriptProbeFigures& figures)
{
    if (m_probe == nullptr)
        return false;
    figures = ScriptProbeFigures::Of(*m_probe);
    return true;
}

void ScriptGraphicsServices::StartProbe()
{
    if (m_probe != nullptr)
        m_probe->Start();
}

} // namespace hvn
