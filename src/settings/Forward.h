/*
 * Declares the settings types by name only, so headers that merely point at or refer to them need
 * not include their definitions.
 */
#pragma once

namespace hvn {

class BenchmarkResults;
class BenchmarkTest;
class DiagnosticsDisplay;
class GraphicsOptionBase;
class GraphicsSettings;
class HardwareProbe;
class HardwareProbeHost;
class OptionEffectSet;
class OptionRenderer;
class OptionWindow;
class SettingsStore;
struct BenchmarkResult;
struct GameRecord;
struct GraphicsCapabilities;
struct GraphicsPreset;
struct LocaleRecord;
struct RenderSettings;
struct RendererOptionFields;

}
