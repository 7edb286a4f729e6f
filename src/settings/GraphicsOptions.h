/*
 * Narrows the generic option template into one class per setting, each overriding only the hooks
 * it needs. Changes come in through the base's Set or Load, which ask CanChange, store the clamped
 * value and only then call Apply, so Apply finds the new value in the option and gets the old one
 * as its argument. A class without its own GetDefault starts at its maximum after the device's
 * limits. Options that depend on each other hold plain pointers, null until the settings object
 * links them.
 */
#pragma once

// The concrete graphics options. Each is a final class named as its option; what its Apply does
// lives in OptionEffects.cpp, what it recommends from benchmark scores in
// OptionRecommendations.cpp. Main thread only.

#include "settings/GraphicsOption.h"

#include <functional>
#include <memory>

namespace hvn {

class DiagnosticsDisplay;

namespace GraphicsOptions {

using Level = GraphicsOption<int32_t>;
using Percent = GraphicsOption<uint32_t>;

class DrawDistance;
class GroundBlending;
class ShadowQuality;
class AntialiasingQuality;

// Setting this value changes no other option by itself, since there is no Apply. Its range
// includes 0, for which no preset exists, so callers must not pass 0 on to Preset.
class AutoSetup final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
};

class AnisotropicFiltering final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class AntialiasingMode final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;
    // Keeps the pointer without owning it. Both options are members of one settings object, so it
    // stays valid while that object lives.
    void Link(AntialiasingQuality* quality) { m_quality = quality; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    AntialiasingQuality* m_quality = nullptr;
};

class AntialiasingQuality final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;
    void Link(AntialiasingMode* mode) { m_mode = mode; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    AntialiasingMode* m_mode = nullptr;
};

class DrawDistance final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;
};

class LightingQuality final : public Level {
public:
    using Level::Level;
    // A device that limits this option to 0 still gets 1 from here; Load then clamps it to 0.
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

// The base's availability test looks only at the range, so this option reports itself available
// even with shadows off; GraphicsSettings::IsOptionEnabled adds the test of Shadows.
class ShadowQuality final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

// With a device limit of 2, a stored 3 loads as 2, and StepUp runs 0, 1, 2 and back to 0.
class Reflections final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class Bloom final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class Brightness final : public Level {
public:
    using ApplyHook = std::function<void(int32_t value)>;
    using Level::Level;
    int32_t GetDefault() const override { return 2; }
    // Who hears of a changed value (the scene manager brightens its scene); an empty hook none.
    void InstallApplyHook(ApplyHook hook) { m_applyHook = std::move(hook); }

protected:
    // The base has already stored the clamped value, so GetValueInt gives the new level. A load
    // commits an unchanged value too, so the hook must accept the same level twice.
    void Apply(OptionRenderer&, OptionEffectSet&, int32_t) override
    {
        if (m_applyHook)
            m_applyHook(GetValueInt());
    }

private:
    // Installing the hook does not call it: whoever needs the current level at once must read it
    // separately.
    ApplyHook m_applyHook;
};

// Availability only informs the caller: Set does not ask for it, so a 1 can be stored while the
// draw distance is at its lowest.
class DOF final : public Level {
public:
    using Level::Level;
    // Depth of field needs a draw distance above the lowest.
    bool IsAvailable(OptionRenderer& renderer) const override;
    int32_t GetRecommended(const BenchmarkResults& results) const override;
    void Link(DrawDistance* drawDistance) { m_drawDistance = drawDistance; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    DrawDistance* m_drawDistance = nullptr;
};

class FlickeringEffects final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

// GroundBlending and Texturing point at each other, so one of them must be named before it is
// defined.
class Texturing;

class GroundBlending final : public Level {
public:
    using ChangeHook = std::function<bool(int32_t requested)>;
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    void Link(Texturing* texturing) { m_texturing = texturing; }
    void InstallChangeHook(ChangeHook hook) { m_changeHook = std::move(hook); }

protected:
    // An empty hook allows every change. An installed one gets the request before clamping, so it
    // may see values outside 0 to 1. When it refuses, the old value stays and neither Apply nor a
    // listener runs; during a first load that old value is the initial 0, not the default.
    bool CanChange(int32_t requested) const override { return !m_changeHook || m_changeHook(requested); }
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    ChangeHook m_changeHook;
    Texturing* m_texturing = nullptr;
};

class GroundDecor final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
};

// Defaults to its maximum: 1 where the device allows the effect, otherwise 0.
class SmoothClipFade final : public Level {
public:
    using Level::Level;
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class CanopyCutout final : public Level {
public:
    using Level::Level;
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class CameraOcclusion final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
};

class CustomCursors final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
};

class EntityHighlights final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

class RichPresence final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 1; }
};

class Diagnostics final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
    // The console installs its display when it is built, then applies the current value.
    void SetDisplay(std::shared_ptr<DiagnosticsDisplay> display) { m_display = std::move(display); }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    // Null until SetDisplay is called, and a load can run Apply before that. Ownership is shared,
    // so the display lives at least as long as this option holds it.
    std::shared_ptr<DiagnosticsDisplay> m_display;
};

// Acts as the master switch for two others: GraphicsSettings::IsOptionEnabled reports
// ShadowQuality and VolumetricLighting as disabled while this is 0.
class Shadows final : public Level {
public:
    using Level::Level;
    int32_t GetRecommended(const BenchmarkResults& results) const override;
    void Link(ShadowQuality* quality) { m_quality = quality; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    ShadowQuality* m_quality = nullptr;
};

class AmbientOcclusion final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
    // Available when the renderer holds the frame target the effect reads.
    bool IsAvailable(OptionRenderer& renderer) const override;
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

// Starts at the highest level the device's limits leave. No preset goes above 1, so applying one
// takes a player's 2 down to 1 or 0.
class Texturing final : public Level {
public:
    using Level::Level;
    int32_t GetRecommended(const BenchmarkResults& results) const override;
    void Link(GroundBlending* groundBlending) { m_groundBlending = groundBlending; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;

private:
    GroundBlending* m_groundBlending = nullptr;
};

class VSync final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
};

class VolumetricLighting final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
    int32_t GetRecommended(const BenchmarkResults& results) const override;

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
};

// The range is 1 to 3, so 0 is never a stored choice. From 3 or 2, StepDown asks for 0, which
// clamps to 1; from 1 it wraps to 3.
class WindowMode final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 2; }
    bool IsAvailable(OptionRenderer&) const override { return true; }
    [[nodiscard]] int32_t FullScreenWidth() const { return m_fullScreenWidth; }
    [[nodiscard]] int32_t FullScreenHeight() const { return m_fullScreenHeight; }
    void SetFullScreenSize(int32_t width, int32_t height)
    {
        m_fullScreenWidth = width;
        m_fullScreenHeight = height;
    }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t old) override;
    void SaveExtra() override;
    // Load calls this last, after Apply and the listeners, so anything they read of the state
    // restored here is still what it was before the load.
    void LoadExtra() override;

private:
    int32_t m_fullScreenWidth = 0;
    int32_t m_fullScreenHeight = 0;
};

class MaxForegroundFps final : public Level {
public:
    using Level::Level;
    // In the range 5 to 300 the inherited StepDown goes from 70 straight to 5, while StepUp adds
    // 1.
    int32_t GetDefault() const override { return 70; }
};

class MaxBackgroundFps final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 15; }
};

// The five volumes share one class.
class Volume final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 127; }
    // Both steps are replaced because the inherited ones suit short lists of levels: over 0 to 255
    // they would go up by 1 and down straight to 0.
    int32_t StepUp(OptionRenderer& renderer, OptionEffectSet& effects) override;
    int32_t StepDown(OptionRenderer& renderer, OptionEffectSet& effects) override;
};

class GameRenderScale final : public Percent {
public:
    using Percent::Percent;
    // Values are unsigned, so a negative number from a script or the store becomes a huge one and
    // clamps to the maximum: -1 turns into 4294967295 and ends as 200, not as the minimum of 30.
    uint32_t GetDefault() const override { return 100; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, uint32_t old) override;
};

class InterfaceScale final : public Percent {
public:
    using Percent::Percent;
    uint32_t GetDefault() const override { return 100; }

protected:
    void Apply(OptionRenderer& renderer, OptionEffectSet& effects, uint32_t old) override;
};

class ConsoleKeyPress final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
};

class ConsoleKeyJavaStyle final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }
};

class DiskCacheSize final : public Level {
public:
    using Level::Level;
    // The range runs from -3 to -1, so this is its middle, and a stored 0 or any positive number
    // loads as -1.
    int32_t GetDefault() const override { return -2; }
};

// The settings object holds two of these under one store name: the saved choice and the copy in
// effect.
class RemoveRoof final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 2; }
};

// Load also calls Apply, so loading writes the language straight back to the store. The remembered
// ceiling survives this because Load reads it before it commits the value; with the order
// reversed, Save would overwrite it with the old one.
class Language final : public Level {
public:
    using Level::Level;
    int32_t GetDefault() const override { return 0; }

protected:
    // The language is written to the store as soon as it changes.
    void Apply(OptionRenderer&, OptionEffectSet&, int32_t) override { Save(); }
};

} // namespace GraphicsOptions

// Process-wide values written by the options and read by the render and texture code.
// Main thread only.
[[nodiscard]] int32_t AmbientOcclusionLevel();
// The Texturing level as last applied (1 before any): 2 makes the texture loader choose
// uncompressed formats, 0 and 1 let it use compressed ones; 0 also leaves opaque model materials
// untextured. Any thread (model builds read it on asset workers).
[[nodiscard]] int32_t TextureMode();

}
