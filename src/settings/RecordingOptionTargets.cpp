/*
 * Implements a renderer, an effect set and a window that append their calls to a log as text and
 * keep the resulting state in public fields. The log belongs to the caller and must outlive these
 * objects; when they share one log, it shows their calls in a single common order. Fields such as
 * maxCreatableSamples, failingReconfigure and failLeave make chosen calls fail.
 */
#include "settings/RecordingOptionTargets.h"

#include <cstdio>

namespace hvn {

namespace {

std::string Line(const char* name, long long a)
{
    return std::string(name) + " " + std::to_string(a);
}

std::string Line(const char* name, long long a, long long b)
{
    return Line(name, a) + " " + std::to_string(b);
}

}

void RecordingOptionRenderer::ReleaseFrameTargets() { m_log.push_back("ReleaseFrameTargets"); }

bool RecordingOptionRenderer::CreateFrameTargets(int32_t samples)
{
    // The attempt is logged even when it fails; with the default limit of 64, a request for 65
    // samples is refused.
    m_log.push_back(Line("CreateFrameTargets", samples));
    return samples <= maxCreatableSamples;
}

bool RecordingOptionRenderer::HasRefractionSupport()
{
    m_log.push_back("HasRefractionSupport");
    return refractionSupported;
}

bool RecordingOptionRenderer::HasFrameTarget(std::string_view name) const
{
    // The set's transparent comparator lets find take the string_view without building a string.
    return frameTargets.find(name) != frameTargets.end();
}

void RecordingOptionRenderer::SetAnisotropy(float factor)
{
    char text[48];
    // %g drops trailing zeros, so 16.0f is logged as "SetAnisotropy 16".
    std::snprintf(text, sizeof text, "SetAnisotropy %g", static_cast<double>(factor));
    m_log.push_back(text);
}

void RecordingOptionRenderer::ReleaseUnusedTextures() { m_log.push_back("ReleaseUnusedTextures"); }

void RecordingOptionRenderer::UpdateTextureManagers() { m_log.push_back("UpdateTextureManagers"); }

void RecordingOptionRenderer::SetRenderScaleTarget(float scale)
{
    char text[48];
    std::snprintf(text, sizeof text, "SetRenderScaleTarget %g", static_cast<double>(scale));
    m_log.push_back(text);
}

void RecordingEffectSet::Enable(int32_t id)
{
    m_log.push_back(Line("Enable", id));
    enabled.insert(id);
}

void RecordingEffectSet::Disable(int32_t id)
{
    m_log.push_back(Line("Disable", id));
    enabled.erase(id);
}

int32_t RecordingEffectSet::EffectLevel(int32_t id) const
{
    auto found = levels.find(id);
    // A missing entry counts as -1, so SetEffectLevel with -1 on a fresh effect logs nothing.
    return found != levels.end() ? found->second : -1;
}

bool RecordingEffectSet::Reconfigure(int32_t id, int32_t level)
{
    m_log.push_back(Line("Reconfigure", id, level));
    return failingReconfigure.count(id) == 0;
}

void RecordingEffectSet::SetSampleCount(int32_t id, int32_t count)
{
    m_log.push_back(Line("SetSampleCount", id, count));
    sampleCounts[id] = count;
}

void RecordingEffectSet::SetTexturingMode(int32_t mode, uint32_t formatFlags)
{
    // The flags are logged in decimal: 0x82 appears as 130.
    m_log.push_back(Line("SetTexturingMode", mode, formatFlags));
    texturingMode = mode;
    texturingFormatFlags = formatFlags;
}

void RecordingEffectSet::ReleaseTexturingEntries() { m_log.push_back("ReleaseTexturingEntries"); }

void RecordingOptionWindow::LeaveFullScreen()
{
    m_log.push_back("LeaveFullScreen");
    if (!failLeave)
        fullScreen = false;
}

}
