#pragma once

// Stand-ins for the renderer, the shader effect set and the texture managers, which graphics
// options drive but which do not exist yet. They keep the state the options write and record
// every call as a line of text ("Enable 29", "CreateFrameTargets 4"), so the application can run
// its options today and tests can compare the exact calls an option change makes.
// Main thread only.

#include "settings/GraphicsCapabilities.h"
#include "settings/OptionEffectSet.h"
#include "settings/OptionRenderer.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace hvn {

using CallLog = std::vector<std::string>;

class RecordingOptionRenderer final : public OptionRenderer {
public:
    explicit RecordingOptionRenderer(CallLog& log)
        : m_log(log)
    {
    }

    const GraphicsCapabilities& Capabilities() const override { return capabilities; }
    RenderSettings& CurrentRenderSettings() override { return renderSettings; }
    RendererOptionFields& Fields() override { return fields; }

    void ReleaseFrameTargets() override;
    bool CreateFrameTargets(int32_t samples) override;
    bool HasRefractionSupport() override;
    bool HasFrameTarget(std::string_view name) const override;
    void SetAnisotropy(float factor) override;
    void ReleaseUnusedTextures() override;
    void UpdateTextureManagers() override;
    void SetRenderScaleTarget(float scale) override;
    // Counted rather than logged, so the calls an option makes stay comparable line by line; the
    // settings as they were handed on are kept.
    void RenderSettingsWritten() override
    {
        ++renderSettingsWrites;
        handedOn = renderSettings;
    }
    OptionWindow* Window() override { return window; }

    GraphicsCapabilities capabilities;
    RenderSettings renderSettings;
    RendererOptionFields fields;
    bool refractionSupported = false;
    int32_t renderSettingsWrites = 0;
    RenderSettings handedOn;
    std::set<std::string, std::less<>> frameTargets;
    // Frame targets with more samples than this fail to create.
    int32_t maxCreatableSamples = 64;
    OptionWindow* window = nullptr;

private:
    CallLog& m_log;
};

class RecordingEffectSet final : public OptionEffectSet {
public:
    explicit RecordingEffectSet(CallLog& log)
        : m_log(log)
    {
    }

    void Enable(int32_t id) override;
    void Disable(int32_t id) override;
    bool IsSupported(int32_t id) const override { return supported.count(id) != 0; }
    int32_t EffectLevel(int32_t id) const override;
    void SetStoredLevel(int32_t id, int32_t level) override { levels[id] = level; }
    bool Reconfigure(int32_t id, int32_t level) override;
    void SetSampleCount(int32_t id, int32_t count) override;
    int32_t TexturingMode() const override { return texturingMode; }
    void SetTexturingMode(int32_t mode, uint32_t formatFlags) override;
    void ReleaseTexturingEntries() override;

    [[nodiscard]] bool IsEnabled(int32_t id) const { return enabled.count(id) != 0; }

    std::set<int32_t> supported;
    std::set<int32_t> enabled;
    // An effect object that was never configured has level -1.
    std::map<int32_t, int32_t> levels;
    std::set<int32_t> failingReconfigure;
    std::map<int32_t, int32_t> sampleCounts;
    int32_t texturingMode = 0;
    uint32_t texturingFormatFlags = 0;

private:
    CallLog& m_log;
};

// A window that records leaving full screen; failLeave keeps it full-screen.
class RecordingOptionWindow final : public OptionWindow {
public:
    explicit RecordingOptionWindow(CallLog& log)
        : m_log(log)
    {
    }
    bool IsFullScreen() const override { return fullScreen; }
    void LeaveFullScreen() override;

    bool fullScreen = false;
    bool failLeave = false;

private:
    CallLog& m_log;
};

}
