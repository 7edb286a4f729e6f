#pragma once

#include "app/AppOptionRenderer.h"
#include "app/SettingsDevice.h"
#include "settings/OptionEffectSet.h"

struct SDL_Window;

namespace hvn {

struct DeviceCapabilities;
class Renderer;

// The effect set of a client without a renderer: no effect is supported, so the options that
// need one stay at their lowest, and switching changes nothing.
class DetachedEffectSet final : public OptionEffectSet {
public:
    void Enable(int32_t) override {}
    void Disable(int32_t) override {}
    bool IsSupported(int32_t) const override { return false; }
    int32_t EffectLevel(int32_t) const override { return -1; }
    void SetStoredLevel(int32_t, int32_t) override {}
    bool Reconfigure(int32_t, int32_t) override { return false; }
    void SetSampleCount(int32_t, int32_t) override {}
    int32_t TexturingMode() const override { return m_texturingMode; }
    void SetTexturingMode(int32_t mode, uint32_t) override { m_texturingMode = mode; }
    void ReleaseTexturingEntries() override {}

private:
    int32_t m_texturingMode = 0;
};

// What the graphics options drive in the running client: the main window for the window mode,
// the renderer with its frame targets and texture managers, and the renderer's shader effect
// registry. Without a renderer the options reach a detached effect set.
//
// Main thread only.
class AppGraphicsTargets {
public:
    // The renderer and the window are not owned and may be null; the capabilities come from
    // the device probe, and without a device the ranges stay at their defaults.
    AppGraphicsTargets(Renderer* renderer, const DeviceCapabilities* device, SDL_Window* window, bool fullScreen);
    AppGraphicsTargets(const AppGraphicsTargets&) = delete;
    AppGraphicsTargets& operator=(const AppGraphicsTargets&) = delete;

private:
    // Declared before `effects`, which may refer to it.
    DetachedEffectSet m_detachedEffects;

public:
    SdlOptionWindow window;
    AppOptionRenderer renderer;
    // The renderer's registry, or the detached set without a renderer.
    OptionEffectSet& effects;
};

// A frame cap option's value as the application's caps take it: 300 frames per second or more
// means uncapped (0).
[[nodiscard]] int32_t FrameCapFromOption(int32_t framesPerSecond);

}
