/*
 * Lets scripts read, write, test and preset the graphics options, by an index from the stack or
 * one fixed at compile time. There are two ways to write: the checked write pushes whether the
 * value was taken and does nothing around it, while the set pushes nothing, leaves the clamping to
 * the option and then informs the host. Handlers reach the settings through the graphics host and
 * turn quiet when either is absent, pushing a fallback or returning success. Presets, the cap and
 * the settings without an index change options directly and then clear the host's status flag.
 */
#include "script/ScriptOpsGraphics.h"

#include "script/ScriptGraphicsHost.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "settings/GraphicsSettings.h"

#include <algorithm>
#include <limits>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

constexpr int32_t kRemoveRoofIndex = 16;
constexpr int32_t kRemoveRoofInEffectIndex = 17;
// VSync is shown to scripts one higher than it is stored, so that 0 can mean "off" in the
// options screen while the stored swap interval starts at 0.
constexpr int32_t kVSyncIndex = 28;
// The two results a checked write pushes; missing settings and a bad index also count as refused.
constexpr int32_t kSetApplied = 1;
constexpr int32_t kSetRefused = 3;

// The unsigned cast makes a negative index larger than the count, so one comparison covers both
// ends.
bool IsOptionIndex(int32_t index) { return uint32_t(index) < uint32_t(GraphicsSettings::kOptionIdCount); }

// value - 1 without wrapping at the bottom of the int range.
int32_t Lowered(int32_t value) { return value == std::numeric_limits<int32_t>::min() ? value : value - 1; }

GraphicsSettings* SettingsOf(const ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    return host != nullptr ? host->Settings() : nullptr;
}

// What a read of an option index pushes.
int32_t ReadOption(GraphicsSettings* settings, int32_t index)
{
    // A read does not end the run: missing settings and a bad index both give 0, which a script
    // cannot tell from an option that holds 0.
    if (settings == nullptr || !IsOptionIndex(index))
        return 0;
    int32_t value = settings->OptionById(index).GetValueInt();
    // The reverse of Lowered in the two write paths: a stored 0 is read as 1, a stored 1 as 2.
    return index == kVSyncIndex ? value + 1 : value;
}

// The checked write: a value outside the option's range, or one the option does not take (it
// keeps its value), is refused; nothing else happens around it.
int32_t WriteOption(ScriptGraphicsHost* host, int32_t index, int32_t value)
{
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr || !IsOptionIndex(index))
        return kSetRefused;
    // Converted before the range test, because the option checks and stores the lower value. A
    // script's 2 is tested and stored as 1; its 0 is tested as -1 and applied only if the option's
    // range includes that.
    if (index == kVSyncIndex)
        value = Lowered(value);
    GraphicsOptionBase& option = settings->OptionById(index);
    if (!option.IsInRangeInt(value))
        return kSetRefused;
    option.SetValueInt(value, host->Renderer(), host->Effects());
    // The option is read back to learn whether it took the value. For VSync this compares stored
    // values, so the script's higher number plays no part.
    return option.GetValueInt() == value ? kSetApplied : kSetRefused;
}

// The options screen's set: each option clamps the value itself; afterwards the server hears the
// window status and the settings are marked as changed.
void SetOption(ScriptGraphicsHost& host, GraphicsSettings& settings, int32_t index, int32_t value)
{
    OptionRenderer& renderer = host.Renderer();
    OptionEffectSet& effects = host.Effects();
    // These three indices need more than the generic set. The checked write has no such cases
    // apart from VSync, so writing index 16 through it does not carry the choice over to index 17.
    switch (index) {
    case kRemoveRoofInEffectIndex:
        // Here -1 stands for the saved choice: with a saved value of 1, setting index 17 to -1
        // puts 1 in effect.
        if (value == -1)
            value = settings.RemoveRoof().GetValue();
        settings.RemoveRoofInEffect().SetValue(value, renderer, effects);
        break;
    case kVSyncIndex:
        settings.VSync().SetValue(Lowered(value), renderer, effects);
        break;
    case kRemoveRoofIndex:
        // The choice in effect follows the saved one as given, without its own clamp or listeners.
        settings.RemoveRoof().SetValue(value, renderer, effects);
        settings.RemoveRoofInEffect().CopyValueSilently(value);
        break;
    default:
        settings.OptionById(index).SetValueInt(value, renderer, effects);
        break;
    }
    // Both calls run after each set, even when the option ended up with the value it already had.
    host.SendWindowStatus();
    host.ClearStatusFlag();
}

const ScriptStatus* SetOptionAt(ScriptVMState& state, int32_t index, int32_t value)
{
    // Tested before the host is looked up, so a bad index ends the run even when there are no
    // settings. Reads and checked writes are milder and answer 0 or 3.
    if (!IsOptionIndex(index))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings != nullptr)
        SetOption(*host, *settings, index, value);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PushAvailability(ScriptVMState& state, int32_t index)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    // Settings are non-null only when the host is, so the short circuit also protects the use of
    // the host for its renderer. Without settings an option counts as unavailable.
    bool available = settings != nullptr && settings->IsOptionEnabled(index, host->Renderer());
    return PushIntResult(state, available ? 1 : 0);
}

// After every settings change made here the server is told that its copy is stale.
void ClearStatus(ScriptGraphicsHost& host) { host.ClearStatusFlag(); }

// Option reads: 1457 and the fixed-index reads.
const ScriptStatus* ReadOptionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ReadOption(SettingsOf(state), v[0]));
}

// A handler receives only the application and the VM state, with no room for an index. Making the
// index a template argument gives each one its own function that fits the binding table.
template <int32_t Index>
const ScriptStatus* ReadFixedOption(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, ReadOption(SettingsOf(state), Index));
}

const ScriptStatus* WriteOptionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The index lies below the value on the stack, so it arrives in v[0].
    return PushIntResult(state, WriteOption(ScriptOp::GraphicsHostOf(state), v[0], v[1]));
}

// Takes only the value from the stack; the result is the same applied or refused code as in the
// indexed form.
template <int32_t Index>
const ScriptStatus* WriteFixedOption(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, WriteOption(ScriptOp::GraphicsHostOf(state), Index, v[0]));
}

// Needs no host, as the answer depends only on the number of option ids. Scripts can use it to
// avoid the raise that a set with a bad index causes.
const ScriptStatus* IsOptionIndexOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, IsOptionIndex(v[0]) ? 1 : 0);
}

// Reads of options without an index.
template <typename Read>
const ScriptStatus* PushSetting(ScriptVMState& state, Read read)
{
    GraphicsSettings* settings = SettingsOf(state);
    // The callable runs only with settings present, so the lambdas passed in can use their
    // reference without a test. Without settings the script gets 0.
    return PushIntResult(state, settings != nullptr ? read(*settings) : 0);
}

const ScriptStatus* AutoSetupOp(KilnApp*, ScriptVMState& state)
{
    return PushSetting(state, [](GraphicsSettings& s) { return s.AutoSetup().GetValue(); });
}

const ScriptStatus* DiskCacheSizeOp(KilnApp*, ScriptVMState& state)
{
    return PushSetting(state, [](GraphicsSettings& s) { return s.DiskCacheSize().GetValue(); });
}

const ScriptStatus* FlickeringEffectsOp(KilnApp*, ScriptVMState& state)
{
    return PushSetting(state, [](GraphicsSettings& s) { return s.FlickeringEffects().GetValue(); });
}

// The full-screen window mode, which the option reports while the window really is full screen.
constexpr int32_t kOptionsFullScreenMode = 3;

const ScriptStatus* WindowModeOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    // The real window state is asked first and wins over the stored option: a full-screen window
    // reports 3 even if the option holds 2. Only a window that is not full screen, or a missing
    // host, leads to the stored value.
    if (host != nullptr && host->IsFullScreen())
        return PushIntResult(state, kOptionsFullScreenMode);
    return PushSetting(state, [](GraphicsSettings& s) { return s.WindowMode().GetValue(); });
}

// Option sets: 717 and its fixed forms.
const ScriptStatus* SetOptionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return SetOptionAt(state, v[0], v[1]);
}

// The set with a built-in index. It shares SetOptionAt with the indexed form, so the special cases
// for indices 16, 17 and 28 apply here as well.
template <int32_t Index>
const ScriptStatus* SetFixedOption(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return SetOptionAt(state, Index, v[0]);
}

const ScriptStatus* OptionAvailableOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushAvailability(state, v[0]);
}

template <int32_t Index>
const ScriptStatus* FixedOptionAvailable(KilnApp*, ScriptVMState& state)
{
    return PushAvailability(state, Index);
}

// Presets and the level-2 cap.
template <int32_t Level>
const ScriptStatus* ApplyPresetOp(KilnApp*, ScriptVMState& state)
{
    // No operand is popped, since the level is part of the handler; the table binds levels 1 to 5.
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr)
        return ScriptStatuses::Ok();
    // The level is recorded in the auto setup option as well as applied, so that AutoSetupOp can
    // report afterwards which preset was chosen. The status flag is cleared once, after both
    // changes.
    settings->AutoSetup().SetValue(Level, host->Renderer(), host->Effects());
    settings->ApplyPreset(settings->Preset(Level), host->Renderer(), host->Effects());
    ClearStatus(*host);
    return ScriptStatuses::Ok();
}

// Ties each preset field to the option it governs, which lets the cap walk all the fields in one
// loop. A new field needs a case here, or it falls through to the entity highlights option.
// FieldCount is listed only to complete the enumeration; the loop stops before it.
GraphicsOptions::Level& PresetOption(GraphicsSettings& s, GraphicsPreset::Field field)
{
    switch (field) {
    case GraphicsPreset::AntialiasingMode: return s.AntialiasingMode();
    case GraphicsPreset::AntialiasingQuality: return s.AntialiasingQuality();
    case GraphicsPreset::Bloom: return s.Bloom();
    case GraphicsPreset::DOF: return s.DOF();
    case GraphicsPreset::DrawDistance: return s.DrawDistance();
    case GraphicsPreset::LightingQuality: return s.LightingQuality();
    case GraphicsPreset::Shadows: return s.Shadows();
    case GraphicsPreset::ShadowQuality: return s.ShadowQuality();
    case GraphicsPreset::Texturing: return s.Texturing();
    case GraphicsPreset::Reflections: return s.Reflections();
    case GraphicsPreset::AmbientOcclusion: return s.AmbientOcclusion();
    case GraphicsPreset::AnisotropicFiltering: return s.AnisotropicFiltering();
    case GraphicsPreset::VolumetricLighting: return s.VolumetricLighting();
    case GraphicsPreset::GroundDecor: return s.GroundDecor();
    case GraphicsPreset::SmoothClipFade: return s.SmoothClipFade();
    case GraphicsPreset::CanopyCutout: return s.CanopyCutout();
    case GraphicsPreset::EntityHighlights:
    case GraphicsPreset::FieldCount: break;
    }
    return s.EntityHighlights();
}

constexpr int32_t kCapLevel = 2;

// Lowers the options that lie above preset 2 and leaves the lower ones as they are, unlike
// applying that preset, which is not limited to lowering. The auto setup option is not written
// here.
const ScriptStatus* CapAtLowPresetOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr)
        return ScriptStatuses::Ok();
    const GraphicsPreset& cap = settings->Preset(kCapLevel);
    for (int32_t f = 0; f < GraphicsPreset::FieldCount; ++f) {
        auto field = GraphicsPreset::Field(f);
        GraphicsOptions::Level& option = PresetOption(*settings, field);
        // The lowest of the current value, the option's two upper limits and the cap is taken.
        // With limits 5 and 3 and a cap of 2, a current 4 becomes 2 and a current 1 stays 1.
        int32_t value = std::min({ option.GetValue(), option.Max(), option.MaxLower(), cap[field] });
        // The minimum is applied last and therefore wins: an option whose minimum is 3 gets 3 even
        // under a cap of 2.
        option.SetValue(std::max(value, option.Min()), host->Renderer(), host->Effects());
    }
    ClearStatus(*host);
    return ScriptStatuses::Ok();
}

// Settings without an index.
template <typename Change>
const ScriptStatus* ChangeSetting(ScriptVMState& state, Change change)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings != nullptr) {
        // The change comes before the flag is cleared, and both are skipped without settings.
        // Unlike SetOption, this path does not send the window status.
        change(*host, *settings);
        ClearStatus(*host);
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* ClearAutoSetupOp(KilnApp*, ScriptVMState& state)
{
    return ChangeSetting(state, [](ScriptGraphicsHost& host, GraphicsSettings& s) {
        // Stores 0, which none of the bound preset levels 1 to 5 uses, and applies no preset.
        s.AutoSetup().SetValue(0, host.Renderer(), host.Effects());
    });
}

const ScriptStatus* SetFlickeringEffectsOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Capturing v by reference is fine because ChangeSetting calls the lambda before it returns; a
    // deferred call would need a copy.
    return ChangeSetting(state, [&v](ScriptGraphicsHost& host, GraphicsSettings& s) {
        s.FlickeringEffects().SetValue(v[0], host.Renderer(), host.Effects());
    });
}

// A new cache size changes what the prefetch keeps, so its walk starts over.
const ScriptStatus* SetDiskCacheSizeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return ChangeSetting(state, [&v](ScriptGraphicsHost& host, GraphicsSettings& s) {
        // The size is set before the restart, so the new walk begins with it in place. The restart
        // happens on every call, even if the size did not change.
        s.DiskCacheSize().SetValue(v[0], host.Renderer(), host.Effects());
        host.RestartPrefetch();
    });
}

// One row of the opcode table, used for fixed-index and other handlers alike. In that table index
// 19 has two opcodes in each fixed-index group. Index 17 has a fixed set but no fixed read, so its
// value is read through 1457. The fixed checked writes and the availability tests cover the same
// indices, and leave out 5, 6, 8, 16, 17 and 22 to 26.
struct FixedIndexBinding {
    uint16_t opcode;
    ScriptHandler handler;
};

// clang-format off
constexpr FixedIndexBinding kOptionBindings[] = {
    { 1457, ReadOptionOp }, { 1407, WriteOptionOp }, { 1268, IsOptionIndexOp },
    { 830, AutoSetupOp }, { 220, DiskCacheSizeOp }, { 1636, FlickeringEffectsOp },
    { 674, WindowModeOp }, { 103, WindowModeOp },
    { 717, SetOptionOp }, { 148, OptionAvailableOp },
    { 630, ApplyPresetOp<1> }, { 189, ApplyPresetOp<2> }, { 332, ApplyPresetOp<3> },
    { 1673, ApplyPresetOp<4> }, { 1524, ApplyPresetOp<5> },
    { 1797, CapAtLowPresetOp }, { 1590, ClearAutoSetupOp },
    { 665, SetFlickeringEffectsOp }, { 1639, SetDiskCacheSizeOp },

    // Fixed-index reads.
    { 795, ReadFixedOption<0> },   { 1761, ReadFixedOption<1> },  { 656, ReadFixedOption<2> },
    { 1618, ReadFixedOption<3> },  { 1630, ReadFixedOption<4> },  { 1082, ReadFixedOption<5> },
    { 660, ReadFixedOption<6> },   { 1595, ReadFixedOption<7> },  { 1116, ReadFixedOption<8> },
    { 772, ReadFixedOption<9> },   { 389, ReadFixedOption<10> },  { 1302, ReadFixedOption<11> },
    { 117, ReadFixedOption<12> },  { 218, ReadFixedOption<13> },  { 208, ReadFixedOption<14> },
    { 266, ReadFixedOption<15> },  { 1377, ReadFixedOption<16> }, { 262, ReadFixedOption<18> },
    { 648, ReadFixedOption<19> },  { 1353, ReadFixedOption<19> }, { 150, ReadFixedOption<20> },
    { 892, ReadFixedOption<21> },  { 1170, ReadFixedOption<22> }, { 1606, ReadFixedOption<23> },
    { 1511, ReadFixedOption<24> }, { 483, ReadFixedOption<25> },  { 1016, ReadFixedOption<26> },
    { 119, ReadFixedOption<27> },  { 1733, ReadFixedOption<28> },

    // Fixed-index checked writes.
    { 1100, WriteFixedOption<0> }, { 757, WriteFixedOption<1> },  { 1469, WriteFixedOption<2> },
    { 267, WriteFixedOption<3> },  { 747, WriteFixedOption<4> },  { 1659, WriteFixedOption<7> },
    { 84, WriteFixedOption<9> },   { 643, WriteFixedOption<10> }, { 517, WriteFixedOption<11> },
    { 96, WriteFixedOption<12> },  { 852, WriteFixedOption<13> }, { 1503, WriteFixedOption<14> },
    { 1376, WriteFixedOption<15> }, { 118, WriteFixedOption<18> }, { 1372, WriteFixedOption<19> },
    { 47, WriteFixedOption<19> },  { 1477, WriteFixedOption<20> }, { 1102, WriteFixedOption<21> },
    { 1346, WriteFixedOption<27> }, { 366, WriteFixedOption<28> },

    // Fixed-index sets.
    { 1123, SetFixedOption<0> },   { 161, SetFixedOption<1> },    { 1501, SetFixedOption<2> },
    { 1714, SetFixedOption<3> },   { 1055, SetFixedOption<4> },   { 577, SetFixedOption<5> },
    { 78, SetFixedOption<6> },     { 333, SetFixedOption<7> },    { 884, SetFixedOption<8> },
    { 367, SetFixedOption<9> },    { 886, SetFixedOption<10> },   { 1167, SetFixedOption<11> },
    { 1183, SetFixedOption<12> },  { 1751, SetFixedOption<13> },  { 1617, SetFixedOption<14> },
    { 663, SetFixedOption<15> },   { 1662, SetFixedOption<16> },  { 289, SetFixedOption<17> },
    { 1443, SetFixedOption<18> },  { 1285, SetFixedOption<19> },  { 601, SetFixedOption<19> },
    { 293, SetFixedOption<20> },   { 1144, SetFixedOption<21> },  { 930, SetFixedOption<22> },
    { 1574, SetFixedOption<23> },  { 137, SetFixedOption<24> },   { 1099, SetFixedOption<25> },
    { 573, SetFixedOption<26> },   { 1002, SetFixedOption<27> },  { 1661, SetFixedOption<28> },

    // Fixed-index availability.
    { 1383, FixedOptionAvailable<0> },  { 432, FixedOptionAvailable<1> },
    { 1522, FixedOptionAvailable<2> },  { 813, FixedOptionAvailable<3> },
    { 1276, FixedOptionAvailable<4> },  { 1637, FixedOptionAvailable<7> },
    { 1202, FixedOptionAvailable<9> },  { 1692, FixedOptionAvailable<10> },
    { 1430, FixedOptionAvailable<11> }, { 1776, FixedOptionAvailable<12> },
    { 853, FixedOptionAvailable<13> },  { 413, FixedOptionAvailable<14> },
    { 736, FixedOptionAvailable<15> },  { 1122, FixedOptionAvailable<18> },
    { 1738, FixedOptionAvailable<19> }, { 1582, FixedOptionAvailable<19> },
    { 556, FixedOptionAvailable<20> },  { 683, FixedOptionAvailable<21> },
    { 500, FixedOptionAvailable<27> },  { 727, FixedOptionAvailable<28> },
};
// clang-format on

} // namespace

namespace ScriptOp {

void RegisterGraphicsOptionOps(ScriptOpTable::Table& table)
{
    // Binding verifies each slot, so a repeated opcode in the table, or one taken by another
    // group, is caught at registration and does not silently replace a handler.
    for (const FixedIndexBinding& binding : kOptionBindings)
        BindGraphicsOp(table, binding.opcode, binding.handler);
}

} // namespace ScriptOp

} // namespace hvn
